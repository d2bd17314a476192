// Decoding of aws-chunked upload bodies as they stream in: signed chunks
// (STREAMING-AWS4-HMAC-SHA256-PAYLOAD), unsigned chunks with a checksum trailer
// (STREAMING-UNSIGNED-PAYLOAD-TRAILER), and signed chunks with a signed trailer
// (STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER). The decoder is a BodyReader over the raw body.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "http/buffered_body_reader.h"
#include "http/request.h"
#include "s3/auth/sigv4_verifier.h"

namespace varnoke::s3::auth {

// How the body of an upload is encoded, from the x-amz-content-sha256 header.
enum class PayloadEncoding { Plain, SignedChunks, UnsignedTrailer, SignedTrailer };

// The encoding named by exactly "STREAMING-AWS4-HMAC-SHA256-PAYLOAD",
// "STREAMING-UNSIGNED-PAYLOAD-TRAILER" or "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER"; Plain
// for anything else (a digest, UNSIGNED-PAYLOAD, other streaming forms, nothing).
PayloadEncoding payloadEncodingOf(std::string_view contentSha256);

// The values of a verified SigV4 request that sign its chunks and trailer.
struct ChunkSigningKey {
  std::string signingKey;     // raw bytes
  std::string requestTime;    // "yyyymmddThhmmssZ" as signed
  std::string scope;          // "<date>/<region>/s3/aws4_request"
  std::string seedSignature;  // the request's own signature
};
ChunkSigningKey chunkSigningKeyOf(const SigV4Context& context);

// Lowercase hex HMAC of "AWS4-HMAC-SHA256-PAYLOAD\n<time>\n<scope>\n<previous>\n<hex SHA-256 of
// nothing>\n<chunkSha256Hex>" under the signing key.
std::string chunkSignature(const ChunkSigningKey& key, std::string_view previousSignature,
                           std::string_view chunkSha256Hex);
// Lowercase hex HMAC of "AWS4-HMAC-SHA256-TRAILER\n<time>\n<scope>\n<previous>\n<hex SHA-256 of
// canonicalTrailer>", where the canonical trailer is "name:value\n" per trailer line.
std::string trailerSignature(const ChunkSigningKey& key, std::string_view previousSignature,
                             std::string_view canonicalTrailer);

// The errno value that marks the invalid-chunk failure of a decoder (answered with 403
// SignatureDoesNotMatch). No read of a socket or file reports it.
inline constexpr int kInvalidChunkErrno = EBADMSG;
bool isInvalidChunk(const Error& error);

// A BodyReader that decodes an aws-chunked body from `inner`. Chunk data is streamed through
// without being held whole; a chunk's signature is checked when the chunk ends, so bytes already
// returned are unverified until read() reports the end (0). Every decoding failure (malformed
// line, short chunk, missing CRLF, wrong chunk or trailer signature, a read failure of `inner`)
// is an Error with sysErrno kInvalidChunkErrno and a message saying what failed; after one, every
// read repeats it. Lines are limited to 4 KiB and trailers to 32 lines.
//
// Every form must reach its final zero-size chunk (signed chunks: checked like any other, then
// CRLF, and nothing after it is read; the trailer forms: then the trailer): end of input before
// it, between chunks included, is a failure. Plain passes `inner` through unchanged. The
// signed forms need `signing`; without it the first read fails.
class AwsChunkedReader : public http::BodyReader {
 public:
  // `inner` must outlive the reader.
  AwsChunkedReader(http::BodyReader& inner, PayloadEncoding encoding,
                   std::optional<ChunkSigningKey> signing);
  // The reader owns `inner`.
  AwsChunkedReader(std::unique_ptr<http::BodyReader> inner, PayloadEncoding encoding,
                   std::optional<ChunkSigningKey> signing);

  Result<size_t> read(char* buf, size_t size) override;
  void setDeadline(std::optional<Clock::time_point> deadline) override;

  // True once read() has reported the end of a well-formed body.
  bool atEnd() const { return state_ == State::Done; }
  // Decoded bytes handed out so far.
  uint64_t decodedSize() const { return decoded_; }
  // Trailer fields after the end (lowercase names, trimmed values), without the trailer
  // signature; empty for the forms without trailer.
  const std::vector<std::pair<std::string, std::string>>& trailers() const { return trailers_; }
  // The first trailer value of that name (letter case ignored), or nullptr.
  const std::string* trailer(std::string_view name) const;

  static constexpr size_t kMaxLineLength = 4096;
  static constexpr size_t kMaxTrailerLines = 32;

 private:
  enum class State { ChunkHeader, ChunkData, Trailer, Done, Failed };

  bool isSigned() const;
  std::unexpected<Error> fail(std::string what);
  Result<http::BufferedBodyReader::Line> readLine();
  Status expectCrlf();
  Status readChunkHeader();
  Status finishChunk();
  Status readTrailer();
  Result<size_t> readData(char* buf, size_t size);

  std::unique_ptr<http::BodyReader> ownedInner_;
  http::BodyReader* inner_;
  http::BufferedBodyReader input_;  // `inner_` read through a buffer
  PayloadEncoding encoding_;
  std::optional<ChunkSigningKey> signing_;
  State state_ = State::ChunkHeader;
  Error error_;

  uint64_t remaining_ = 0;  // bytes left in the current chunk
  bool finalChunk_ = false;
  std::string claimedSignature_;
  std::string previousSignature_;
  Hasher chunkHash_{DigestKind::Sha256};
  uint64_t decoded_ = 0;
  std::vector<std::pair<std::string, std::string>> trailers_;
};

}  // namespace varnoke::s3::auth
