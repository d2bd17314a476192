// The HTTP server end to end: an in-process server on an ephemeral loopback port, driven by
// raw sockets so that every byte on the wire is visible.
#include "http/server.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/c_handles.h"

namespace varnoke::http {
namespace {

using namespace std::chrono_literals;

// ---- test server -----------------------------------------------------------------------

class TestServer {
 public:
  explicit TestServer(Handler handler, size_t maxConnections = kMaxConnections,
                      std::chrono::milliseconds headDeadline = kHeadDeadline,
                      std::chrono::milliseconds bodyIdle = kBodyIdleTimeout)
      : server_(maxConnections, headDeadline, bodyIdle) {
    // Port 0 lets the kernel choose a free port, which open returns. If open fails, the port stays
    // 0 and the failure is reported through EXPECT instead of throwing out of the constructor.
    auto port = server_.open("127.0.0.1", 0);
    EXPECT_TRUE(port.has_value()) << (port ? "" : port.error().message);
    port_ = port.value_or(0);
    // The handler is moved into the thread; run blocks there until the destructor calls stop.
    thread_ = std::thread([this, h = std::move(handler)] { (void)server_.run(h); });
  }
  // Clients are closed first (declared after the server), so connections end on their own.
  ~TestServer() {
    // stop has to come before join, because run returns only after stop. The live-connection check
    // afterwards fails the test if any connection outlived it.
    server_.stop();
    thread_.join();
    EXPECT_TRUE(waitForLive(0)) << "connections still open at the end of the test";
  }

  unsigned short port() const { return port_; }

  // Polls liveConnections every 5 ms for up to 5 s, because connection threads finish on their own
  // after their sockets close.
  bool waitForLive(size_t n) {
    for (auto until = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
      if (server_.liveConnections() == n) return true;
    return false;
  }

 private:
  HttpServer server_;
  unsigned short port_ = 0;
  std::thread thread_;
};

// ---- raw client ------------------------------------------------------------------------

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

// A blocking client over a single socket with its own receive buffer. Each reader takes from buf_
// only what it parses, so the bytes of a pipelined reply that follows stay there for the next
// call.
class Client {
 public:
  explicit Client(unsigned short port) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM, 0));
    timeval tv{5, 0};  // a broken server fails the test instead of hanging it
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connected_ only records the result of connect; the other methods do not check it.
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }

  bool connected() const { return connected_; }
  void close() { fd_.reset(); }

  // Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
  // into an error return instead of SIGPIPE, which would end the test process.
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads the status line and headers; nullopt on EOF or time-out.
  std::optional<Response> readHead() {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    Response r;
    // Twelve bytes is "HTTP/1.1 " plus a three-digit status; atoi then reads that status starting
    // at offset 9.
    if (head.size() < 12 || !head.starts_with("HTTP/1.1 ")) return std::nullopt;
    r.status = std::atoi(head.c_str() + 9);
    // Each line after the status line is split at its first colon, and the spaces that lead the
    // value are skipped.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? next : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos)
        r.headers.add(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
      pos = next;
    }
    return r;
  }

