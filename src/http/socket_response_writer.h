// The ResponseWriter of a connection: formats the reply's head and framing (Content-Length,
// chunked, or until close) and writes them straight to the socket. The head is held back until
// the first flush, a full buffer, sendFile or finish(), so that a reply that fits the buffer
// goes out in one send and with a Content-Length instead of chunks. Needs no parser: it sees
// the request only through what it was constructed with and the RequestBodyState.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/response.h"

namespace varnoke::http {

// What the reply needs to know of the request body being read on the same connection.
class RequestBodyState {
 public:
  virtual ~RequestBodyState() = default;
  // The status that replaces whatever the handler writes, 0 for none: 400 when the body's
  // chunked framing turned out malformed (the request was never a valid message), 408 when
  // the body stopped moving for the server's idle limit. The connection then closes.
  virtual int refusal() const = 0;
  // Whether the connection could carry another request once the handler is done, as far as
  // the body is concerned (read to its end, or a remainder small enough to skip).
  virtual bool reusable() const = 0;
};

// One reply on the socket `fd`, which it does not own. `isHead`: the request was HEAD (the
// head says what a GET would send; no body goes out). `http11`: the request was HTTP/1.1
// (chunked replies possible, keep-alive by default). `keepAliveAsked`: the request let the
// connection stay open. `body` must outlive the writer. Not thread-safe.
class SocketResponseWriter final : public ResponseWriter {
 public:
  SocketResponseWriter(int fd, bool isHead, bool http11, bool keepAliveAsked,
                       const RequestBodyState& body)
      : fd_(fd), isHead_(isHead), http11_(http11), closeAfter_(!keepAliveAsked), body_(body) {}

  bool writeHead(int status) override;
  bool write(std::string_view data) override;
  bool flush() override;
  bool sendFile(int fd, uint64_t offset, uint64_t length) override;
  bool headersSent() const override { return headSent_; }
  int status() const override { return status_; }

  // Ends the reply after the handler: sends a 200 head if none, the rest of the buffer and
  // the chunk terminator.
  void finish();
  // Whether the reply was delivered whole and the connection may carry another request.
  bool reusable() const { return !broken_ && !closeAfter_ && complete_; }
  // Whether any byte of the reply has gone to the socket (an interim "100 Continue" would
  // then come too late, and a failure can no longer be answered with an error reply).
  bool bytesOnWire() const { return onWire_; }

 private:
  enum class Mode { kNone, kFixed, kChunked, kUntilClose };

  void commit(bool finishing);
  bool refusedByBody();
  bool sendOut(std::string_view extra, std::string_view tail, int flags);
  // Counts `size` body bytes against a declared length; returns how many may go out.
  uint64_t admit(uint64_t size);
  // Sends file bytes after the head; a short transfer breaks the reply.
  bool sendFileBody(int fileFd, uint64_t offset, uint64_t length);

  int fd_;
  bool isHead_;
  bool http11_;
  bool closeAfter_;
  const RequestBodyState& body_;

  bool headSent_ = false;
  int status_ = 0;
  Headers frozen_;  // the headers as they were at writeHead
  bool bodyAllowed_ = true;
  std::optional<uint64_t> declared_;
  uint64_t accepted_ = 0;   // body bytes taken so far (dropped ones too, for HEAD)
  bool committed_ = false;  // the head is formatted; its framing mode is fixed
  Mode mode_ = Mode::kNone;
  bool onWire_ = false;
  bool broken_ = false;
  bool complete_ = false;
  std::string pending_;  // framed bytes not yet sent (head, chunk ends)
  std::string buf_;      // body bytes not yet sent (not framed)
};

}  // namespace varnoke::http
