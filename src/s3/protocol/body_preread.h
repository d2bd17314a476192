// The body pre-read of the S3 layer: a request with exactly one Content-Length header has its
// whole body read before the action runs, and checked against a Content-MD5 header. A body
// that stops moving for the body read time-out (10 seconds unless settings().bodyReadTimeout
// says otherwise) fails the request; one that keeps moving is read to its end however long it
// takes, so four large uploads sharing a slow link are not cut. Small bodies are kept in
// memory; larger ones are spooled to a temporary file in the request user's staging area, so
// that many large uploads at once do not multiply the service's memory, and so that an object
// write can rename the spooled file into place instead of copying it. A large plain part
// upload is the exception: its body is left on the connection for the backend to write
// straight to its place (see BodyUse).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/c_handles.h"
#include "core/error.h"
#include "core/storage/spooled_content.h"
#include "http/request.h"
#include "s3/auth/caller.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

inline constexpr uint64_t kMaxInMemoryBody = 8 * 1024 * 1024;
// The smallest plain part body left on the connection (BodyUse::kPartUpload); smaller ones are
// read into memory like any other small body.
inline constexpr uint64_t kMinStreamedPart = 1024 * 1024;
// The largest body taken: the largest Content-Length read (32 bits), and the cap on a body of
// unknown length (chunked transfer encoding) as it streams in.
inline constexpr uint64_t kMaxBodyLength = 0xffffffffULL;

// A pre-read body that lives in a temporary file.
class SpoolBodyReader : public http::BodyReader {
 public:
  explicit SpoolBodyReader(SpooledContent content) : content_(std::move(content)) {}
  Result<size_t> read(char* buf, size_t size) override;
  // The spooled file, when nobody has taken it and nothing was read from it yet.
  std::optional<SpooledContent> take();

 private:
  SpooledContent content_;
  uint64_t offset_ = 0;
  bool taken_ = false;
};

// What the action does with the body after the pre-read.
enum class BodyUse {
  kOther,
  // Read through makeObjectBody (object writes): an aws-chunked body's Content-MD5 is then the
  // digest of the decoded bytes, which that reader verifies, and is not compared with the
  // encoded body here.
  kObjectWrite,
  // Read through makeObjectBody by a part upload, which knows the part's place in the upload
  // (s3/backend/upload_staging.h) before it reads a byte. A plain body (not aws-chunked) of
  // at least kMinStreamedPart bytes is not pre-read: it is marked with var::kBodyStreamed and
  // left on the connection, and makeObjectBody holds it to the same checks as it streams
  // (Content-MD5, declared SHA-256, the body read time-out, its length), so that its bytes go
  // to disk once, straight into their place. Others are as for kObjectWrite.
  kPartUpload,
};

// Runs the pre-read when the request has exactly one Content-Length header, replacing the
// request's body with the bytes read; otherwise leaves the body as it is. Large bodies are
// spooled into a new file (mode 0600) in the open directory that `spoolDir` gives, which is
// asked only then; its failure is an InternalError. Errors: InvalidArgument (a length that is
// not a 32-bit number), RequestTimeout (no byte of the body for the body read time-out),
// IncompleteBody, InvalidDigest, BadDigest,
// XAmzContentSHA256Mismatch (a Signature Version 4 request whose x-amz-content-sha256 digest
// is not that of the body read; hashed as the body arrives), InternalError. `caller` tells
// how the request was signed; `use` what the action does with the body.
S3Status preReadBody(http::Request& request, const S3Caller& caller,
                     const std::function<Result<UniqueFd>()>& spoolDir,
                     BodyUse use = BodyUse::kOther);

// Whether the pre-read left the body of `request` on the connection (BodyUse::kPartUpload).
bool bodyStreamed(const http::Request& request);

// Reads a request document (XML) of at most `limit` bytes, whatever its framing.
S3Result<std::string> readDocument(http::Request& request, size_t limit);

}  // namespace varnoke::s3