  // Reads one chunk of a chunked body: its data, "" for the terminator (whose empty trailer
  // section it consumes too), nullopt on error.
  std::optional<std::string> readChunk() {
    size_t eol;
    while ((eol = buf_.find("\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    // The size line is hexadecimal, and strtoul stops at ';', so chunk extensions are ignored. The
    // data and its CRLF are read together; for the 0 terminator that read consumes exactly the
    // CRLF that ends an empty trailer section.
    size_t size = std::strtoul(buf_.c_str(), nullptr, 16);
    buf_.erase(0, eol + 2);
    auto data = readExactly(size + 2);
    if (!data || !data->ends_with("\r\n")) return std::nullopt;
    return data->substr(0, size);
  }

  std::optional<std::string> readExactly(size_t n) {
    while (buf_.size() < n)
      if (!fill()) return std::nullopt;
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

  // Reads a whole response. `headRequest`: the reply carries no body whatever it declares.
  std::optional<Response> read(bool headRequest = false) {
    auto r = readHead();
    // Interim 1xx, 204 and 304 replies, and any reply to HEAD, carry no body, so only the head is
    // read. Otherwise the body is framed by chunking, by Content-Length or, when neither is
    // present, by the server closing the connection.
    if (!r || headRequest || r->status < 200 || r->status == 204 || r->status == 304) return r;
    if (r->headers.get("Transfer-Encoding") == "chunked") {
      for (;;) {
        auto chunk = readChunk();
        if (!chunk) return std::nullopt;
        if (chunk->empty()) break;
        r->body += *chunk;
      }
    } else if (r->headers.has("Content-Length")) {
      auto body = readExactly(std::stoul(r->headers.get("Content-Length")));
      if (!body) return std::nullopt;
      r->body = *body;
    } else {
      r->body = readToEof();
    }
    return r;
  }

  std::string readToEof() {
    while (fill()) {
    }
    return std::exchange(buf_, {});
  }

  // True when the server has closed the connection and nothing else is left to read.
  bool atEof() { return buf_.empty() && !fill() && eof_; }

 private:
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_.get(), tmp, sizeof tmp, 0);
    if (n <= 0) {
      // eof_ is set only on an orderly close, where recv returns 0. A time-out or an error leaves
      // it false, so atEof then reports false.
      eof_ = n == 0;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  UniqueFd fd_;
  bool connected_ = false;
  bool eof_ = false;
  std::string buf_;
};

// extra must be complete header lines, each ending in CRLF; they are placed before the blank line
// that ends the head.
std::string get(std::string_view target, std::string_view extra = "") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: test\r\n{}\r\n", target, extra);
}

// Answers with a body describing what the server parsed.
void describeRequest(Request& req, ResponseWriter& w) {
  auto body = readAll(req.body(), 1 << 20);
  w.headers().set("Content-Type", "text/plain");
  w.write(fmt::format("{} {} path={} a={} v={}.{} peer={} body={}", req.method, req.target,
                      req.path, req.query.get("a"), req.versionMajor, req.versionMinor,
                      req.peer.starts_with("127.0.0.1:") ? "ok" : req.peer,
                      body ? *body : "error: " + body.error().message));
}

// ---- tests -----------------------------------------------------------------------------

TEST(HttpServer, KeepsConnectionsAliveAndFillsRequests) {
  TestServer server(describeRequest);
  Client c(server.port());
  ASSERT_TRUE(c.connected());

  // The path keeps + while the query turns it into a space, as the expected path=/a b/c+d and a=x
  // y! show.
  ASSERT_TRUE(c.send(get("/a%20b/c+d?a=x+y%21&b")));
  auto r1 = c.read();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "GET /a%20b/c+d?a=x+y%21&b path=/a b/c+d a=x y! v=1.1 peer=ok body=");
  EXPECT_EQ(r1->headers.get("Content-Length"), std::to_string(r1->body.size()));
  // A kept-alive HTTP/1.1 reply carries no Connection header at all.
  EXPECT_FALSE(r1->headers.has("Connection"));
  EXPECT_TRUE(r1->headers.has("Date"));

  // Two pipelined requests, one of them with a body, on the same connection.
  ASSERT_TRUE(
      c.send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nxyz" + get("/q?a=2")));
  // Both replies come out of the same buffer. The POST's Content-Length of 3 is what stops xyz
  // being taken as the start of the next request.
  auto r2 = c.read();
  auto r3 = c.read();
  ASSERT_TRUE(r2 && r3);
  EXPECT_EQ(r2->body, "POST /p path=/p a= v=1.1 peer=ok body=xyz");
  EXPECT_EQ(r3->body, "GET /q?a=2 path=/q a=2 v=1.1 peer=ok body=");

  ASSERT_TRUE(c.send(get("/last", "Connection: close\r\n")));
  auto r4 = c.read();
  ASSERT_TRUE(r4);
  EXPECT_EQ(r4->headers.get("Connection"), "close");
  // After Connection: close the server must end the connection, with nothing further to read.
  EXPECT_TRUE(c.atEof());
}

TEST(HttpServer, Http10ClosesUnlessKeepAliveIsAsked) {
  TestServer server(describeRequest);
  {
    Client c(server.port());
    ASSERT_TRUE(c.send("GET /old HTTP/1.0\r\n\r\n"));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "GET /old path=/old a= v=1.0 peer=ok body=");
    EXPECT_EQ(r->headers.get("Connection"), "close");
    EXPECT_TRUE(c.atEof());
  }
  Client c(server.port());
  for (int i = 0; i < 2; ++i) {
    // Sending twice on the same client shows that the keep-alive which was asked for really keeps
    // the connection open.
    ASSERT_TRUE(c.send("GET /ka HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto r = c.read();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->headers.get("Connection"), "keep-alive");
  }
}

TEST(HttpServer, HandlerReadsChunkedRequestBody) {
  // The extension ;ext=1 is skipped while decoding, and contentLength stays empty both for the
  // chunked request and for the GET that has no body.
  TestServer server([](Request& req, ResponseWriter& w) {
    auto body = readAll(req.body(), 1 << 20);
    w.write(fmt::format("chunked={} length={} body={}", req.chunked, req.contentLength.has_value(),
                        body ? *body : body.error().message));
  });
  Client c(server.port());
  ASSERT_TRUE(
      c.send("PUT /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
             "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n" +
             get("/next")));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "chunked=true length=false body=hello world");
  auto next = c.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "chunked=false length=false body=");
}

TEST(HttpServer, AnswersExpectContinueOnlyWhenTheHandlerReads) {
  TestServer server([](Request& req, ResponseWriter& w) {
    if (req.path == "/refuse") {
      w.writeHead(403);
      return;
    }
    auto body = readAll(req.body(), 1 << 20);
    w.write(body ? *body : "error");
  });
  const std::string head =
      "PUT /{} HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n";

  Client reader(server.port());
  ASSERT_TRUE(reader.send(fmt::format(fmt::runtime(head), "read")));
  // read returns the 100 interim head on its own, since it stops at 1xx statuses; only then does
  // the client send its four body bytes.
  auto interim = reader.read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(reader.send("data"));
  auto final = reader.read();
  ASSERT_TRUE(final);
  EXPECT_EQ(final->status, 200);
  EXPECT_EQ(final->body, "data");

  Client refused(server.port());
  ASSERT_TRUE(refused.send(fmt::format(fmt::runtime(head), "refuse")));
  auto r = refused.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  // The client never got its 100 and holds its body: the connection cannot be reused.
  EXPECT_EQ(r->headers.get("Connection"), "close");
  EXPECT_TRUE(refused.atEof());
}

TEST(HttpServer, HeadKeepsContentLengthAndSendsNoBody) {
  // Both paths report Content-Length 10, whether the handler declared it or it was taken from the
  // write, and neither sends those 10 bytes on HEAD.
  TestServer server([](Request& req, ResponseWriter& w) {
    if (req.path == "/declared") w.headers().set("Content-Length", "10");
    w.write("0123456789");
  });
  Client c(server.port());
  for (const char* path : {"/declared", "/computed"}) {
    ASSERT_TRUE(c.send(fmt::format("HEAD {} HTTP/1.1\r\nHost: t\r\n\r\n", path)));
    auto r = c.read(true);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->headers.get("Content-Length"), "10") << path;
  }
  // A stray body byte would be read as the start of this reply.
  ASSERT_TRUE(c.send(get("/declared")));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "0123456789");
}

