// The reply writer over a socket pair: what a handler's calls put on the wire, byte for byte,
// and whether the connection may carry another request afterwards.
#include "http/socket_response_writer.h"

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/c_handles.h"
#include "http/server_reply.h"

namespace varnoke::http {
namespace {

// Lets each test set what the writer learns about the request body: refused is the status the body
// was refused with (0 for none), and readable is what reusable() reports back.
struct FakeBody final : RequestBodyState {
  int refused = 0;
  bool readable = true;
  int refusal() const override { return refused; }
  bool reusable() const override { return readable; }
};

// A socket pair whose far end is read to its end on a thread, so no write waits for room.
class Wire {
 public:
  Wire() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near_.reset(fds[0]);
    far_.reset(fds[1]);
    // The thread appends into received_ with no lock, so received_ is only read after join. Its
    // loop ends when read returns 0, which happens once the near end is shut, or when read fails.
    reader_ = std::thread([this] {
      char chunk[65536];
      for (ssize_t n; (n = ::read(far_.get(), chunk, sizeof chunk)) > 0;)
        received_.append(chunk, static_cast<size_t>(n));
    });
  }
  // A joinable std::thread destroyed without a join terminates the program, so a test that never
  // calls received() still gets its reader joined here.
  ~Wire() {
    if (reader_.joinable()) received();
  }
  int fd() const { return near_.get(); }
  // Everything written, once the writing side is shut.
  const std::string& received() {
    ::shutdown(near_.get(), SHUT_WR);
    // The shutdown hands the reader end-of-file, so this join returns. received() may run only
    // once per Wire, which is why the destructor checks joinable first.
    reader_.join();
    return received_;
  }

