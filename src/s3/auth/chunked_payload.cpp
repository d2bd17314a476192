/*
 * Decodes aws-chunked upload bodies with a state machine that read() drives. It parses a size
 * line, which in the signed forms carries a chunk-signature, streams that many data bytes to the
 * caller, then lets finishChunk verify the chunk and its CRLF. After the zero-size chunk, the
 * trailer forms parse a trailer. Chunk and trailer signatures chain from the request's own
 * signature through previousSignature_. Every failure goes through fail(), which latches
 * State::Failed with an Error tagged kInvalidChunkErrno.
 */
#include "s3/auth/chunked_payload.h"

#include <algorithm>

#include "core/ascii.h"
#include "http/headers.h"

namespace varnoke::s3::auth {
namespace {

// Only the SignedTrailer form treats a trailer line of this name as the signature; in the unsigned
// trailer form it is kept as an ordinary field.
constexpr std::string_view kTrailerSignatureName = "x-amz-trailer-signature";

size_t hexDigitsAt(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && isAsciiHexDigit(s[n])) ++n;
  return n;
}

// A chunk size: hexadecimal digits whose value fits in 32 bits (leading zeros allowed).
std::optional<uint64_t> parseChunkSize(std::string_view digits) {
  uint64_t v = 0;
  for (char c : digits) {
    // `c | 0x20` lowercases 'A'..'F', so both cases map to 10..15; callers pass only characters
    // that hexDigitsAt accepted.
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v << 4 | static_cast<uint64_t>(d);
    // Checked after each digit: v was at most 0xFFFFFFFF before the shift, so the shift cannot
    // overflow 64 bits. Example: "100000000" reaches 0x100000000 on its ninth digit and fails,
    // while "00000000ff" stays at 255.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return v;
}

std::string_view withoutCr(std::string_view s) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

}  // namespace

// Matching is exact and case-sensitive, so "UNSIGNED-PAYLOAD" or a 64-digit hex hash yields Plain
// and the body passes through undecoded.
PayloadEncoding payloadEncodingOf(std::string_view contentSha256) {
  if (contentSha256 == "STREAMING-AWS4-HMAC-SHA256-PAYLOAD") return PayloadEncoding::SignedChunks;
  if (contentSha256 == "STREAMING-UNSIGNED-PAYLOAD-TRAILER")
    return PayloadEncoding::UnsignedTrailer;
  if (contentSha256 == "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER")
    return PayloadEncoding::SignedTrailer;
  return PayloadEncoding::Plain;
}

ChunkSigningKey chunkSigningKeyOf(const SigV4Context& context) {
  return ChunkSigningKey{context.signingKey, context.requestTime, context.scope(),
                         context.signature};
}

namespace {

// The signature of one piece of a streaming payload: it chains to the previous signature, so
// chunks cannot be dropped, reordered or moved to another request. `hashLines` are the lines
// that end the string to sign.
std::string streamingSignature(std::string_view algorithm, const ChunkSigningKey& key,
                               std::string_view previousSignature, std::string_view hashLines) {
  // Builds "<algorithm>\n<requestTime>\n<scope>\n<previousSignature>\n<hashLines>"; neither caller
  // ends hashLines with a newline.
  std::string toSign(algorithm);
  toSign += '\n';
  toSign += key.requestTime;
  toSign += '\n';
  toSign += key.scope;
  toSign += '\n';
  toSign += previousSignature;
  toSign += '\n';
  toSign += hashLines;
  return aws::signatureV4(key.signingKey, toSign);
}

}  // namespace

std::string chunkSignature(const ChunkSigningKey& key, std::string_view previousSignature,
                           std::string_view chunkSha256Hex) {
  // The hash of the empty string sits between the previous signature and the chunk's own hash, so
  // the chunk form signs one more line than the trailer form.
  std::string hashLines(aws::kEmptyPayloadSha256);
  hashLines += '\n';
  hashLines += chunkSha256Hex;
  return streamingSignature("AWS4-HMAC-SHA256-PAYLOAD", key, previousSignature, hashLines);
}

std::string trailerSignature(const ChunkSigningKey& key, std::string_view previousSignature,
                             std::string_view canonicalTrailer) {
  // Only the SHA-256 hex of the canonical trailer is signed, so readTrailer must rebuild that text
  // byte for byte as the client did.
  return streamingSignature("AWS4-HMAC-SHA256-TRAILER", key, previousSignature,
                            sha256Hex(canonicalTrailer));
}

bool isInvalidChunk(const Error& error) { return error.sysErrno == kInvalidChunkErrno; }

AwsChunkedReader::AwsChunkedReader(http::BodyReader& inner, PayloadEncoding encoding,
                                   std::optional<ChunkSigningKey> signing)
    : inner_(&inner), input_(inner), encoding_(encoding), signing_(std::move(signing)) {
  // Seeding with the request's signature ties the first chunk to the signed headers; without
  // `signing` the seed stays empty and read() refuses the signed forms.
  if (signing_) previousSignature_ = signing_->seedSignature;
}

AwsChunkedReader::AwsChunkedReader(std::unique_ptr<http::BodyReader> inner,
                                   PayloadEncoding encoding, std::optional<ChunkSigningKey> signing)
    : AwsChunkedReader(*inner, encoding, std::move(signing)) {
  // The delegating constructor has already bound inner_ and input_ to the object; moving the
  // unique_ptr afterwards leaves that object at the same address, so both stay valid.
  ownedInner_ = std::move(inner);
}

void AwsChunkedReader::setDeadline(std::optional<Clock::time_point> deadline) {
  inner_->setDeadline(deadline);
}

const std::string* AwsChunkedReader::trailer(std::string_view name) const {
  // Linear scan in arrival order, so the first of repeated names wins; trailers_ is filled only by
  // readTrailer, so this returns nullptr until the trailer has been read.
  for (const auto& [key, value] : trailers_)
    if (http::iequals(key, name)) return &value;
  return nullptr;
}

bool AwsChunkedReader::isSigned() const {
  return encoding_ == PayloadEncoding::SignedChunks || encoding_ == PayloadEncoding::SignedTrailer;
}

std::unexpected<Error> AwsChunkedReader::fail(std::string what) {
  state_ = State::Failed;
  error_ = Error{"invalid chunked payload: " + what, kInvalidChunkErrno};
  return std::unexpected(error_);
}

Result<http::BufferedBodyReader::Line> AwsChunkedReader::readLine() {
  auto line = input_.readLine(kMaxLineLength);
  if (!line) return fail("reading the body: " + line.error().message);
  if (line->end == http::BufferedBodyReader::LineEnd::kTooLong)
    return fail("line longer than 4096 bytes");
  return line;
}

Status AwsChunkedReader::expectCrlf() {
  // Peeking before skipping means a body that ends with fewer than two bytes, or has anything but
  // CRLF there, fails before anything is consumed.
  auto next = input_.peek(2);
  if (!next) return fail("reading the body: " + next.error().message);
  if (*next != "\r\n") return fail("missing CRLF after chunk data");
  input_.skip(2);
  return {};
}

Status AwsChunkedReader::readChunkHeader() {
  auto line = readLine();
  if (!line) return std::unexpected(line.error());
  // Every form ends with its final zero-size chunk: a body cut off between chunks would
  // otherwise pass for a complete one, its remaining chunks never checked.
  if (line->end != http::BufferedBodyReader::LineEnd::kNewline)
    return fail("body ends before the final chunk");
  std::string_view text = line->text;
  size_t digits = hexDigitsAt(text);
  if (digits == 0) return fail("chunk line does not start with a hexadecimal size");
  auto size = parseChunkSize(text.substr(0, digits));
  if (!size) return fail("chunk size larger than 32 bits");
  std::string_view rest = text.substr(digits);
  if (isSigned()) {
    constexpr std::string_view kSignatureField = ";chunk-signature=";
    if (!rest.starts_with(kSignatureField)) return fail("chunk line without chunk-signature");
    rest.remove_prefix(kSignatureField.size());
    size_t sigDigits = hexDigitsAt(rest);
    if (sigDigits == 0) return fail("chunk line without chunk-signature");
    // Only the leading hex digits are kept, and whatever follows them, a CR included, is ignored;
    // a signature of the wrong length simply fails the comparison in finishChunk.
    claimedSignature_.assign(rest.substr(0, sigDigits));
  } else {
    // Chunk extensions (";name=value") are allowed and ignored.
    rest = http::trimWhiteSpace(withoutCr(rest));
    if (!rest.empty() && rest[0] != ';') return fail("malformed chunk line");
  }
  remaining_ = *size;
  // A zero size marks the final chunk: read() leaves ChunkData at once, and finishChunk still
  // verifies its signature over the empty data.
  finalChunk_ = *size == 0;
  state_ = State::ChunkData;
  return {};
}

Status AwsChunkedReader::finishChunk() {
  if (isSigned()) {
    // Hasher::finish also restarts the hasher, so the next chunk's hash starts fresh.
    std::string expected =
        chunkSignature(*signing_, previousSignature_, hexEncode(chunkHash_.finish()));
    if (!constantTimeEquals(expected, claimedSignature_))
      return fail("chunk signature does not match");
    previousSignature_ = std::move(claimedSignature_);
    claimedSignature_.clear();
  }
  // In the trailer forms, the trailer follows the zero-size chunk's line directly, so no CRLF is
  // expected before it.
  if (finalChunk_ && encoding_ != PayloadEncoding::SignedChunks) {
    state_ = State::Trailer;
    return {};
  }
  if (auto crlf = expectCrlf(); !crlf) return crlf;
  state_ = finalChunk_ ? State::Done : State::ChunkHeader;
  return {};
}

Status AwsChunkedReader::readTrailer() {
  std::string canonical;
  std::optional<std::string> signature;
  for (size_t count = 0;;) {
    auto line = readLine();
    if (!line) return std::unexpected(line.error());
    // A last line cut off without a newline is rejected unless it is empty, which is how input
    // ending right before the blank line appears.
    if (line->end != http::BufferedBodyReader::LineEnd::kNewline && !line->text.empty())
      return fail("trailer ends inside a line");
    std::string_view text = withoutCr(line->text);
    // The blank line ends the trailer; a body that stops right before it is accepted as well.
    if (text.empty()) break;
    if (++count > kMaxTrailerLines) return fail("too many trailer lines");
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return fail("trailer line without ':'");
    // Names are lowercased and both parts trimmed before they enter the canonical text, e.g.
    // "x-amz-checksum-crc32:<value>\n", whatever case or spacing the client sent.
    std::string name = toLower(http::trimWhiteSpace(text.substr(0, colon)));
    std::string value(http::trimWhiteSpace(text.substr(colon + 1)));
    // In this form only, the field is held out of trailers_ and the canonical text, and must come
    // last and at most once.
    if (encoding_ == PayloadEncoding::SignedTrailer && name == kTrailerSignatureName) {
      if (signature) return fail("repeated trailer signature");
      signature = std::move(value);
      continue;
    }
    if (signature) return fail("trailer line after the trailer signature");
    canonical += name;
    canonical += ':';
    canonical += value;
    canonical += '\n';
    trailers_.emplace_back(std::move(name), std::move(value));
  }
  if (encoding_ == PayloadEncoding::SignedTrailer) {
    if (!signature) return fail("missing trailer signature");
    // At this point previousSignature_ is the zero-size chunk's signature, so the trailer chains
    // to the whole chunk sequence.
    if (!constantTimeEquals(trailerSignature(*signing_, previousSignature_, canonical), *signature))
      return fail("trailer signature does not match");
  }
  state_ = State::Done;
  return {};
}

Result<size_t> AwsChunkedReader::readData(char* buf, size_t size) {
  // Never reads past the current chunk: a 64 KiB buffer with 100 bytes left asks for 100, so
  // framing bytes never reach the caller.
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
  // Large chunks go straight from `inner` into the caller's buffer.
  auto got = input_.read(buf, want);
  if (!got) return fail("reading the body: " + got.error().message);
  const size_t n = *got;
  // remaining_ is above zero here, so zero bytes means the input ended inside the chunk.
  if (n == 0) return fail("body ends inside a chunk");
  if (isSigned()) chunkHash_.update(buf, n);
  remaining_ -= n;
  decoded_ += n;
  return n;
}

Result<size_t> AwsChunkedReader::read(char* buf, size_t size) {
  if (encoding_ == PayloadEncoding::Plain) {
    auto n = inner_->read(buf, size);
    if (n) decoded_ += *n;
    return n;
  }
  // A zero-size read returns 0 without advancing the state, so it consumes no framing.
  if (size == 0) return size_t{0};
  if (isSigned() && !signing_ && state_ != State::Failed)
    return fail("signed chunks in a request without a SigV4 signature");
  for (;;) {
    Status step;
    switch (state_) {
      case State::Done:
        return size_t{0};
      case State::Failed:
        return std::unexpected(error_);
      case State::ChunkHeader:
        step = readChunkHeader();
        break;
      case State::ChunkData:
        if (remaining_ > 0) return readData(buf, size);
        step = finishChunk();
        break;
      case State::Trailer:
        step = readTrailer();
        break;
    }
    if (!step) return std::unexpected(step.error());
  }
}

}  // namespace varnoke::s3::auth