TEST(HttpServer, FlushSendsAChunkBeforeTheHandlerReturns) {
  std::promise<void> clientSawFirst;
  auto sawFirst = clientSawFirst.get_future();
  // The handler waits, for at most 5 s, until the client has read the first chunk, which proves
  // flush sent it while the handler was still running. Flushing before the handler ends is what
  // moves the reply to chunked framing.
  TestServer server([&](Request&, ResponseWriter& w) {
    w.headers().set("Content-Type", "text/plain");
    w.write("part1");
    w.flush();
    sawFirst.wait_for(5s);
    w.write("part2");
  });
  Client c(server.port());
  ASSERT_TRUE(c.send(get("/stream")));
  auto head = c.readHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.get("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(head->headers.has("Content-Length"));
  EXPECT_EQ(c.readChunk(), "part1");
  clientSawFirst.set_value();
  EXPECT_EQ(c.readChunk(), "part2");
  EXPECT_EQ(c.readChunk(), "");
}

TEST(HttpServer, SendFileWritesTheRangeInBothFramings) {
  char path[] = "/tmp/varnoke-http-test-XXXXXX";
  UniqueFd file(::mkstemp(path));
  ASSERT_TRUE(file.valid());
  ::unlink(path);
  std::string content;
  // 200000 bytes cycling through the alphabet, so an offset that is off by even one byte changes
  // the data compared.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 26);
  ASSERT_EQ(::write(file.get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  const uint64_t offset = 1234, length = 150000;

  TestServer server([&](Request& req, ResponseWriter& w) {
    // Only /fixed declares a length, the 150000 file bytes plus the two brackets; /chunked leaves
    // the framing to the server, which then uses chunks.
    if (req.path == "/fixed") w.headers().set("Content-Length", std::to_string(length + 2));
    w.write("[");
    w.sendFile(file.get(), offset, length);
    w.write("]");
  });
  Client c(server.port());
  for (const char* p : {"/fixed", "/chunked"}) {
    ASSERT_TRUE(c.send(get(p)));
    auto r = c.read();
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->headers.has("Content-Length"), std::string_view(p) == "/fixed") << p;
    EXPECT_TRUE(r->body == "[" + content.substr(offset, length) + "]")
        << p << " got " << r->body.size();
  }
}

TEST(HttpServer, RefusesOversizedHeadsWith431) {
  struct Case {
    const char* name;
    std::string request;
  };
  std::string padding;
  // 70 fields of about a thousand bytes each. Neither this case nor the 1 MiB request line may
  // ever reach the handler.
  for (int i = 0; i < 70; ++i)
    padding += fmt::format("X-Pad-{}: {}\r\n", i, std::string(1000, 'p'));
  const Case kCases[] = {
      {"70 KiB header block", get("/", padding)},
      {"1 MiB request line", get("/" + std::string(1 << 20, 'a'))},
  };
  bool called = false;
  TestServer server([&](Request&, ResponseWriter&) { called = true; });
  for (const Case& c : kCases) {
    Client client(server.port());
    // The server answers before reading everything: send from another thread.
    auto sending = std::async(std::launch::async, [&] { client.send(c.request); });
    auto r = client.read();
    sending.wait();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 431) << c.name;
    EXPECT_EQ(r->headers.get("Connection"), "close") << c.name;
  }
  EXPECT_FALSE(called);
}

TEST(HttpServer, RefusesMalformedRequestsWith400) {
  struct Case {
    const char* name;
    std::string request;
  };
  // The explicit length of 19 keeps the embedded zero byte, which would otherwise end the literal
  // early.
  const Case kCases[] = {
      {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\xfc garbage\r\n\r\n", 19)},
      {"no version", "GET /\r\n\r\n"},
      {"bad escape in path", get("/a%zz")},
      {"percent at the end", get("/a%")},
      {"relative target", get("a/b")},
      {"missing Host", "GET / HTTP/1.1\r\n\r\n"},
      {"two Hosts", get("/", "Host: other\r\n")},
      {"bad Content-Length", get("/", "Content-Length: 12x\r\n")},
      {"space in header name", get("/", "Bad Name: x\r\n")},
  };
  bool called = false;
  TestServer server([&](Request&, ResponseWriter&) { called = true; });
  for (const Case& c : kCases) {
    Client client(server.port());
    ASSERT_TRUE(client.send(c.request)) << c.name;
    auto r = client.read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 400) << c.name;
    EXPECT_EQ(r->body, "400 Bad Request") << c.name;
    // Every 400 closes the connection instead of waiting for another request.
    EXPECT_TRUE(client.atEof()) << c.name;
  }
  EXPECT_FALSE(called);
}

TEST(HttpServer, BodyDeadlineTimesOutAStalledUpload) {
  TestServer server([](Request& req, ResponseWriter& w) {
    // The deadline is an absolute time point on the body reader. The client sends only 10 of the
    // 100 declared bytes, so the read after them fails with ETIMEDOUT.
    req.body().setDeadline(BodyReader::Clock::now() + 300ms);
    std::string got;
    int err = 0;
    char buf[64];
    for (;;) {
      auto n = req.body().read(buf, sizeof buf);
      if (!n) {
        err = n.error().sysErrno;
        break;
      }
      if (*n == 0) break;
      got.append(buf, *n);
    }
    w.writeHead(400);
    w.write(fmt::format("{} {}", got, err));
  });
  Client c(server.port());
  ASSERT_TRUE(c.send("PUT /slow HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789"));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, fmt::format("0123456789 {}", ETIMEDOUT));
  // The handler's reply still goes out, but the server adds Connection: close and ends the
  // connection.
  EXPECT_EQ(r->headers.get("Connection"), "close");
  EXPECT_TRUE(c.atEof());
}

