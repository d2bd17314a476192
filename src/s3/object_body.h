// The body of an object write or part upload as the backend sees it: the decoded content
// (signed chunks and trailer forms already unwrapped), with the checks that can only be made
// at its end (checksums, declared decoded length). When the request body was spooled to a
// file that already holds exactly the content, the backend may take that file and rename it
// into place instead of copying it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/storage/spooled_content.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

class ObjectBody {
 public:
  virtual ~ObjectBody() = default;

  // Reads decoded bytes: the count, 0 at the end. Fails with SignatureDoesNotMatch for an
  // invalid signed chunk, RequestTimeout/IncompleteBody for a body that does not arrive, or
  // InternalError.
  virtual S3Result<size_t> read(char* buf, size_t size) = 0;

  // After read() returned 0: the checks made at the end of the body (BadDigest for a
  // checksum mismatch, IncompleteBody for a decoded length other than the declared one).
  virtual S3Status finish() = 0;

  // The whole content as a spooled file whose MD5 is known, when the body needed no decoding
  // and was spooled; empty otherwise. After a successful take, read() must not be called;
  // finish() still runs the end checks.
  virtual std::optional<SpooledContent> takeSpooledContent() { return std::nullopt; }

  // The length of the decoded content when the request declared it before the first byte
  // (Content-Length of a plain body, the declared decoded length of an aws-chunked one);
  // finish() fails when the content does not have it.
  virtual std::optional<uint64_t> knownSize() const { return std::nullopt; }
};

// What writeBodyToFile wrote.
struct WrittenBody {
  uint64_t size = 0;
  std::string md5Hex;
};

// Reads the whole body into the open file `fd` (at its current position), hashing it with MD5,
// then runs the end checks of finish(). Fails with the body's read failure, InternalError for a
// write failure, or the end checks' failure.
S3Result<WrittenBody> writeBodyToFile(ObjectBody& body, int fd);

}  // namespace varnoke::s3
