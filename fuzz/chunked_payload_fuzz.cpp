// Fuzzes the three aws-chunked decoders and the checksum check behind them. The first byte
// picks the encoding, the trailer checksum and the read sizes; the rest is the body. Decoding
// must end (data or a failure) without crashing, and never hand out more bytes than it read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "s3/auth/chunked_payload.h"
#include "s3/auth/payload_checksum.h"

namespace {

using namespace varnoke;

// Hands out the body in pieces of 1 to `maxStep` bytes.
class PieceReader : public http::BodyReader {
 public:
  PieceReader(std::string_view data, size_t maxStep) : data_(data), maxStep_(maxStep) {}
  Result<size_t> read(char* buf, size_t size) override {
    step_ = step_ % maxStep_ + 1;
    size_t n = std::min({size, step_, data_.size()});
    std::memcpy(buf, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  size_t maxStep_;
  size_t step_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnoke::s3::auth;
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  constexpr PayloadEncoding kEncodings[] = {PayloadEncoding::SignedChunks,
                                            PayloadEncoding::UnsignedTrailer,
                                            PayloadEncoding::SignedTrailer};
  constexpr ChecksumAlgorithm kAlgorithms[] = {ChecksumAlgorithm::Crc32, ChecksumAlgorithm::Crc32c,
                                               ChecksumAlgorithm::Crc64Nvme,
                                               ChecksumAlgorithm::Sha1, ChecksumAlgorithm::Sha256};
  PayloadEncoding encoding = kEncodings[selector % 3];
  ChecksumAlgorithm algorithm = kAlgorithms[(selector / 3) % 5];
  size_t maxStep = (selector & 0x80) ? 4096 : 7;

  // The key of the published chunked-upload example, so that seeds can carry valid signatures.
  static const ChunkSigningKey key{
      aws::signingKey("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "20130524", "us-east-1"),
      "20130524T000000Z", "20130524/us-east-1/s3/aws4_request",
      "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9"};
  PieceReader raw(body, maxStep);
  AwsChunkedReader decoder(raw, encoding, key);
  PayloadChecksumPlan plan;
  if (encoding != PayloadEncoding::SignedChunks) {
    plan.algorithm = algorithm;
    plan.inTrailer = true;
  }
  VerifyingBodyReader reader(decoder, plan, &decoder);

  char buf[1000];
  uint64_t total = 0;
  for (;;) {
    auto n = reader.read(buf, 1 + selector % sizeof buf);
    if (!n) {
      if (!isInvalidChunk(n.error()) && !isBadDigest(n.error())) abort();
      break;
    }
    if (*n == 0) break;
    total += *n;
    if (total > body.size()) abort();
  }
  return 0;
}