TEST(HttpServer, UnreadBodiesAreSkippedOnlyWhenSmall) {
  struct Case {
    const char* name;
    size_t bodySize;
    bool kept;
  };
  // An unread body of up to 1 MiB is drained, and the connection goes on to serve /again. One byte
  // more and the reply carries Connection and the connection closes, so /again gets no answer.
  const Case kCases[] = {
      {"small body is drained", 1000, true},
      {"1 MiB is drained", 1 << 20, true},
      {"larger body closes", (1 << 20) + 1, false},
  };
  TestServer server([](Request&, ResponseWriter& w) { w.write("ignored your body"); });
  for (const Case& c : kCases) {
    Client client(server.port());
    std::string request = fmt::format("PUT /x HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n\r\n{}",
                                      c.bodySize, std::string(c.bodySize, 'b'));
    // The request is sent from another thread: the server answers before the body is read, and a
    // body of more than a megabyte could block a send made on the reading thread.
    auto sending = std::async(std::launch::async, [&] { client.send(request + get("/again")); });
    auto r = client.read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->body, "ignored your body") << c.name;
    EXPECT_EQ(r->headers.has("Connection"), !c.kept) << c.name;
    auto again = client.read();
    EXPECT_EQ(again.has_value(), c.kept) << c.name;
    sending.wait();
  }
}

