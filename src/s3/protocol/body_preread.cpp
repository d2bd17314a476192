/*
 * Reads a request's body before the action runs, under one Content-Length, hashes it as it
 * arrives, and then swaps the request's body reader for one over the bytes read. preReadBody picks
 * the path. A large plain part upload is only marked and left on the connection. An empty body,
 * and any body up to kMaxInMemoryBody, goes into a string. A larger body goes into a TempFile in
 * the spool directory and is served by SpoolBodyReader. readExactly performs every read, and the
 * Content-MD5 and declared SHA-256 checks run only once the whole body is in. readDocument reads
 * XML documents separately, with a byte limit.
 */
#include "s3/protocol/body_preread.h"

#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/settings.h"
#include "core/storage/temp_file.h"
#include "s3/auth/chunked_payload.h"
#include "s3/auth/payload_checksum.h"
#include "s3/request_vars.h"

namespace varnoke::s3 {
namespace {

// One-line header value of exactly one field, or none.
const std::string* singleHeader(const http::Headers& headers, std::string_view name) {
  // A header given twice counts as absent, so a request with two Content-Length headers skips the
  // pre-read entirely.
  return headers.count(name) == 1 ? headers.find(name) : nullptr;
}

std::optional<uint64_t> parseLength32(std::string_view text) {
  // At most ten digits, so `v` cannot overflow 64 bits (the largest is 9999999999); signs and
  // spaces are refused. "4294967296" passes the digit loop but exceeds kMaxBodyLength and is
  // rejected below.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > kMaxBodyLength) return std::nullopt;
  return v;
}

S3Error readFailure(const Error& e) {
  // ETIMEDOUT is the per-read deadline set in readExactly running out, so it becomes
  // RequestTimeout; any other read error counts as a short body.
  if (e.sysErrno == ETIMEDOUT) return s3Error(S3Code::RequestTimeout);
  // The only way a body ends short of its declared length is the connection ending early.
  return s3Error(S3Code::IncompleteBody);
}

// Reads exactly `length` bytes of the body to `sink`, hashing them with `md5` and `sha256`
// when given. Each read may wait for the body read time-out and no longer: the limit is on a
// body that stops, not on the time a large body takes.
template <class Sink>
S3Status readExactly(http::BodyReader& body, uint64_t length, Hasher* md5, Hasher* sha256,
                     Sink&& sink) {
  constexpr size_t kChunk = 256 * 1024;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  const auto stallLimit = settings().bodyReadTimeout;
  uint64_t got = 0;
  for (;;) {
    body.setDeadline(http::BodyReader::Clock::now() + stallLimit);
    auto n = body.read(buf.get(), kChunk);
    if (!n) return std::unexpected(readFailure(n.error()));
    // A zero-byte read ends the body; the length check after the loop tells a complete body from
    // one that was cut short.
    if (*n == 0) break;
    got += *n;
    // Extra bytes beyond the declared length fail at once, before they are hashed or passed to the
    // sink.
    if (got > length) return s3Fail(S3Code::IncompleteBody);
    if (md5) md5->update(std::string_view(buf.get(), *n));
    if (sha256) sha256->update(std::string_view(buf.get(), *n));
    // A sink failure, such as a spool write error, stops the read and returns the sink's own
    // status.
    if (auto st = sink(std::string_view(buf.get(), *n)); !st) return st;
  }
  if (got != length) return s3Fail(S3Code::IncompleteBody);
  return {};
}

S3Status checkContentMd5(const http::Request& request, const std::string& md5Raw) {
  const std::string* header = singleHeader(request.headers, "Content-Md5");
  if (!header) return {};
  // A header that does not parse fails with parseContentMd5's own error before any comparison;
  // `md5Raw` is the raw digest, not its hex form.
  auto expected = auth::parseContentMd5(*header);
  if (!expected) return std::unexpected(expected.error());
  if (*expected != md5Raw) return s3Fail(S3Code::BadDigest);
  return {};
}

// The body of a Signature Version 4 request must be the one whose SHA-256 it signed.
S3Status checkPayloadSha256(const std::optional<std::string>& declared, Hasher* sha256) {
  if (!declared || !sha256) return {};
  // Finishes the hasher that was fed during the read and compares the result in constant time; for
  // a zero-length body the hasher was fed nothing and yields the SHA-256 of empty input.
  if (!constantTimeEquals(sha256->finish(), *declared))
    return s3Fail(S3Code::XAmzContentSHA256Mismatch);
  return {};
}

}  // namespace

Result<size_t> SpoolBodyReader::read(char* buf, size_t size) {
  // Once take() has run, the file belongs to the taker and every read reports end of body.
  if (taken_) return 0;
  // Bytes left in the file, capped by the buffer: with size 10 and offset 4, want is 6; at offset
  // == size, want is 0, which means end of body.
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, content_.size - offset_));
  if (want == 0) return 0;
  // pread at offset_ ignores the descriptor's own file position, so the reads depend only on
  // offset_.
  ssize_t n = ::pread(content_.file.fd(), buf, want, static_cast<off_t>(offset_));
  if (n < 0) return failErrno("read spooled body");
  offset_ += static_cast<uint64_t>(n);
  return static_cast<size_t>(n);
}

