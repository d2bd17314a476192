#include "s3/auth/checksum.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/crypto.h"

namespace varnoke::s3::auth {
namespace {

// Bit-at-a-time reflected CRC, the textbook definition the table-driven code must agree with.
template <class T>
T bitwiseCrc(T poly, std::string_view data) {
  T crc = ~T{0};
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
  }
  return ~crc;
}

std::string fromHex(const char* hex) { return *hexDecode(hex); }

TEST(Checksum, PublishedCheckValuesOver123456789) {
  const std::string kInput = "123456789";
  EXPECT_EQ(crc32cUpdate(0, kInput.data(), kInput.size()), 0xE3069283u);
  EXPECT_EQ(crc64NvmeUpdate(0, kInput.data(), kInput.size()), 0xAE8B14860A799888ull);

  struct Case {
    ChecksumAlgorithm algorithm;
    std::string rawValue;
  };
  const Case kCases[] = {
      {ChecksumAlgorithm::Crc32, fromHex("cbf43926")},
      {ChecksumAlgorithm::Crc32c, fromHex("e3069283")},
      {ChecksumAlgorithm::Crc64Nvme, fromHex("ae8b14860a799888")},
      {ChecksumAlgorithm::Sha1, sha1(kInput)},
      {ChecksumAlgorithm::Sha256, sha256(kInput)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(checksumName(c.algorithm));
    EXPECT_EQ(checksumBase64(c.algorithm, kInput), base64Encode(c.rawValue));
    EXPECT_EQ(c.rawValue.size(), checksumSize(c.algorithm));
    // The same value when the data comes in pieces that split the 8-byte blocks.
    Checksum pieces(c.algorithm);
    pieces.update("1");
    pieces.update("2345");
    pieces.update("6789");
    EXPECT_EQ(pieces.finish(), c.rawValue);
  }
  EXPECT_EQ(checksumBase64(ChecksumAlgorithm::Crc32, ""), "AAAAAA==");
}

TEST(Checksum, SlicedTablesAgreeWithBitwiseDefinitionAtEveryLengthAndOffset) {
  std::mt19937 random(7);
  std::string data(300, '\0');
  for (char& c : data) c = static_cast<char>(random());
  for (size_t offset = 0; offset < 9; ++offset) {
    for (size_t length = 0; offset + length <= data.size(); length += 13) {
      std::string_view piece = std::string_view(data).substr(offset, length);
      ASSERT_EQ(crc32cUpdate(0, piece.data(), piece.size()),
                bitwiseCrc<uint32_t>(0x82F63B78u, piece))
          << "offset " << offset << " length " << length;
      ASSERT_EQ(crc64NvmeUpdate(0, piece.data(), piece.size()),
                bitwiseCrc<uint64_t>(0x9A6C9329AC4BC9B5ull, piece))
          << "offset " << offset << " length " << length;
    }
  }
  // Continuing from a previous value equals one pass, like zlib's crc32().
  uint32_t split = crc32cUpdate(crc32cUpdate(0, data.data(), 100), data.data() + 100, 200);
  EXPECT_EQ(split, crc32cUpdate(0, data.data(), 300));
  EXPECT_EQ(bitwiseCrc<uint32_t>(0xEDB88320u, data),
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), 300));
}

TEST(Checksum, ParsesNamesAndHeaderNamesIgnoringCase) {
  struct Case {
    const char* text;
    std::optional<ChecksumAlgorithm> expected;
  };
  const Case kCases[] = {
      {"crc32", ChecksumAlgorithm::Crc32},
      {"CRC32C", ChecksumAlgorithm::Crc32c},
      {"CRC64NVME", ChecksumAlgorithm::Crc64Nvme},
      {"sha1", ChecksumAlgorithm::Sha1},
      {"x-amz-checksum-sha256", ChecksumAlgorithm::Sha256},
      {"X-Amz-Checksum-Crc32", ChecksumAlgorithm::Crc32},
      {"md5", std::nullopt},
      {"crc", std::nullopt},
      {"x-amz-checksum-", std::nullopt},
      {"x-amz-checksum-type", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(parseChecksumAlgorithm(c.text), c.expected) << c.text;
  EXPECT_EQ(checksumHeaderName(ChecksumAlgorithm::Crc64Nvme), "x-amz-checksum-crc64nvme");
}

}  // namespace
}  // namespace varnoke::s3::auth