TEST(HttpServer, HandlerExceptionBecomes500) {
  // Before any byte has been sent, an exception becomes a 500 and the connection closes.
  // /after-head has already flushed its head and part of its body, so that connection is simply
  // closed. /fine checks that the server goes on serving afterwards.
  TestServer server([](Request& req, ResponseWriter& w) {
    if (req.path == "/after-head") {
      w.headers().set("Content-Length", "100");
      w.write("partial");
      w.flush();
    }
    if (req.path != "/fine") throw std::runtime_error("boom");
    w.write("fine");
  });
  {
    Client c(server.port());
    ASSERT_TRUE(c.send(get("/throw")));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_TRUE(c.atEof());
  }
  {
    // Bytes already sent cannot be taken back: the reply is cut short by closing.
    Client c(server.port());
    ASSERT_TRUE(c.send(get("/after-head")));
    auto head = c.readHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // The declared 100 bytes never arrive, so the body is read up to the close and holds only what
    // was flushed.
    EXPECT_EQ(c.readToEof(), "partial");
  }
  Client c(server.port());
  ASSERT_TRUE(c.send(get("/fine")));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "fine");
}

TEST(HttpServer, AtTheCapTheLongestIdleConnectionMakesRoom) {
  // The cap is two connections.
  TestServer server([](Request&, ResponseWriter& w) { w.write("ok"); }, 2);
  auto served = [&](Client& c) {
    if (!c.send(get("/"))) return false;
    auto r = c.read();
    return r && r->status == 200;
  };
  Client first(server.port());
  ASSERT_TRUE(served(first));
  // Idle times are kept to a few milliseconds; the wait also lets the server's thread go back
  // to waiting on the connection (and count as idle) on a busy machine.
  std::this_thread::sleep_for(300ms);
  Client second(server.port());
  ASSERT_TRUE(served(second));

  Client third(server.port());
  EXPECT_TRUE(served(third));
  // The third connection was admitted by closing first, the one idle longest, while second stays
  // usable.
  EXPECT_TRUE(first.atEof());
  EXPECT_TRUE(served(second));
}

TEST(HttpServer, ConnectionsBeyondTheCapGet503WhenNoneIsIdle) {
  std::atomic<int> entered{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler counts its /hold entries and then waits, for at most 5 s, on released, so busy
  // stays inside its handler until the test lets it go.
  TestServer server(
      [&](Request& req, ResponseWriter& w) {
        if (req.path == "/hold") {
          ++entered;
          released.wait_for(5s);
        }
        w.write("ok");
      },
      2);
  // One connection inside its handler, one in the middle of a request head.
  Client busy(server.port());
  ASSERT_TRUE(busy.send(get("/hold")));
  Client heading(server.port());
  // Only the request line is sent, so this connection stays in the middle of its head and is not
  // idle.
  ASSERT_TRUE(heading.send("GET / HTTP/1.1\r\n"));
  for (auto until = std::chrono::steady_clock::now() + 5s;
       entered < 1 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  // The second connection's thread reads its bytes; until it has, the connection counts as
  // idle and would make room. Generous, for a machine running the other suites beside this.
  std::this_thread::sleep_for(500ms);

  // third sends nothing, so the 503 it reads is the server refusing it as it arrives.
  Client third(server.port());
  auto refused = third.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->headers.get("Connection"), "close");
  EXPECT_TRUE(third.atEof());

  // Once the held request is answered its connection is idle, and gives way to a new one.
  release.set_value();
  auto held = busy.read();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, 200);
  std::this_thread::sleep_for(500ms);  // its thread goes back to waiting after the reply
  Client fourth(server.port());
  ASSERT_TRUE(fourth.send(get("/")));
  auto r = fourth.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // After its reply, busy was the idle connection that made room for fourth, while heading is
  // still able to finish its request.
  EXPECT_TRUE(busy.atEof());
  ASSERT_TRUE(heading.send("Host: t\r\n\r\n"));
  EXPECT_EQ(heading.read()->status, 200);
}

