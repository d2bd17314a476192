// Serving a file's content as an HTTP reply: Last-Modified, conditional requests (304, 412),
// media type, byte ranges (206, multipart/byteranges, 416) and HEAD. One implementation for
// S3 object reads, panel downloads and the proxy's local files.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "http/request.h"
#include "http/response.h"

namespace varnoke::http {

struct Content {
  int fd = -1;        // open for reading; the caller keeps ownership and closes it afterwards
  uint64_t size = 0;  // bytes served from offset 0
  std::string name;   // file name or key whose extension gives the media type
  // Modification time in seconds; nullopt or 0 (the Unix epoch): no Last-Modified and the
  // date conditions are not used.
  std::optional<std::time_t> modTime;
  // A Range on an empty content answers 416 (as S3 does) instead of being ignored.
  bool rangeOnEmptyUnsatisfiable = false;
};

// Answers `request` with `content` through `w`. Headers the caller set on w.headers() stay:
// an ETag there is the entity tag the conditions compare with, and a Content-Type there (even
// an empty one) is used instead of the extension table and sniffing.
//  - Last-Modified when the time is known;
//  - a failed If-Match / If-Unmodified-Since: 412 with an empty body; a matching
//    If-None-Match or an unmet If-Modified-Since: 304 without body, Content-Type and
//    Content-Length (and without Last-Modified when there is an ETag);
//  - Content-Type by the name's extension, else sniffed from the first 512 bytes;
//  - Accept-Ranges "bytes" and Content-Length on every served reply; one satisfiable range:
//    206 with Content-Range "bytes first-last/size"; several: 206 multipart/byteranges with
//    a random boundary; none: 416 with Content-Range "bytes */size" and a short text body;
//    a Range on an empty content is ignored (200) unless rangeOnEmptyUnsatisfiable asks for
//    the 416;
//  - HEAD gets the headers alone.
// The body goes out with w.sendFile(). A client that goes away ends the writing; a read
// error of the file surfaces as a failed sendFile and a cut-short reply.
//
// `errorReply`, when given, writes the 412 and 416 replies in the caller's own form (the S3
// error documents) in place of the plain ones above; for 416 the Content-Range header is
// already set on w.headers() when it is called.
using ErrorReplyWriter = std::function<void(int status)>;
void serveContent(const Request& request, ResponseWriter& w, const Content& content,
                  const ErrorReplyWriter& errorReply = {});

}  // namespace varnoke::http
