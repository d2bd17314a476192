// The reply side of a request, as every handler sees it: plain C++, no Beast.
//
// Headers are set first; writeHead() sends the status line and headers. A body is then sent
// with write()/sendFile(): with a Content-Length header exactly that many bytes must follow,
// without one the body goes out chunked (HTTP/1.1) or until the connection closes (HTTP/1.0).
// Replies to HEAD and statuses without a body (1xx, 204, 304) send headers only and drop
// whatever body is written. Every write reports whether the client is still there; a handler
// stops writing after the first false.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/headers.h"

namespace varnoke::http {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  Headers& headers() { return headers_; }

  // Sends the status line and headers once; later calls do nothing and return whether the
  // connection still works.
  virtual bool writeHead(int status) = 0;
  // Writes body bytes, sending the head with 200 first when not yet sent.
  virtual bool write(std::string_view data) = 0;
  // Pushes buffered bytes to the socket (chunked replies send the current chunk).
  virtual bool flush() = 0;
  // Writes `length` bytes of the open file `fd` from `offset`, in the kernel when it can.
  virtual bool sendFile(int fd, uint64_t offset, uint64_t length) = 0;

  virtual bool headersSent() const = 0;
  // The status sent (or 0 before writeHead).
  virtual int status() const = 0;

 protected:
  Headers headers_;
};

}  // namespace varnoke::http