TEST(HttpServer, HeadDeadlineEndsSlowHeadsOnly) {
  // Heads must be complete within 200 ms.
  TestServer server(describeRequest, kMaxConnections, 200ms);
  Client slowHead(server.port());
  ASSERT_TRUE(slowHead.send("GET /slow HTTP/1.1\r\nHost: t\r\n"));
  Client pipelined(server.port());
  // The first request is complete and gets served, and the deadline then ends the incomplete
  // second head with 408.
  ASSERT_TRUE(pipelined.send(get("/first") + "GET /second HTTP/1.1\r\n"));
  Client idle(server.port());
  ASSERT_TRUE(idle.send(get("/one")));
  ASSERT_TRUE(idle.read());
  Client fresh(server.port());
  Client body(server.port());
  ASSERT_TRUE(body.send("PUT /body HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n01234"));

  std::this_thread::sleep_for(1s);
  for (Client* c : {&slowHead, &pipelined}) {
    auto r = c->read();
    ASSERT_TRUE(r);
    if (c == &pipelined) {
      EXPECT_EQ(r->status, 200);
      r = c->read();
      ASSERT_TRUE(r);
    }
    EXPECT_EQ(r->status, 408);
    EXPECT_EQ(r->headers.get("Connection"), "close");
    EXPECT_TRUE(c->atEof());
  }
  // Idle connections and bodies in progress have no deadline.
  ASSERT_TRUE(idle.send(get("/two")));
  auto two = idle.read();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->status, 200);
  ASSERT_TRUE(fresh.send(get("/three")));
  auto three = fresh.read();
  ASSERT_TRUE(three);
  EXPECT_EQ(three->status, 200);
  // Sent after the 1 s sleep, well past the head deadline, the rest of the body is still accepted
  // because the head was finished in time.
  ASSERT_TRUE(body.send("56789"));
  auto put = body.read();
  ASSERT_TRUE(put);
  EXPECT_EQ(put->body, "PUT /body path=/body a= v=1.1 peer=ok body=0123456789");
}

// A body that moves no byte for the idle limit gets 408 and the connection closes, whatever
// the handler answers after its failed read; one that keeps moving, however slowly, and an
// idle keep-alive connection between requests are left alone.
TEST(HttpServer, BodyIdleLimitEndsStalledBodiesOnly) {
  // The slow body's gaps (150 ms) stay well inside the limit even on a busy machine.
  TestServer server(describeRequest, kMaxConnections, kHeadDeadline, 1s);
  struct Case {
    const char* name;
    std::string request;
  };
  const Case kCases[] = {
      {"declared length", "PUT /a HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n01234"},
      {"chunked", "PUT /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234"},
      {"waiting for 100 Continue",
       "PUT /a HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n"},
  };
  for (const Case& c : kCases) {
    Client stalled(server.port());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(stalled.send(c.request)) << c.name;
    auto r = stalled.read();
    // The Expect case first receives its 100, since describeRequest reads the body, and then
    // stalls; the 408 arrives after it.
    if (r && r->status == 100) r = stalled.read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 408) << c.name;
    EXPECT_EQ(r->headers.get("Connection"), "close") << c.name;
    EXPECT_TRUE(stalled.atEof()) << c.name;
    // Bounds the stall's handling to 5 s, the client's own receive time-out, so the limit is shown
    // to fire long before then.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }

  Client idle(server.port());
  ASSERT_TRUE(idle.send(get("/one")));
  ASSERT_TRUE(idle.read());
  Client slow(server.port());
  ASSERT_TRUE(slow.send("PUT /slow HTTP/1.1\r\nHost: t\r\nContent-Length: 6\r\n\r\n"));
  // Six bytes sent 150 ms apart; no single gap comes near the 1 s idle limit.
  for (char c : std::string_view("abcdef")) {
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(slow.send(std::string(1, c)));
  }
  auto put = slow.read();
  ASSERT_TRUE(put);
  EXPECT_EQ(put->body, "PUT /slow path=/slow a= v=1.1 peer=ok body=abcdef");
  ASSERT_TRUE(idle.send(get("/two")));
  auto two = idle.read();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->status, 200);
}

