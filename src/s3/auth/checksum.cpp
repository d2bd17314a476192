/*
 * Computes the S3 additional checksums. A Checksum keeps a running value in crc_ for the three CRC
 * kinds, updated by zlib for CRC-32 and by compile-time slicing-by-8 tables for the other two. For
 * the two digest kinds it uses a hasher instead. finish returns the raw big-endian CRC bytes or
 * the digest. A name and size table maps algorithms to names and header names, which are matched
 * without regard to case.
 */
#include "s3/auth/checksum.h"

#include <array>
#include <bit>
#include <cstring>

#include <zlib.h>

#include "http/headers.h"

namespace varnoke::s3::auth {
namespace {

// Slicing-by-8 tables for a reflected CRC: table[0] is the classic byte table, table[k] gives
// the effect of a byte followed by k zero bytes, so eight input bytes cost eight lookups.
template <class T>
using CrcTables = std::array<std::array<T, 256>, 8>;

template <class T>
constexpr CrcTables<T> makeTables(T poly) {
  CrcTables<T> t{};
  for (unsigned i = 0; i < 256; ++i) {
    T crc = i;
    // This is the bitwise reflected CRC: shift right, and apply the polynomial when a set low bit
    // falls out.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
    t[0][i] = crc;
  }
  for (unsigned i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
  return t;
}

constexpr CrcTables<uint32_t> kCrc32cTables = makeTables<uint32_t>(0x82F63B78u);
constexpr CrcTables<uint64_t> kCrc64NvmeTables = makeTables<uint64_t>(0x9A6C9329AC4BC9B5ull);

uint64_t loadLittleEndian64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

template <class T>
T crcUpdate(const CrcTables<T>& t, T crc, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The stored value is the finished, inverted CRC, so it is inverted on entry and again on exit.
  // Starting from 0, the data can therefore be fed in pieces, and any split gives the same result.
  crc = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    // Eight bytes are loaded with the first byte in the low position, byte-swapped on big-endian
    // hosts. For a 32-bit CRC, the register covers only the first four bytes. Each byte goes
    // through the table for the number of bytes that follow it in the group.
    uint64_t v = loadLittleEndian64(p) ^ crc;
    crc = static_cast<T>(t[7][v & 0xff] ^ t[6][(v >> 8) & 0xff] ^ t[5][(v >> 16) & 0xff] ^
                         t[4][(v >> 24) & 0xff] ^ t[3][(v >> 32) & 0xff] ^ t[2][(v >> 40) & 0xff] ^
                         t[1][(v >> 48) & 0xff] ^ t[0][v >> 56]);
  }
  for (; size > 0; --size, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xff];
  return ~crc;
}

struct AlgorithmInfo {
  ChecksumAlgorithm algorithm;
  std::string_view name;
  size_t size;
};

constexpr AlgorithmInfo kAlgorithms[] = {
    {ChecksumAlgorithm::Crc32, "crc32", 4},         {ChecksumAlgorithm::Crc32c, "crc32c", 4},
    {ChecksumAlgorithm::Crc64Nvme, "crc64nvme", 8}, {ChecksumAlgorithm::Sha1, "sha1", 20},
    {ChecksumAlgorithm::Sha256, "sha256", 32},
};

const AlgorithmInfo& infoOf(ChecksumAlgorithm algorithm) {
  for (const AlgorithmInfo& info : kAlgorithms)
    if (info.algorithm == algorithm) return info;
  // A value outside the table falls back to the CRC-32 entry.
  return kAlgorithms[0];
}

constexpr std::string_view kHeaderPrefix = "x-amz-checksum-";

std::string bigEndian(uint64_t value, size_t bytes) {
  std::string out(bytes, '\0');
  // The low bytes are written most significant first: a CRC-32 of 0x01020304 becomes the bytes 01
  // 02 03 04.
  for (size_t i = 0; i < bytes; ++i) out[bytes - 1 - i] = static_cast<char>(value >> (8 * i));
  return out;
}

}  // namespace

std::optional<ChecksumAlgorithm> parseChecksumAlgorithm(std::string_view name) {
  // A full header name such as "x-amz-checksum-SHA256" is accepted as well as the bare name. The
  // size check leaves the bare prefix itself unstripped, so it matches no algorithm.
  if (name.size() > kHeaderPrefix.size() &&
      http::iequals(name.substr(0, kHeaderPrefix.size()), kHeaderPrefix))
    name.remove_prefix(kHeaderPrefix.size());
  for (const AlgorithmInfo& info : kAlgorithms)
    if (http::iequals(name, info.name)) return info.algorithm;
  return std::nullopt;
}

std::string_view checksumName(ChecksumAlgorithm algorithm) { return infoOf(algorithm).name; }

std::string checksumHeaderName(ChecksumAlgorithm algorithm) {
  return std::string(kHeaderPrefix) + std::string(checksumName(algorithm));
}

size_t checksumSize(ChecksumAlgorithm algorithm) { return infoOf(algorithm).size; }

uint32_t crc32cUpdate(uint32_t crc, const void* data, size_t size) {
  return crcUpdate(kCrc32cTables, crc, data, size);
}

uint64_t crc64NvmeUpdate(uint64_t crc, const void* data, size_t size) {
  return crcUpdate(kCrc64NvmeTables, crc, data, size);
}

Checksum::Checksum(ChecksumAlgorithm algorithm) : algorithm_(algorithm) {
  if (algorithm == ChecksumAlgorithm::Sha1) hasher_.emplace(DigestKind::Sha1);
  if (algorithm == ChecksumAlgorithm::Sha256) hasher_.emplace(DigestKind::Sha256);
}

void Checksum::update(std::string_view data) {
  switch (algorithm_) {
    case ChecksumAlgorithm::Crc32:
      crc_ = crc32_z(static_cast<uLong>(crc_), reinterpret_cast<const Bytef*>(data.data()),
                     data.size());
      break;
    case ChecksumAlgorithm::Crc32c:
      crc_ = crc32cUpdate(static_cast<uint32_t>(crc_), data.data(), data.size());
      break;
    case ChecksumAlgorithm::Crc64Nvme:
      crc_ = crc64NvmeUpdate(crc_, data.data(), data.size());
      break;
    case ChecksumAlgorithm::Sha1:
    case ChecksumAlgorithm::Sha256:
      hasher_->update(data);
      break;
  }
}

std::string Checksum::finish() {
  if (hasher_) return hasher_->finish();
  return bigEndian(crc_, checksumSize(algorithm_));
}

std::string checksumBase64(ChecksumAlgorithm algorithm, std::string_view data) {
  Checksum checksum(algorithm);
  checksum.update(data);
  return base64Encode(checksum.finish());
}

}  // namespace varnoke::s3::auth
