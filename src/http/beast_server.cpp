// One HTTP/1.1 connection: Beast parses each request head (and chunked bodies), the handler
// sees our plain Request and ResponseWriter, replies go straight to the socket. Keep-alive
// holds only when both the reply and the request body are complete. The read buffer is
// bounded (kReadBufferLimit), so no input grows the connection beyond it.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/c_handles.h"
#include "core/log.h"
#include "http/http_date.h"
#include "http/peer_credentials.h"
#include "http/request_target.h"
#include "http/server.h"
#include "http/server_reply.h"
#include "http/socket_io.h"
#include "http/status_reason.h"
#include "http/transfer_coding.h"

namespace varnoke::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr size_t kWriteBufferBytes = 64 * 1024;   // small writes gather up to this much
constexpr uint64_t kMaxDrainBytes = 1024 * 1024;  // unread body a kept-alive connection skips
constexpr size_t kChunkedReadBuffer = 64 * 1024;  // read size while decoding a chunked body
constexpr size_t kIdleBufferCapacity = 16 * 1024;

std::optional<uint64_t> parseLength(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool isValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c <= ' ' || c == ':' || c == 0x7f) return false;
  return true;
}

// A handler's value must not split the reply: line breaks become spaces.
void appendFieldValue(std::string& out, std::string_view value) {
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
}

// ---- reading ---------------------------------------------------------------------------

// Beast's SyncReadStream over the raw descriptor. Each read first waits for input, bounded
// by the deadline when one is set (body reads only).
class FdStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  void setDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  // The next bytes read begin a request head: tell `slot` when they come.
  void watchHead(ConnectionSlot* slot) { headWatch_ = slot; }

  size_t readSome(char* data, size_t size, error_code& ec) {
    ec = {};
    if (deadline_) {
      for (;;) {
        if (Clock::now() >= *deadline_) {
          ec.assign(ETIMEDOUT, boost::system::system_category());
          return 0;
        }
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, millisUntil(*deadline_));
        if (r > 0) break;
        if (r < 0 && errno != EINTR) {
          ec.assign(errno, boost::system::system_category());
          return 0;
        }
      }
    }
    for (;;) {
      ssize_t n = ::recv(fd_, data, size, 0);
      if (n > 0) {
        if (headWatch_) {
          headWatch_->beginHead();
          headWatch_ = nullptr;
        }
        return static_cast<size_t>(n);
      }
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno != EINTR) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
    }
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() > 0) return readSome(static_cast<char*>(b.data()), b.size(), ec);
    }
    ec = {};
    return 0;
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  int fd_;
  std::optional<Clock::time_point> deadline_;
  ConnectionSlot* headWatch_ = nullptr;
};

using RequestParser = bhttp::request_parser<bhttp::buffer_body>;

// Errors of Beast's HTTP parser (malformed input), as opposed to those of the socket.
bool isParseError(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::need_more).category();
}

bool isEndOfInput(const error_code& ec) {
  return ec == boost::asio::error::eof || ec == bhttp::error::partial_message ||
         ec == bhttp::error::end_of_stream;
}

std::unexpected<Error> readFailure(const error_code& ec) {
  if (isEndOfInput(ec)) return fail("unexpected EOF in request body");
  if (ec == bhttp::error::buffer_overflow)
    return fail(fmt::format("malformed request body: chunk line or trailer longer than {} bytes",
                            kReadBufferLimit));
  if (ec.category() == boost::system::system_category()) {
    if (ec.value() == ETIMEDOUT) return fail("request body read timed out", ETIMEDOUT);
    return fail("request body read: " + ec.message(), ec.value());
  }
  return fail("malformed request body: " + ec.message());
}

class SocketResponseWriter;

// Refuses a chunk whose extensions are longer than kMaxChunkExtensionBytes. Stateless; the
// parser keeps a reference to it.
struct ChunkHeaderCheck {
  void operator()(std::uint64_t, beast::string_view extensions, error_code& ec) const {
    if (extensions.size() > kMaxChunkExtensionBytes) ec = bhttp::error::bad_chunk_extension;
  }
};
ChunkHeaderCheck chunkHeaderCheck;

