#include "http/serve_content.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <unistd.h>

#include "core/hex.h"
#include "http/byte_range.h"
#include "http/content_sniff.h"
#include "http/http_date.h"
#include "http/mime_types.h"
#include "http/preconditions.h"

namespace varnoke::http {
namespace {

constexpr std::string_view kUnsatisfiableBody = "invalid range: failed to overlap\n";

// A content this small that has to be sniffed anyway is read whole by the same call, and
// its reply then leaves with the headers in one send instead of a send and a sendfile.
constexpr uint64_t kReadWholeBytes = 16 * 1024;

// Reads the first `length` bytes of the file (fewer when it is shorter). A failed read sniffs
// what it got: the body transfer reports the error to the client.
std::string readHead(int fd, uint64_t length) {
  std::string buf(static_cast<size_t>(length), '\0');
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  buf.resize(got);
  return buf;
}

// 60 hex digits, so that a part's content practically never holds a boundary line.
std::string randomBoundary() {
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rd());
  }
  return hexEncode(bytes, sizeof bytes);
}

std::string contentRange(const ByteRange& r, uint64_t size) {
  return fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size);
}

void writeNotModified(ResponseWriter& w) {
  Headers& h = w.headers();
  h.remove("Content-Type");
  h.remove("Content-Length");
  h.remove("Content-Encoding");
  // With an entity tag the cache has its validator; a date would only be redundant metadata.
  if (!h.get("ETag").empty()) h.remove("Last-Modified");
  w.writeHead(304);
}

void writeUnsatisfiable(const Request& request, ResponseWriter& w, uint64_t size) {
  Headers& h = w.headers();
  h.set("Content-Range", fmt::format("bytes */{}", size));
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Content-Length", std::to_string(kUnsatisfiableBody.size()));
  if (!w.writeHead(416) || request.isHead()) return;
  w.write(kUnsatisfiableBody);
}

// `whole`: the content's bytes when they were read already, else null.
void writeWhole(const Request& request, ResponseWriter& w, const Content& content,
                const std::string* whole) {
  w.headers().set("Content-Length", std::to_string(content.size));
  if (!w.writeHead(200) || request.isHead() || content.size == 0) return;
  if (whole != nullptr) {
    w.write(*whole);
  } else {
    w.sendFile(content.fd, 0, content.size);
  }
}

void writeSingleRange(const Request& request, ResponseWriter& w, const Content& content,
                      const ByteRange& range) {
  Headers& h = w.headers();
  h.set("Content-Range", contentRange(range, content.size));
  h.set("Content-Length", std::to_string(range.length));
  if (!w.writeHead(206) || request.isHead()) return;
  w.sendFile(content.fd, range.start, range.length);
}

// multipart/byteranges: every part is "--boundary", its Content-Range and Content-Type, a
// blank line and the bytes; the total length is known before the first byte goes out, so the
// reply carries a Content-Length and the connection stays usable.
void writeMultipart(const Request& request, ResponseWriter& w, const Content& content,
                    const std::vector<ByteRange>& ranges, const std::string& partType) {
  const std::string boundary = randomBoundary();
  std::vector<std::string> partHeads;
  partHeads.reserve(ranges.size());
  uint64_t total = 0;
  for (const ByteRange& r : ranges) {
    std::string head = partHeads.empty() ? "" : "\r\n";
    head += fmt::format("--{}\r\nContent-Range: {}\r\n", boundary, contentRange(r, content.size));
    if (!partType.empty()) head += fmt::format("Content-Type: {}\r\n", partType);
    head += "\r\n";
    total += head.size() + r.length;
    partHeads.push_back(std::move(head));
  }
  const std::string closing = fmt::format("\r\n--{}--\r\n", boundary);
  total += closing.size();

  Headers& h = w.headers();
  h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  h.set("Content-Length", std::to_string(total));
  if (!w.writeHead(206) || request.isHead()) return;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (!w.write(partHeads[i]) || !w.sendFile(content.fd, ranges[i].start, ranges[i].length)) {
      return;
    }
  }
  w.write(closing);
}

}  // namespace

void serveContent(const Request& request, ResponseWriter& w, const Content& content,
                  const ErrorReplyWriter& errorReply) {
  Headers& h = w.headers();
  std::optional<std::time_t> modTime = content.modTime;
  if (modTime && *modTime == 0) modTime.reset();
  if (modTime) h.set("Last-Modified", formatHttpDate(*modTime));

  const PreconditionResult pre =
      evaluatePreconditions(request.headers, h.get("ETag"), modTime, request.method);
  if (pre.outcome == PreconditionOutcome::kNotModified) {
    writeNotModified(w);
    return;
  }
  if (pre.outcome == PreconditionOutcome::kPreconditionFailed) {
    if (errorReply) return errorReply(412);
    h.set("Content-Length", "0");
    w.writeHead(412);
    return;
  }

  std::string type;
  std::string head;  // the bytes read for sniffing; all of them for a small content
  if (const std::string* preset = h.find("Content-Type")) {
    type = *preset;
  } else {
    type = mimeTypeFor(content.name);
    if (type.empty()) {
      head = readHead(content.fd, content.size <= kReadWholeBytes
                                      ? content.size
                                      : std::min<uint64_t>(content.size, kSniffLength));
      type = sniffContentType(head);
    }
    h.set("Content-Type", type);
  }
  // Short of the size (the file shrank meanwhile, a read failed): sent from the file instead.
  const std::string* whole =
      content.size <= kReadWholeBytes && head.size() == content.size ? &head : nullptr;
  h.set("Accept-Ranges", "bytes");

  RangeRequest ranges;
  const std::string* rangeHeader = request.headers.find("Range");
  // A Range on an empty content selects nothing; answering the (empty) whole is more useful
  // than a 416, except to S3 clients, which expect S3's InvalidRange.
  if (rangeHeader != nullptr && pre.rangeAllowed &&
      (content.size > 0 || content.rangeOnEmptyUnsatisfiable)) {
    ranges = parseRange(*rangeHeader, content.size);
  }
  switch (ranges.outcome) {
    case RangeOutcome::kIgnore:
      writeWhole(request, w, content, whole);
      return;
    case RangeOutcome::kUnsatisfiable:
      if (errorReply) {
        h.set("Content-Range", fmt::format("bytes */{}", content.size));
        return errorReply(416);
      }
      writeUnsatisfiable(request, w, content.size);
      return;
    case RangeOutcome::kSatisfiable:
      if (ranges.ranges.size() == 1) {
        writeSingleRange(request, w, content, ranges.ranges.front());
      } else {
        writeMultipart(request, w, content, ranges.ranges, type);
      }
      return;
  }
}

}  // namespace varnoke::http
