// The framing of a multipart body (multipart/form-data): parts separated by boundary lines,
// each with a header block and content, read as the body streams in. Only the framing: what
// the parts mean is the form reader's (http/multipart_form.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/buffered_body_reader.h"
#include "http/request.h"

namespace varnoke::http {

struct MultipartLimits {
  size_t maxParts = 1000;
  // One part's header block, line ends included.
  size_t maxPartHeaderBytes = 16 * 1024;
  // What may come before the first boundary line.
  size_t maxPreambleBytes = 64 * 1024;
};

// The boundary of a multipart Content-Type value ("multipart/form-data; boundary=x"): the
// boundary parameter when the media type is multipart/* and the boundary is 1 to 200
// characters without CR, LF or NUL; nothing otherwise.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The headers of one part that the form reader needs, as sent ("" when absent).
struct PartHead {
  std::string contentDisposition;
  std::string contentType;
};

// Reads a multipart body part by part. Lines end with CRLF, or with LF alone when the first
// boundary line does; the closing boundary ends the body (what follows it is ignored). The
// body is read once, forwards; nothing is held beyond the current piece of content.
//
// Errors (the body is malformed): "multipart body: " followed by what is wrong (no opening
// boundary, a part header too large or not a header line, more than maxParts parts, the body
// ending before the closing boundary). Failures of the body reader are passed on unchanged.
// After an error every call returns it again. Not thread-safe.
class MultipartReader {
 public:
  // `body` must outlive the reader.
  MultipartReader(BodyReader& body, std::string_view boundary, MultipartLimits limits = {});

  // Skips what is left of the current part and reads the next part's header block; nothing
  // after the closing boundary.
  Result<std::optional<PartHead>> nextPart();

  // The next run of the current part's content, valid until the next call; empty at the end
  // of the part.
  Result<std::string_view> readContent();

 private:
  enum class State { kStart, kHeaders, kContent, kDone, kFailed };

  Status openBody();
  Result<PartHead> readHead();
  std::unexpected<Error> malformed(std::string_view what);
  std::unexpected<Error> failWith(Error e);

  BufferedBodyReader in_;
  const std::string dashBoundary_;  // "--" + boundary
  std::string delimiter_;           // line end + dashBoundary_: where content ends
  std::string newline_ = "\r\n";
  const MultipartLimits limits_;
  State state_ = State::kStart;
  size_t parts_ = 0;
  Error error_;
};

}  // namespace varnoke::http