// The request body on the connection. A Content-Length body is counted off the socket
// directly (leftover bytes from the head read come first); a chunked body is decoded by the
// Beast parser. Answers "Expect: 100-continue" on the first read.
class ConnectionBody final : public BodyReader {
 public:
  ConnectionBody(int fd, FdStream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                 bool expectsContinue)
      : fd_(fd), stream_(stream), buffer_(buffer), parser_(parser) {
    if (parser_.is_done()) {
      kind_ = Kind::kNone;
    } else if (parser_.chunked()) {
      kind_ = Kind::kChunked;
      parser_.on_chunk_header(chunkHeaderCheck);
    } else {
      // Requests without Content-Length and without chunking have no body.
      auto length = parser_.content_length();
      remaining_ = length ? *length : 0;
      kind_ = remaining_ > 0 ? Kind::kFixed : Kind::kNone;
    }
    expectsContinue_ = expectsContinue && kind_ != Kind::kNone;
  }

  void setWriter(const SocketResponseWriter* writer) { writer_ = writer; }
  // Whether the chunked framing turned out malformed: the request was never a valid message.
  bool framingBroken() const { return framingBroken_; }

  Result<size_t> read(char* buf, size_t size) override;
  void setDeadline(std::optional<Clock::time_point> deadline) override { deadline_ = deadline; }

  bool done() const {
    switch (kind_) {
      case Kind::kNone:
        return true;
      case Kind::kFixed:
        return remaining_ == 0;
      case Kind::kChunked:
        return parser_.is_done();
    }
    return true;
  }

  // Whether the connection can serve another request once the handler is done, as far as
  // the body is concerned: consumed, or a known remainder small enough to skip.
  bool reusable() const {
    if (failed_) return false;
    if (done()) return true;
    // A client still waiting for "100 Continue" would never send the rest.
    if (expectsContinue_ && !continueSent_) return false;
    return kind_ == Kind::kFixed && remaining_ <= kMaxDrainBytes;
  }

  bool drain() {
    deadline_.reset();
    char scratch[16384];
    while (!done()) {
      auto n = read(scratch, sizeof scratch);
      if (!n || *n == 0) return false;
    }
    return true;
  }

 private:
  enum class Kind { kNone, kFixed, kChunked };

  Result<size_t> readFixed(char* buf, size_t size);
  Result<size_t> readChunked(char* buf, size_t size);
  Result<size_t> failWith(std::unexpected<Error> error) {
    failed_ = true;
    error_ = error.error();
    return error;
  }

  int fd_;
  FdStream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  const SocketResponseWriter* writer_ = nullptr;
  Kind kind_ = Kind::kNone;
  uint64_t remaining_ = 0;
  bool expectsContinue_ = false;
  bool continueTried_ = false;
  bool continueSent_ = false;
  bool failed_ = false;
  bool framingBroken_ = false;
  Error error_;
  std::optional<Clock::time_point> deadline_;
};

// ---- writing ---------------------------------------------------------------------------

// Writes the reply to the socket. The head is held back until the first flush, a buffer
// overflow, sendFile or the end of the handler, so that a reply that fits the buffer goes out
// in one send, and with a Content-Length instead of chunks.
class SocketResponseWriter final : public ResponseWriter {
 public:
  SocketResponseWriter(int fd, bool isHead, bool http11, bool keepAliveAsked,
                       const ConnectionBody& body)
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
  bool bytesOnWire() const { return onWire_; }

 private:
  enum class Mode { kNone, kFixed, kChunked, kUntilClose };

  void commit(bool finishing);
  bool refusedForFraming();
  bool sendOut(std::string_view extra, std::string_view tail, int flags);
  // Counts `size` body bytes against a declared length; returns how many may go out.
  uint64_t admit(uint64_t size);
  // Sends file bytes after the head; a short transfer breaks the reply.
  bool sendFileBody(int fileFd, uint64_t offset, uint64_t length);