 private:
  // near_ is the end the writer writes to; far_ is the end the reader thread drains.
  UniqueFd near_;
  UniqueFd far_;
  std::thread reader_;
  std::string received_;
};

// A file of `text` in memory.
UniqueFd memFile(std::string_view text) {
  // A memory-backed file gives sendFile a real descriptor without touching the disk.
  UniqueFd fd(::memfd_create("reply", MFD_CLOEXEC));
  EXPECT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return fd;
}

// Ten bytes, so the offsets in the file cases are easy to trace: offset 2 with length 3 is "cde",
// and a promise of 20 runs out after 10.
constexpr std::string_view kFile = "abcdefghij";

TEST(SocketResponseWriter, PutsTheReplyOnTheWire) {
  // The defaults describe an HTTP/1.1 GET that asks for keep-alive and whose request body was
  // fully read. The cases below fill the fields by position.
  struct Case {
    const char* name;
    std::function<void(ResponseWriter&, int file)> handler;
    std::string wire;  // after "HTTP/1.1 "
    bool reusable;
    bool isHead = false;
    bool http11 = true;
    bool keepAlive = true;
    bool bodyReusable = true;
  };
  // Positional order is name, handler, wire, reusable, isHead, http11, keepAlive, bodyReusable.
  // For example, "false, false, false" means not reusable, not HEAD, and HTTP/1.0, with keepAlive
  // left true.
  const Case kCases[] = {
      {"a body that fits the buffer gets its length",
       [](ResponseWriter& w, int) { w.write("hello"); },
       "200 OK\r\nDate: D\r\nContent-Length: 5\r\n\r\nhello", true},
      {"no body at all", [](ResponseWriter&, int) {},
       "200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n", true},
      {"a flush before the end makes it chunked",
       [](ResponseWriter& w, int) {
         w.headers().set("Content-Type", "text/plain");
         w.writeHead(201);
         w.write("ab");
         // The head must leave before the total length is known, so the body is framed as chunks:
         // "2\r\nab\r\n" and so on.
         w.flush();
         w.write("cd");
       },
       "201 Created\r\nDate: D\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n",
       true},
      {"HTTP/1.0 without a length runs until close",
       [](ResponseWriter& w, int) {
         w.write("ab");
         // HTTP/1.0 has no chunking, so after a flush the body is sent raw and the end of the body
         // is marked by closing the connection.
         w.flush();
         w.write("cd");
       },
       "200 OK\r\nDate: D\r\nConnection: close\r\n\r\nabcd", false, false, false},
      {"HTTP/1.0 keep-alive with a length says so", [](ResponseWriter& w, int) { w.write("ab"); },
       "200 OK\r\nDate: D\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nab", true, false,
       false},
      {"HEAD reports what a GET would send",
       [](ResponseWriter& w, int) { EXPECT_TRUE(w.write("hello")); },
       "200 OK\r\nDate: D\r\nContent-Length: 5\r\n\r\n", true, true},
      {"204 drops the body",
       [](ResponseWriter& w, int) {
         w.writeHead(204);
         // The write still reports success even though a 204 carries no body bytes.
         EXPECT_TRUE(w.write("x"));
       },
       "204 No Content\r\nDate: D\r\n\r\n", true},
      {"bytes beyond the declared length are refused",
       [](ResponseWriter& w, int) {
         w.headers().set("Content-Length", "3");
         // Only the first three of the six bytes go out, and the write returns false.
         EXPECT_FALSE(w.write("abcdef"));
       },
       "200 OK\r\nDate: D\r\nContent-Length: 3\r\n\r\nabc", true},
      {"a declared length not reached closes",
       [](ResponseWriter& w, int) {
         w.headers().set("Content-Length", "5");
         // Two of the five promised bytes leave the reply short, so the connection cannot carry
         // another request.
         w.write("ab");
       },
       "200 OK\r\nDate: D\r\nContent-Length: 5\r\n\r\nab", false},
      {"an unreadable Content-Length is dropped",
       [](ResponseWriter& w, int) {
         // The unparsable value is replaced by the real length, which is 2.
         w.headers().set("Content-Length", "12x");
         w.write("ab");
       },
       "200 OK\r\nDate: D\r\nContent-Length: 2\r\n\r\nab", true},
      {"values cannot split the head, bad names are dropped",
       [](ResponseWriter& w, int) {
         // CR and LF each become a space, giving "a  Injected: 1" on one header line. Names
         // containing a space or a colon are dropped.
         w.headers().set("X-A", "a\r\nInjected: 1");
         w.headers().set("Bad Name", "v");
         w.headers().set("Bad:Name", "v");
       },
       "200 OK\r\nDate: D\r\nX-A: a  Injected: 1\r\nContent-Length: 0\r\n\r\n", true},
      {"the handler's Connection: close holds",
       [](ResponseWriter& w, int) { w.headers().set("Connection", "close"); },
       "200 OK\r\nDate: D\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
      {"no keep-alive asked", [](ResponseWriter&, int) {},
       "200 OK\r\nDate: D\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, false, true,
       false},
      {"a request body left unread closes", [](ResponseWriter&, int) {},
       "200 OK\r\nDate: D\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, false, true,
       true, false},
      {"a file with a length",
       [](ResponseWriter& w, int file) {
         w.headers().set("Content-Length", "3");
         EXPECT_TRUE(w.sendFile(file, 2, 3));
       },
       "200 OK\r\nDate: D\r\nContent-Length: 3\r\n\r\ncde", true},
      {"a file without a length goes as a chunk",
       [](ResponseWriter& w, int file) {
         w.write("<");
         // The chunk sizes are hexadecimal: 1 for "<", 4 for "abcd", 1 for ">".
         EXPECT_TRUE(w.sendFile(file, 0, 4));
         w.write(">");
       },
       "200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n<\r\n4\r\nabcd\r\n"
       "1\r\n>\r\n0\r\n\r\n",
       true},
      {"a file shorter than promised breaks the reply",
       [](ResponseWriter& w, int file) {
         w.headers().set("Content-Length", "20");
         // Only ten bytes exist, so ten are sent, sendFile returns false, and the reply ends
         // short.
         EXPECT_FALSE(w.sendFile(file, 0, 20));
       },
       "200 OK\r\nDate: D\r\nContent-Length: 20\r\n\r\nabcdefghij", false},
  };
  // Every case gets a fresh socket, file and body, so no state carries from one case into the
  // next.
  for (const Case& c : kCases) {
    Wire wire;
    UniqueFd file = memFile(kFile);
    FakeBody body;
    body.readable = c.bodyReusable;
    SocketResponseWriter writer(wire.fd(), c.isHead, c.http11, c.keepAlive, body);
    // A fixed Date value keeps the expected head byte-exact.
    writer.headers().set("Date", "D");
    c.handler(writer, file.get());
    writer.finish();
    // The status line reads "HTTP/1.1" even in the cases where the request was HTTP/1.0.
    EXPECT_EQ(wire.received(), "HTTP/1.1 " + c.wire) << c.name;
    EXPECT_EQ(writer.reusable(), c.reusable) << c.name;
    EXPECT_TRUE(writer.bytesOnWire()) << c.name;
  }
}

TEST(SocketResponseWriter, HoldsTheHeadUntilItMustGo) {
  Wire wire;
  FakeBody body;
  SocketResponseWriter writer(wire.fd(), false, true, true, body);
  writer.headers().set("Date", "D");
  // The head is accepted and the status recorded, yet with the five body bytes it still sits in
  // the buffer, so nothing has reached the socket.
  EXPECT_TRUE(writer.writeHead(200));
  EXPECT_TRUE(writer.write("small"));
  EXPECT_TRUE(writer.headersSent());
  EXPECT_EQ(writer.status(), 200);
  EXPECT_FALSE(writer.bytesOnWire());
  // Beyond the buffer the head and the body go out as one chunk.
  const std::string big(100 * 1024, 'x');
  // 102400 + 5 = 102405 bytes, which is 0x19005. That is the size of the single chunk carrying the
  // buffered "small" and the large string together.
  EXPECT_TRUE(writer.write(big));
  EXPECT_TRUE(writer.bytesOnWire());
  writer.finish();
  EXPECT_EQ(wire.received(),
            "HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n19005\r\nsmall" + big +
                "\r\n0\r\n\r\n");
  EXPECT_TRUE(writer.reusable());
}

// A body with broken framing (400) or one that stopped moving (408) decides the reply,
// whatever the handler writes after its failed read.
TEST(SocketResponseWriter, ARefusedBodyAnswersItsStatusWhatever) {
  for (int refusal : {400, 408}) {
    Wire wire;
    FakeBody body;
    SocketResponseWriter writer(wire.fd(), false, true, true, body);
    // The refusal is set after the writer exists, so the writer must read it at writeHead time
    // rather than at construction.
    body.refused = refusal;
    writer.headers().set("Content-Length", "2");
    EXPECT_FALSE(writer.writeHead(200)) << refusal;
    EXPECT_FALSE(writer.write("ok")) << refusal;
    writer.finish();
    EXPECT_EQ(writer.status(), refusal);
    EXPECT_FALSE(writer.reusable()) << refusal;
    // The wire holds exactly the server's own reply for the refusal. Neither the handler's
    // Content-Length nor its "ok" appears.
    EXPECT_EQ(wire.received(), serverReply(refusal));
  }
}

TEST(SocketResponseWriter, AGonePeerFailsTheWrites) {
  Wire wire;
  FakeBody body;
  SocketResponseWriter writer(wire.fd(), false, true, true, body);
  (void)wire.received();  // shuts our sending side
  // With the sending side shut, flushing the buffered head fails, and every later write reports
  // failure too.
  EXPECT_FALSE(writer.flush());
  EXPECT_FALSE(writer.write("more"));
  writer.finish();
  EXPECT_FALSE(writer.reusable());
}

}  // namespace
}  // namespace varnoke::http