std::optional<SpooledContent> SpoolBodyReader::take() {
  // Only an untouched reader hands over its file, so the taker always gets the whole body; a
  // second call, or a call after any read, gives nullopt.
  if (taken_ || offset_ != 0) return std::nullopt;
  taken_ = true;
  return std::move(content_);
}

bool bodyStreamed(const http::Request& request) {
  return request.vars.contains(std::string_view(var::kBodyStreamed));
}

S3Status preReadBody(http::Request& request, const S3Caller& caller,
                     const std::function<Result<UniqueFd>()>& spoolDirOf, BodyUse use) {
  const std::string* lengthHeader = singleHeader(request.headers, "Content-Length");
  if (!lengthHeader) return {};
  auto length = parseLength32(*lengthHeader);
  if (!length) return s3Fail(S3Code::InvalidArgument);
  const bool plain = auth::payloadEncodingOf(request.headers.get("X-Amz-Content-Sha256")) ==
                     auth::PayloadEncoding::Plain;
  // This is decided before any byte is read, and nothing else happens for such a body: a 5 MiB
  // plain part is only marked, while a 512 KiB part is read into memory below.
  if (use == BodyUse::kPartUpload && plain && *length >= kMinStreamedPart) {
    request.vars[var::kBodyStreamed] = "1";
    return {};
  }
  // For an aws-chunked object write or part upload, Content-MD5 covers the decoded bytes, so it is
  // not compared with the encoded body here.
  const bool md5OfThisBody = use == BodyUse::kOther || plain;
  auto checkMd5 = [&](const std::string& md5Raw) -> S3Status {
    if (!md5OfThisBody) return {};
    return checkContentMd5(request, md5Raw);
  };

  const std::optional<std::string> declaredSha256 =
      auth::declaredPayloadSha256(request.headers, caller.methodName());
  std::optional<Hasher> sha256;
  // A SHA-256 hasher exists only when a digest was declared for this signing method; with none,
  // sha256Hasher is null and checkPayloadSha256 passes.
  if (declaredSha256) sha256.emplace(DigestKind::Sha256);
  Hasher* sha256Hasher = sha256 ? &*sha256 : nullptr;

  if (*length == 0) {
    // Nothing is read from the connection; both checks run against the empty body.
    request.replaceBody(std::make_unique<http::StringBodyReader>());
    if (auto check = checkMd5(md5("")); !check) return check;
    return checkPayloadSha256(declaredSha256, sha256Hasher);
  }

  http::BodyReader& body = request.body();
  // Lets the in-memory path compute MD5 only when there is a header to compare it with.
  const bool hasContentMd5 =
      md5OfThisBody && singleHeader(request.headers, "Content-Md5") != nullptr;

  if (*length <= kMaxInMemoryBody) {
    std::string data;
    data.reserve(static_cast<size_t>(*length));
    auto st =
        readExactly(body, *length, nullptr, sha256Hasher, [&](std::string_view chunk) -> S3Status {
          data.append(chunk);
          return {};
        });
    // Cleared on failure as well as success, so the deadline of the last read does not stay on the
    // reader after the pre-read.
    body.setDeadline(std::nullopt);
    if (!st) return st;
    if (hasContentMd5) {
      if (auto check = checkMd5(md5(data)); !check) return check;
    }
    if (auto check = checkPayloadSha256(declaredSha256, sha256Hasher); !check) return check;
    // The body is replaced only after both checks pass; on any failure the request keeps its
    // original reader.
    request.replaceBody(std::make_unique<http::StringBodyReader>(std::move(data)));
    return {};
  }

  // The spool directory is opened (and checked) before the first byte is read: a link swapped
  // in for it while the body arrives changes nothing, the file stays where it was made.
  auto spoolDir = spoolDirOf();
  if (!spoolDir) return std::unexpected(internalError(spoolDir.error()));
  auto temp = TempFile::create(std::move(*spoolDir), 0600);
  if (!temp) return std::unexpected(internalError(temp.error()));
  SpooledContent content{std::move(*temp), 0, ""};
  // On the spool path MD5 is always computed, with or without a Content-MD5 header, because its
  // hex form is stored as md5Hex.
  Hasher md5(DigestKind::Md5);
  auto st = readExactly(body, *length, &md5, sha256Hasher, [&](std::string_view chunk) -> S3Status {
    if (auto w = writeAll(content.file.fd(), chunk); !w) {
      return std::unexpected(internalError(w.error()));
    }
    return {};
  });
  body.setDeadline(std::nullopt);
  if (!st) return st;  // the destructor removes the partial spool file
  std::string digest = md5.finish();
  if (auto check = checkMd5(digest); !check) return check;
  if (auto check = checkPayloadSha256(declaredSha256, sha256Hasher); !check) return check;
  // Size and md5Hex are filled in only after both checks pass.
  content.size = *length;
  content.md5Hex = hexEncode(digest);
  request.replaceBody(std::make_unique<SpoolBodyReader>(std::move(content)));
  return {};
}

S3Result<std::string> readDocument(http::Request& request, size_t limit) {
  auto data = http::readAll(request.body(), limit);
  if (!data) {
    // The size-limit failure of readAll is told apart by its message text: a document over `limit`
    // becomes MalformedXML, and any other failure becomes InternalError.
    if (data.error().message == "request body too large") return s3Fail(S3Code::MalformedXML);
    return std::unexpected(internalError(data.error()));
  }
  return std::move(*data);
}

}  // namespace varnoke::s3