  int fd_;
  bool isHead_;
  bool http11_;
  bool closeAfter_;
  const ConnectionBody& body_;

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

// A body whose chunked framing broke was never a valid request: whatever the handler makes
// of the failed read, the client gets 400 (unless reply bytes are out already) and the
// connection closes. Result: whether that is so; the handler's output is then dropped.
bool SocketResponseWriter::refusedForFraming() {
  if (!body_.framingBroken()) return false;
  if (!broken_) {
    broken_ = true;
    headSent_ = true;
    status_ = 400;
    if (!onWire_) {
      flushLogBatch();
      onWire_ = true;
      sendServerReply(fd_, 400);
    }
    pending_.clear();
    buf_.clear();
  }
  return true;
}

bool SocketResponseWriter::writeHead(int status) {
  if (refusedForFraming()) return false;
  if (headSent_) return !broken_;
  headSent_ = true;
  status_ = status;
  frozen_ = headers_;
  bodyAllowed_ = !isHead_ && status >= 200 && status != 204 && status != 304;
  if (const std::string* cl = frozen_.find("Content-Length")) {
    declared_ = parseLength(*cl);
    if (!declared_) frozen_.remove("Content-Length");
  }
  return !broken_;
}

void SocketResponseWriter::commit(bool finishing) {
  committed_ = true;
  const bool noBodyStatus = status_ < 200 || status_ == 204 || status_ == 304;
  // A reply finished within the buffer gets its exact length; HEAD reports what a GET
  // would have sent when the handler wrote it.
  if (finishing && !declared_ && !noBodyStatus && (!isHead_ || accepted_ > 0)) {
    declared_ = isHead_ ? accepted_ : buf_.size();
    frozen_.set("Content-Length", std::to_string(*declared_));
  }
  if (!bodyAllowed_) {
    mode_ = Mode::kNone;
  } else if (declared_) {
    mode_ = Mode::kFixed;
    frozen_.remove("Transfer-Encoding");
  } else if (http11_) {
    mode_ = Mode::kChunked;
    frozen_.set("Transfer-Encoding", "chunked");
  } else {
    mode_ = Mode::kUntilClose;
    closeAfter_ = true;
  }
  for (std::string_view value : frozen_.values("Connection"))
    if (value.find("close") != std::string_view::npos) closeAfter_ = true;
  if (!body_.reusable()) closeAfter_ = true;
  if (closeAfter_)
    frozen_.set("Connection", "close");
  else if (!http11_)
    frozen_.set("Connection", "keep-alive");

  if (!frozen_.has("Date")) frozen_.set("Date", formatHttpDate(std::time(nullptr)));
  pending_ += statusLine(status_);
  for (const auto& [name, value] : frozen_) {
    if (!isValidFieldName(name)) continue;
    pending_ += name;
    pending_ += ": ";
    appendFieldValue(pending_, value);
    pending_ += "\r\n";
  }
  pending_ += "\r\n";
}

bool SocketResponseWriter::sendOut(std::string_view extra, std::string_view tail, int flags) {
  iovec iov[6];
  int count = 0;
  auto push = [&](std::string_view s) {
    if (!s.empty()) iov[count++] = iovec{const_cast<char*>(s.data()), s.size()};
  };
  const size_t bodySize = buf_.size() + extra.size();
  const bool framed = mode_ == Mode::kChunked && bodySize > 0;
  char sizeLine[24];
  push(pending_);
  if (framed) {
    int len = std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", bodySize);
    push(std::string_view(sizeLine, static_cast<size_t>(len)));
  }
  push(buf_);
  push(extra);
  if (framed) push("\r\n");
  push(tail);
  bool ok = true;
  if (count > 0) {
    flushLogBatch();  // the request's lines reach the log before the client sees the reply
    onWire_ = true;
    ok = sendAll(fd_, iov, count, flags);
  }
  pending_.clear();
  buf_.clear();
  if (!ok) broken_ = true;
  return ok;
}

uint64_t SocketResponseWriter::admit(uint64_t size) {
  uint64_t allowed = size;
  if (declared_ && bodyAllowed_)
    allowed = std::min(size, *declared_ - std::min(*declared_, accepted_));
  accepted_ += allowed;
  return allowed;
}

bool SocketResponseWriter::write(std::string_view data) {
  if (refusedForFraming()) return false;
  if (!headSent_) writeHead(200);
  if (broken_) return false;
  const uint64_t allowed = admit(data.size());
  if (!bodyAllowed_) return true;
  // Bytes beyond the declared Content-Length cannot be sent; tell the handler to stop.
  const bool overflow = allowed < data.size();
  data = data.substr(0, static_cast<size_t>(allowed));
  if (buf_.size() + data.size() <= kWriteBufferBytes) {
    buf_.append(data);
    return !overflow;
  }
  if (!committed_) commit(false);
  return sendOut(data, {}, 0) && !overflow;
}

bool SocketResponseWriter::flush() {
  if (refusedForFraming()) return false;
  if (!headSent_) writeHead(200);
  if (broken_) return false;
  if (!committed_) commit(false);
  return sendOut({}, {}, 0);
}

bool SocketResponseWriter::sendFile(int fd, uint64_t offset, uint64_t length) {
  if (refusedForFraming()) return false;
  if (!headSent_) writeHead(200);
  if (broken_) return false;
  const uint64_t allowed = admit(length);
  if (!bodyAllowed_) return true;
  if (allowed == 0) return allowed == length;
  if (!committed_) commit(false);
  bool ok;
  if (mode_ == Mode::kChunked) {
    char sizeLine[24];
    int len = std::snprintf(sizeLine, sizeof sizeLine, "%llx\r\n",
                            static_cast<unsigned long long>(allowed));
    ok = sendOut({}, std::string_view(sizeLine, static_cast<size_t>(len)), MSG_MORE) &&
         sendFileBody(fd, offset, allowed);
    pending_ = "\r\n";
  } else {
    ok = sendOut({}, {}, MSG_MORE) && sendFileBody(fd, offset, allowed);
  }
  return ok && allowed == length;
}

bool SocketResponseWriter::sendFileBody(int fileFd, uint64_t offset, uint64_t length) {
  const bool ok = sendFileBytes(fd_, fileFd, offset, length);
  // A short or failed transfer leaves the framing unfinishable: the connection must close.
  if (!ok) broken_ = true;
  return ok;
}

void SocketResponseWriter::finish() {
  if (refusedForFraming()) return;
  if (!headSent_) writeHead(200);
  if (broken_) return;
  if (!committed_) commit(true);
  sendOut({}, mode_ == Mode::kChunked ? "0\r\n\r\n" : "", 0);
  if (broken_) return;
  switch (mode_) {
    case Mode::kNone:
      complete_ = true;
      break;
    case Mode::kFixed:
      complete_ = accepted_ == *declared_;
      break;
    case Mode::kChunked:
      complete_ = true;
      break;
    case Mode::kUntilClose:
      complete_ = false;
      break;
  }
}

// ---- body reading (needs the writer's state) ---------------------------------------------

Result<size_t> ConnectionBody::read(char* buf, size_t size) {
  if (failed_) return std::unexpected(error_);
  if (size == 0 || done()) return 0;
  if (expectsContinue_ && !continueTried_) {
    continueTried_ = true;
    // Once reply bytes are out the client has its answer; an interim reply would come late.
    if (!writer_ || !writer_->bytesOnWire()) {
      if (!sendText(fd_, "HTTP/1.1 100 Continue\r\n\r\n"))
        return failWith(fail("request body read: connection closed", EPIPE));
      continueSent_ = true;
    }
  }
  stream_.setDeadline(deadline_);
  return kind_ == Kind::kFixed ? readFixed(buf, size) : readChunked(buf, size);
}

Result<size_t> ConnectionBody::readFixed(char* buf, size_t size) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
  if (buffer_.size() > 0) {
    size_t n = std::min(want, buffer_.size());
    std::memcpy(buf, buffer_.data().data(), n);
    buffer_.consume(n);
    remaining_ -= n;
    return n;
  }
  flushLogBatch();  // the request's lines so far are not held back while the client sends
  error_code ec;
  size_t n = stream_.readSome(buf, want, ec);
  if (ec) return failWith(readFailure(ec));
  remaining_ -= n;
  return n;
}

