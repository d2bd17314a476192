#include "http/socket_response_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include <sys/socket.h>
#include <sys/uio.h>

#include "core/log.h"
#include "http/http_date.h"
#include "http/server_reply.h"
#include "http/socket_io.h"
#include "http/status_reason.h"

namespace varnoke::http {
namespace {

constexpr size_t kWriteBufferBytes = 64 * 1024;  // small writes gather up to this much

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

}  // namespace

// A body whose chunked framing broke was never a valid request, and one that stopped moving
// was given up: whatever the handler makes of the failed read, the client gets the body's
// refusal (unless reply bytes are out already) and the connection closes. Result: whether
// that is so; the handler's output is then dropped.
bool SocketResponseWriter::refusedByBody() {
  const int refusal = body_.refusal();
  if (refusal == 0) return false;
  if (!broken_) {
    broken_ = true;
    headSent_ = true;
    status_ = refusal;
    if (!onWire_) {
      flushLogBatch();
      onWire_ = true;
      // A client that stopped sending may not be reading either: never wait on it.
      if (refusal == 408) {
        sendServerReplyWithoutWaiting(fd_, refusal);
      } else {
        sendServerReply(fd_, refusal);
      }
    }
    pending_.clear();
    buf_.clear();
  }
  return true;
}

bool SocketResponseWriter::writeHead(int status) {
  if (refusedByBody()) return false;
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
  if (refusedByBody()) return false;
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
  if (refusedByBody()) return false;
  if (!headSent_) writeHead(200);
  if (broken_) return false;
  if (!committed_) commit(false);
  return sendOut({}, {}, 0);
}

bool SocketResponseWriter::sendFile(int fd, uint64_t offset, uint64_t length) {
  if (refusedByBody()) return false;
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
  if (refusedByBody()) return;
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

}  // namespace varnoke::http
