// A failed call of the account client: what the remote S3 service (or the way to it) said,
// kept as parts so a route can look at the status, and as the one line that replies show.
#pragma once

#include <string>

#include "core/expected.h"

namespace varnoke::proxy {

struct S3ClientError {
  // The S3 error code ("NoSuchKey"), or the client's own: "RequestError" (no usable reply:
  // connection, time-out, transfer), "InvalidParameter" (refused before sending),
  // "SerializationError" (a reply that could not be read), "RequestCanceled" (the caller's
  // sink stopped the transfer).
  std::string code;
  std::string message;
  int httpStatus = 0;     // 0 when no reply came
  std::string requestId;  // x-amz-request-id, or the error document's RequestId
  std::string hostId;     // x-amz-id-2, or the error document's HostId

  // One line: "Code: message (status code: 404, request id: ..., host id: ...)", the parts
  // in parentheses only when known. Line breaks and other controls in the parts become
  // blanks, and an over-long message is cut, so a remote cannot spread a reply over lines.
  std::string text() const;
};

template <class T>
using S3Result = std::expected<T, S3ClientError>;

}  // namespace varnoke::proxy