Result<size_t> ConnectionBody::readChunked(char* buf, size_t size) {
  if (buffer_.capacity() < kChunkedReadBuffer) buffer_.reserve(kChunkedReadBuffer);
  parser_.eager(true);
  for (;;) {
    auto& body = parser_.get().body();
    body.data = buf;
    body.size = size;
    if (buffer_.size() == 0) flushLogBatch();  // about to wait for the client
    error_code ec;
    bhttp::read_some(stream_, buffer_, parser_, ec);
    const size_t n = size - body.size;
    body.data = nullptr;
    body.size = 0;
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      framingBroken_ = isParseError(ec) && !isEndOfInput(ec);
      return failWith(readFailure(ec));
    }
    if (n > 0 || parser_.is_done()) return n;
  }
}

// ---- the connection --------------------------------------------------------------------

// The status that refuses a request with Transfer-Encoding fields, 0 when its body is plain
// chunked. Beast takes a list it does not end in "chunked" as "no body" and a second field
// after "chunked" as an error; only a list both readings call chunked is read as chunked.
int transferEncodingRefusal(const RequestParser& parser, const Headers& headers) {
  const std::vector<std::string_view> values = headers.values("Transfer-Encoding");
  switch (classifyTransferEncoding(values)) {
    case TransferFraming::kChunked:
      return parser.chunked() ? 0 : 400;
    case TransferFraming::kUnsupported:
      return 501;
    case TransferFraming::kMalformed:
      return 400;
  }
  return 400;
}

