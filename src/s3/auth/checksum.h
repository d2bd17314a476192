// Payload checksums that S3 clients send with uploads (x-amz-checksum-<algorithm>): CRC32,
// CRC32C, CRC64NVME, SHA-1 and SHA-256, computed while a body streams through. A checksum's
// text value is the Base64 of the big-endian CRC or of the digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.h"

namespace varnoke::s3::auth {

enum class ChecksumAlgorithm { Crc32, Crc32c, Crc64Nvme, Sha1, Sha256 };

// Reads an algorithm name, letter case ignored, bare ("crc32", "CRC64NVME") or as its header
// name ("x-amz-checksum-crc32c"). Nullopt for any other text.
std::optional<ChecksumAlgorithm> parseChecksumAlgorithm(std::string_view name);
// The lowercase name: "crc32", "crc32c", "crc64nvme", "sha1", "sha256".
std::string_view checksumName(ChecksumAlgorithm algorithm);
// The header and trailer name: "x-amz-checksum-" followed by the lowercase name.
std::string checksumHeaderName(ChecksumAlgorithm algorithm);
// Size of the raw value in bytes (4, 4, 8, 20, 32).
size_t checksumSize(ChecksumAlgorithm algorithm);

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) and CRC-64/NVME (reflected polynomial
// 0x9A6C9329AC4BC9B5), both with all-ones initial value and final complement. Like zlib's
// crc32(), they continue from the value returned for the data before (0 to start).
uint32_t crc32cUpdate(uint32_t crc, const void* data, size_t size);
uint64_t crc64NvmeUpdate(uint64_t crc, const void* data, size_t size);

// A checksum computed over data given in pieces. Move-only.
class Checksum {
 public:
  explicit Checksum(ChecksumAlgorithm algorithm);
  ChecksumAlgorithm algorithm() const { return algorithm_; }
  void update(std::string_view data);
  // The value of everything given so far (big-endian raw bytes). Call once, at the end.
  std::string finish();

 private:
  ChecksumAlgorithm algorithm_;
  uint64_t crc_ = 0;
  std::optional<Hasher> hasher_;
};

// One-shot checksum of `data` as Base64 text, as a client would send it.
std::string checksumBase64(ChecksumAlgorithm algorithm, std::string_view data);

}  // namespace varnoke::s3::auth