TEST(HttpServer, MalformedChunkedBodiesGet400WhateverTheHandlerAnswers) {
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  // The "at the limit" and "over the limit" cases differ by one 'x', so one byte more than the
  // accepted extension is refused.
  const std::string longExtension(kMaxChunkExtensionBytes - 1, 'x');
  const Case kCases[] = {
      {"chunk line longer than the read buffer", "10;" + std::string(kReadBufferLimit, 'a'), 400},
      {"endless size digits", std::string(kReadBufferLimit + 1, '0'), 400},
      {"trailer longer than the read buffer",
       "5\r\nhello\r\n0\r\nX-T: " + std::string(kReadBufferLimit, 'a') + "\r\n\r\n", 400},
      {"chunk extension over the limit", "5;x" + longExtension + "\r\nhello\r\n0\r\n\r\n", 400},
      {"chunk extension at the limit", "5;" + longExtension + "\r\nhello\r\n0\r\n\r\n", 200},
      {"size beyond 64 bits", "10000000000000000\r\n", 400},
      {"size not hexadecimal", "zz\r\nhello\r\n0\r\n\r\n", 400},
      {"data longer than its size", "5\r\nhelloXX\r\n0\r\n\r\n", 400},
  };
  // The handler answers 403 when its read fails, yet every malformed case expects 400 with the
  // server's own body, so the server's answer replaces the handler's.
  TestServer server([](Request& req, ResponseWriter& w) {
    auto body = readAll(req.body(), 1 << 20);
    if (!body) {
      w.writeHead(403);
      w.write("the handler's own answer: " + body.error().message);
      return;
    }
    w.write(*body);
  });
  for (const Case& c : kCases) {
    Client client(server.port());
    const std::string request =
        "PUT /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body;
    // The server answers before reading everything: send from another thread.
    auto sending = std::async(std::launch::async, [&] { client.send(request); });
    auto r = client.read();
    sending.wait();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(r->body, "hello") << c.name;
      continue;
    }
    EXPECT_EQ(r->body, "400 Bad Request") << c.name;
    EXPECT_EQ(r->headers.get("Connection"), "close") << c.name;
    EXPECT_TRUE(client.atEof()) << c.name;
  }
}

TEST(HttpServer, RefusesTransferCodingsItCannotFrame) {
  struct Case {
    const char* name;
    const char* fields;
    int status;
  };
  // Codings the server cannot frame, chunked used twice, or gzip alone even with Content-Length,
  // get 400, while gzip followed by chunked gets 501. Every case closes the connection.
  const Case kCases[] = {
      {"gzip", "Transfer-Encoding: gzip\r\n", 400},
      {"chunked, chunked", "Transfer-Encoding: chunked, chunked\r\n", 400},
      {"chunked in two fields", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
       400},
      {"gzip with Content-Length", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", 400},
      {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n", 501},
  };
  bool called = false;
  TestServer server([&](Request&, ResponseWriter&) { called = true; });
  for (const Case& c : kCases) {
    Client client(server.port());
    // The pipelined GET /smuggled must never be taken as a request: the connection closes after
    // the refusal and the handler never runs.
    ASSERT_TRUE(client.send(fmt::format("POST / HTTP/1.1\r\nHost: t\r\n{}\r\n", c.fields) +
                            get("/smuggled")))
        << c.name;
    auto r = client.read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->headers.get("Connection"), "close") << c.name;
    EXPECT_TRUE(client.atEof()) << c.name;
  }
  EXPECT_FALSE(called);
}

TEST(HttpServer, OpenReportsBindFailures) {
  HttpServer first;
  auto port = first.open("127.0.0.1", 0);
  ASSERT_TRUE(port);
  HttpServer second;
  // Binding the port that first holds fails. The message names the address and port along with the
  // bind error text, and sysErrno keeps EADDRINUSE.
  auto again = second.open("127.0.0.1", *port);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", *port));
  EXPECT_EQ(again.error().sysErrno, EADDRINUSE);
}

}  // namespace
}  // namespace varnoke::http
