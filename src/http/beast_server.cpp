// One HTTP/1.1 connection: Beast parses each request head (and chunked bodies), the handler
// sees our plain Request and a SocketResponseWriter, replies go straight to the socket.
// Keep-alive holds only when both the reply and the request body are complete. The read
// buffer is bounded (kReadBufferLimit), so no input grows the connection beyond it.
// Longer than most files for a reason: with boost_src.cpp this is the only file that sees
// Beast, so the stream adapter and the body reader over Beast's parser live here with the loop.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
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

#include "core/c_handles.h"
#include "core/log.h"
#include "http/peer_credentials.h"
#include "http/request_target.h"
#include "http/server.h"
#include "http/server_reply.h"
#include "http/socket_io.h"
#include "http/socket_response_writer.h"
#include "http/transfer_coding.h"

namespace varnoke::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMaxDrainBytes = 1024 * 1024;  // unread body a kept-alive connection skips
constexpr size_t kChunkedReadBuffer = 64 * 1024;  // read size while decoding a chunked body
constexpr size_t kIdleBufferCapacity = 16 * 1024;

// ---- reading ---------------------------------------------------------------------------

// Beast's SyncReadStream over the raw descriptor. While a body is read, each read first waits
// for input, bounded by the handler's deadline when it set one and by the idle limit (no byte
// for that long); head reads wait without either.
class FdStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  void setBodyLimits(std::optional<Clock::time_point> deadline,
                     std::optional<std::chrono::milliseconds> idle) {
    deadline_ = deadline;
    idle_ = idle;
  }
  // The next bytes read begin a request head: tell `slot` when they come.
  void watchHead(ConnectionSlot* slot) { headWatch_ = slot; }
  // Whether the last read failed because no byte came within the idle limit.
  bool idleExpired() const { return idleExpired_; }

  size_t readSome(char* data, size_t size, error_code& ec) {
    ec = {};
    idleExpired_ = false;
    if (deadline_ || idle_) {
      const std::optional<Clock::time_point> idleEnd =
          idle_ ? std::optional(Clock::now() + *idle_) : std::nullopt;
      for (;;) {
        const Clock::time_point now = Clock::now();
        const bool pastDeadline = deadline_ && now >= *deadline_;
        if (pastDeadline || (idleEnd && now >= *idleEnd)) {
          idleExpired_ = !pastDeadline;
          ec.assign(ETIMEDOUT, boost::system::system_category());
          return 0;
        }
        Clock::time_point until = idleEnd ? *idleEnd : *deadline_;
        if (deadline_ && *deadline_ < until) until = *deadline_;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, millisUntil(until));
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
  std::optional<std::chrono::milliseconds> idle_;
  bool idleExpired_ = false;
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

std::unexpected<Error> readFailure(const error_code& ec, const FdStream& stream) {
  if (isEndOfInput(ec)) return fail("unexpected EOF in request body");
  if (ec == bhttp::error::buffer_overflow)
    return fail(fmt::format("malformed request body: chunk line or trailer longer than {} bytes",
                            kReadBufferLimit));
  if (ec.category() == boost::system::system_category()) {
    if (ec.value() == ETIMEDOUT && stream.idleExpired()) {
      return fail("request body read: no data within the idle limit", ETIMEDOUT);
    }
    if (ec.value() == ETIMEDOUT) return fail("request body read timed out", ETIMEDOUT);
    return fail("request body read: " + ec.message(), ec.value());
  }
  return fail("malformed request body: " + ec.message());
}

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
// Beast parser. Answers "Expect: 100-continue" on the first read. A read that waits longer
// than `idle` for a byte fails, and the request is then answered 408 whatever the handler
// writes.
class ConnectionBody final : public BodyReader, public RequestBodyState {
 public:
  ConnectionBody(int fd, FdStream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                 bool expectsContinue, std::chrono::milliseconds idle, const std::string& peer)
      : fd_(fd), stream_(stream), buffer_(buffer), parser_(parser), idle_(idle), peer_(peer) {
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
  // 400 when the chunked framing turned out malformed (the request was never a valid
  // message), 408 when the body stopped moving, else 0.
  int refusal() const override { return framingBroken_ ? 400 : idleExpired_ ? 408 : 0; }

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
  bool reusable() const override {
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
    if (stream_.idleExpired() && !idleExpired_) {
      idleExpired_ = true;
      logf("[SERVER] {}: request body moved no byte for {}s; answered 408 and closed", peer_,
           idle_.count() / 1000.0);
    }
    return error;
  }

  int fd_;
  FdStream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  const std::chrono::milliseconds idle_;
  const std::string& peer_;
  const SocketResponseWriter* writer_ = nullptr;
  Kind kind_ = Kind::kNone;
  uint64_t remaining_ = 0;
  bool expectsContinue_ = false;
  bool continueTried_ = false;
  bool continueSent_ = false;
  bool failed_ = false;
  bool framingBroken_ = false;
  bool idleExpired_ = false;
  Error error_;
  std::optional<Clock::time_point> deadline_;
};

// ---- body reading ------------------------------------------------------------------------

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
  stream_.setBodyLimits(deadline_, idle_);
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
  if (ec) return failWith(readFailure(ec, stream_));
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
      return failWith(readFailure(ec, stream_));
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
void serveRequests(int fd, const std::string& peer, const Handler& handler, ConnectionSlot* slot,
                   std::chrono::milliseconds bodyIdle) {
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
    stream.setBodyLimits(std::nullopt, std::nullopt);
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
    ConnectionBody body(fd, stream, buffer, parser, expectsContinue, bodyIdle, peer);
    // A client that waits for "100 Continue" before an empty body gets it at once. Without it,
    // botocore takes the final status line for the interim one and then misreads the next reply
    // on the connection (an empty PutObject followed by another upload hangs until its time-out).
    if (expectsContinue && body.done() && !sendText(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
      return;
    }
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
      if (!writer.bytesOnWire()) {
        if (body.refusal() == 408) {
          sendServerReplyWithoutWaiting(fd, 408);
        } else {
          sendServerReply(fd, body.refusal() != 0 ? body.refusal() : 500);
        }
      }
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

void serveConnection(int fd, std::string peer, const Handler& handler, SlotHandle slot,
                     std::chrono::milliseconds bodyIdle) {
  UniqueFd owner(fd);
  // Declared after the descriptor, so released before it closes.
  SlotHandle entry = std::move(slot);
  try {
    serveRequests(fd, peer, handler, entry.get(), bodyIdle);
  } catch (const std::exception& e) {
    // Only the server's own failures land here (out of memory, mostly): drop the connection.
    logf("[SERVER] connection {} error: {}", peer, e.what());
  } catch (...) {
    logf("[SERVER] connection {} error: unknown exception", peer);
  }
}

}  // namespace varnoke::http
