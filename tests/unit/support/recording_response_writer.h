// A ResponseWriter that records what a handler sends: the status, the headers as they were
// when the head went out, and the body (sendFile reads the file with pread). After `budget`
// body calls every further call fails, like a client that went away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <unistd.h>

#include "http/headers.h"
#include "http/response.h"

namespace varnoke::testing {

class RecordingResponseWriter : public http::ResponseWriter {
 public:
  bool writeHead(int status) override {
    if (status_ == 0) {
      status_ = status;
      sentHeaders = headers_;
    }
    return true;
  }
  bool write(std::string_view data) override {
    writeHead(200);
    if (++bodyCalls > budget) return false;
    body.append(data);
    return true;
  }
  bool flush() override { return true; }
  bool sendFile(int fd, uint64_t offset, uint64_t length) override {
    writeHead(200);
    if (++bodyCalls > budget) return false;
    std::string buf(length, '\0');
    const ssize_t n = ::pread(fd, buf.data(), length, static_cast<off_t>(offset));
    if (n != static_cast<ssize_t>(length)) return false;
    body += buf;
    return true;
  }
  bool headersSent() const override { return status_ != 0; }
  int status() const override { return status_; }

  http::Headers sentHeaders;
  std::string body;
  int bodyCalls = 0;
  int budget = 1000;

 private:
  int status_ = 0;
};

}  // namespace varnoke::testing
