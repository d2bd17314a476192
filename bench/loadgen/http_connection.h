// One keep-alive HTTP/1.1 client connection on a blocking socket, for the load generator:
// sends a request (its head, then a body repeated from a caller's buffer), reads the reply
// (Content-Length, chunked or until close) and discards or keeps its body. A connection the
// server closed is reopened on the next request.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke::bench {

struct HttpRequest {
  std::string_view method;
  std::string_view target;       // request target: encoded path and query
  std::string_view headerLines;  // extra header lines, each ending in CRLF
  uint64_t bodySize = 0;         // sent as Content-Length (for PUT/POST even when 0)
  std::span<const char> body;    // repeated until bodySize bytes are sent
  bool keepBody = false;         // keep the reply body in HttpReply::body
  bool countKeys = false;        // count "<Key>" in the reply body
};

struct HttpReply {
  int status = 0;          // 0: the exchange failed (see error)
  std::string error;       // transport failure text
  std::string etag;        // the ETag header, as sent
  std::string body;        // when kept; else the start of a failure reply's body
  uint64_t bodyBytes = 0;  // reply body bytes read
  uint64_t keyCount = 0;   // "<Key>" seen, when counted
};

class HttpConnection {
 public:
  // `host` is a numeric IPv4 address. Nothing is connected until the first exchange.
  HttpConnection(std::string host, uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends `request` and reads the whole reply. A request that meets a connection closed by
  // the server before any reply byte is retried once on a new connection. A transport
  // failure gives status 0 and closes the connection.
  HttpReply exchange(const HttpRequest& request);

  // "host:port", the value of the Host header.
  const std::string& hostHeader() const { return hostHeader_; }

 private:
  struct Sink;
  std::string open();
  void close();
  std::string sendRequest(const HttpRequest& request);
  std::string readReply(const HttpRequest& request, HttpReply& reply, bool& nothingRead);
  bool fill();
  bool readLine(std::string& line);
  bool readBody(uint64_t size, Sink& sink);
  bool readChunked(Sink& sink);
  void readToClose(Sink& sink);

  std::string host_;
  uint16_t port_;
  std::string hostHeader_;
  int fd_ = -1;
  bool used_ = false;  // a request went over this socket already
  std::vector<char> buffer_;
  size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  size_t end_ = 0;
  std::string head_;  // the request head, built anew for each request
};

}  // namespace varnoke::bench