// Fills the request from the parsed head. Result: 0, or the status (400, 501) that refuses a
// request the server cannot read.
int fillRequest(const RequestParser& parser, std::string peer, Request& req) {
  const auto& msg = parser.get();
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  auto target = parseRequestTarget(req.target);
  if (!target) return 400;
  req.rawPath = std::move(target->rawPath);
  req.rawQuery = std::move(target->rawQuery);
  req.path = std::move(target->path);
  req.query = std::move(target->query);
  bool hasTransferEncoding = false;
  for (const auto& field : msg) {
    if (field.name() == bhttp::field::transfer_encoding) hasTransferEncoding = true;
    req.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  req.peer = std::move(peer);
  req.versionMajor = static_cast<int>(msg.version() / 10);
  req.versionMinor = static_cast<int>(msg.version() % 10);
  if (auto length = parser.content_length()) req.contentLength = *length;
  req.chunked = parser.chunked();
  // A request must name its host exactly once in HTTP/1.1.
  const size_t hosts = req.headers.count("Host");
  if (hosts > 1 || (hosts == 0 && msg.version() >= 11)) return 400;
  // A body whose framing the server cannot follow would otherwise be read as the next request.
  if (hasTransferEncoding) return transferEncodingRefusal(parser, req.headers);
  return 0;
}

// `slot` may be null (a connection outside any server's registry).
void serveRequests(int fd, const std::string& peer, const Handler& handler, ConnectionSlot* slot) {
  FdStream stream(fd);
  beast::flat_buffer buffer(kReadBufferLimit);
  buffer.reserve(4096);
  PeerCredentials peerCredentials(fd);
  for (;;) {
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    // Unlimited, but as a number: Beast 1.74 compares the length with the optional directly,
    // and every length is "greater" than an empty optional.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    stream.setDeadline(std::nullopt);
    if (slot) {
      // Bytes of the next request read with the last one start its head at once.
      if (buffer.size() == 0) {
        slot->awaitRequest();
        stream.watchHead(slot);
      } else {
        slot->beginHead();
      }
    }
    error_code ec;
    bhttp::read_header(stream, buffer, parser, ec);
    stream.watchHead(nullptr);
    if (slot) slot->beginRequest();
    if (ec) {
      if (ec == bhttp::error::end_of_stream) return;
      // Cut off mid-head by the registry: the client may not be reading, so never wait on it.
      if (slot && slot->headExpired()) {
        sendServerReplyWithoutWaiting(fd, 408);
        return;
      }
      // Socket failures just end the connection; malformed input gets its answer first.
      if (!isParseError(ec)) return;
      sendServerReply(fd, ec == bhttp::error::header_limit ? 431 : 400);
      lingeringShutdown(fd);
      return;
    }

    Request req;
    if (int refusal = fillRequest(parser, peer, req); refusal != 0) {
      sendServerReply(fd, refusal);
      lingeringShutdown(fd);
      return;
    }
    req.peerCredentials = &peerCredentials;
    const bool expectsContinue =
        req.versionMinor >= 1 && iequals(req.headers.get("Expect"), "100-continue");
    ConnectionBody body(fd, stream, buffer, parser, expectsContinue);
    SocketResponseWriter writer(fd, req.isHead(), parser.get().version() >= 11, parser.keep_alive(),
                                body);
    body.setWriter(&writer);
    req.setBody(&body);

    bool handlerFailed = false;
    LogBatch logBatch;
    try {
      handler(req, writer);
    } catch (const std::exception& e) {
      logf("[SERVER] handler error: {}", e.what());
      handlerFailed = true;
    } catch (...) {
      logLine("[SERVER] handler error: unknown exception");
      handlerFailed = true;
    }
    if (handlerFailed) {
      if (!writer.bytesOnWire()) sendServerReply(fd, body.framingBroken() ? 400 : 500);
      lingeringShutdown(fd);
      return;
    }

    writer.finish();
    if (!writer.reusable() || !body.reusable() || !body.drain()) {
      lingeringShutdown(fd);
      return;
    }
    if (buffer.size() == 0 && buffer.capacity() > kIdleBufferCapacity) buffer.shrink_to_fit();
  }
}

}  // namespace

void serveConnection(int fd, std::string peer, const Handler& handler, SlotHandle slot) {
  UniqueFd owner(fd);
  // Declared after the descriptor, so released before it closes.
  SlotHandle entry = std::move(slot);
  try {
    serveRequests(fd, peer, handler, entry.get());
  } catch (const std::exception& e) {
    // Only the server's own failures land here (out of memory, mostly): drop the connection.
    logf("[SERVER] connection {} error: {}", peer, e.what());
  } catch (...) {
    logf("[SERVER] connection {} error: unknown exception", peer);
  }
}

}  // namespace varnoke::http
