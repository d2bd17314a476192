/*
 * Exercises serveContent over a real file descriptor. For each case, serve writes the data to an
 * unlinked temporary file, fills a Request with the case's headers, presets reply headers on a
 * recording writer, and hands serveContent a Content made of the descriptor, size, file name and
 * optional modification time. The tests then read back the status, body and headers the writer
 * recorded. The paths covered are whole replies, single and multiple ranges, conditional requests,
 * an error callback supplied by the caller, and stopping after a failed body write.
 */
#include "http/serve_content.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/c_handles.h"
#include "support/recording_response_writer.h"

namespace varnoke::http {
namespace {

using RecordingWriter = testing::RecordingResponseWriter;

// Owns a temporary file with no name: the path is unlinked right after creation, so the data lives
// only as long as fd_.
class TempFile {
 public:
  explicit TempFile(const std::string& data) {
    char path[] = "/tmp/serve_content_testXXXXXX";
    // mkstemp replaces the XXXXXX in path in place, so the unlink that follows removes the file
    // that was actually created.
    fd_ = UniqueFd(::mkstemp(path));
    ::unlink(path);
    // A short write is reported as a test failure instead of going on to serve truncated data.
    EXPECT_EQ(::write(fd_.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// kAtMtime is the header form of kMtime, the Last-Modified value expected when kMtime is served;
// kLater is one second after it.
constexpr std::time_t kMtime = 784887151;
constexpr const char* kAtMtime = "Tue, 15 Nov 1994 08:12:31 GMT";
constexpr const char* kLater = "Tue, 15 Nov 1994 08:12:32 GMT";
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";
// As an expected value, kAbsent means the header must be missing, which is not the same as an
// empty value: the "caller's empty type kept" case expects an empty Content-Type to survive.
constexpr const char* kAbsent = nullptr;

using HeaderList = std::vector<std::pair<const char*, const char*>>;

// file stays alive until serve returns, so the descriptor remains open for the whole serveContent
// call. Request headers go in with add, while preset reply headers go in with set.
void serve(RecordingWriter& w, const std::string& method, const HeaderList& requestHeaders,
           const HeaderList& preset, const std::string& name, const std::string& data,
           std::optional<std::time_t> modTime) {
  TempFile file(data);
  Request request;
  request.method = method;
  for (const auto& [k, v] : requestHeaders) request.headers.add(k, v);
  for (const auto& [k, v] : preset) w.headers().set(k, v);
  serveContent(request, w, Content{file.fd(), data.size(), name, modTime});
}

TEST(ServeContent, Replies) {
  struct Case {
    const char* name;
    const char* method;
    HeaderList requestHeaders;
    int status;
    std::string body;
    HeaderList expectHeaders;  // kAbsent: the header must not be there
    // By default every case starts with the reply's ETag set to "abc", the tag that If-Match,
    // If-None-Match and If-Range are compared with. Cases that pass {} run without any ETag.
    HeaderList preset = {{"ETag", "\"abc\""}};
    std::string fileName = "letters.txt";
    std::string data = kAlphabet;
    std::optional<std::time_t> modTime = kMtime;
  };
  const Case kCases[] = {
      {"whole content",
       "GET",
       {},
       200,
       kAlphabet,
       {{"Content-Length", "26"},
        {"Content-Type", "text/plain; charset=utf-8"},
        {"Accept-Ranges", "bytes"},
        {"Last-Modified", kAtMtime},
        {"ETag", "\"abc\""},
        {"Content-Range", kAbsent}}},
      {"epoch time has no last-modified",
       "GET",
       {},
       200,
       kAlphabet,
       {{"Last-Modified", kAbsent}},
       {},
       "letters.txt",
       kAlphabet,
       0},
      {"unknown time has no last-modified",
       "GET",
       {},
       200,
       kAlphabet,
       {{"Last-Modified", kAbsent}},
       {},
       "letters.txt",
       kAlphabet,
       std::nullopt},
      {"type sniffed without extension",
       "GET",
       {},
       200,
       "<html><p>hi</p>",
       {{"Content-Type", "text/html; charset=utf-8"}},
       {},
       "page",
       "<html><p>hi</p>"},
      {"binary sniffed",
       "GET",
       {},
       200,
       std::string("\x01\x02", 2),
       {{"Content-Type", "application/octet-stream"}},
       {},
       "blob",
       std::string("\x01\x02", 2)},
      {"caller's empty type kept",
       "GET",
       {},
       200,
       kAlphabet,
       {{"Content-Type", ""}},
       {{"Content-Type", ""}}},
      {"single range",
       "GET",
       {{"Range", "bytes=2-5"}},
       206,
       "cdef",
       {{"Content-Range", "bytes 2-5/26"},
        {"Content-Length", "4"},
        {"Content-Type", "text/plain; charset=utf-8"}}},
      {"suffix range",
       "GET",
       {{"Range", "bytes=-3"}},
       206,
       "xyz",
       {{"Content-Range", "bytes 23-25/26"}, {"Content-Length", "3"}}},
      {"open range clamped",
       "GET",
       {{"Range", "bytes=24-100"}},
       206,
       "yz",
       {{"Content-Range", "bytes 24-25/26"}}},
      {"unsatisfiable range",
       "GET",
       {{"Range", "bytes=26-"}},
       416,
       "invalid range: failed to overlap\n",
       {{"Content-Range", "bytes */26"},
        {"Content-Length", "33"},
        {"Content-Type", "text/plain; charset=utf-8"}}},
      {"range on empty content",
       "GET",
       {{"Range", "bytes=0-10"}},
       200,
       "",
       {{"Content-Length", "0"}, {"Content-Range", kAbsent}},
       {},
       "empty.txt",
       ""},
      {"garbage range ignored",
       "GET",
       {{"Range", "bytes=z-1"}},
       200,
       kAlphabet,
       {{"Content-Range", kAbsent}}},
      {"overlapping ranges served whole",
       "GET",
       {{"Range", "bytes=0-25,0-25"}},
       200,
       kAlphabet,
       {{"Content-Length", "26"}}},
      {"if-range match keeps range",
       "GET",
       {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}},
       206,
       "ab",
       {}},
      {"if-range mismatch drops range",
       "GET",
       {{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}},
       200,
       kAlphabet,
       {}},
      {"if-range date", "GET", {{"Range", "bytes=0-1"}, {"If-Range", kAtMtime}}, 206, "ab", {}},
      {"if-none-match gives 304",
       "GET",
       {{"If-None-Match", "\"abc\""}},
       304,
       "",
       {{"Content-Type", kAbsent},
        {"Content-Length", kAbsent},
        {"Last-Modified", kAbsent},
        {"ETag", "\"abc\""}}},
      {"caller's type dropped on 304",
       "GET",
       {{"If-None-Match", "*"}},
       304,
       "",
       {{"Content-Type", kAbsent}},
       {{"ETag", "\"abc\""}, {"Content-Type", "image/png"}}},
      {"if-modified-since gives 304 with date",
       "GET",
       {{"If-Modified-Since", kLater}},
       304,
       "",
       {{"Last-Modified", kAtMtime}},
       {}},
      {"if-none-match on post gives 412",
       "POST",
       {{"If-None-Match", "\"abc\""}},
       412,
       "",
       {{"Content-Length", "0"}}},
      {"if-match fails with 412",
       "GET",
       {{"If-Match", "\"old\""}, {"Range", "bytes=0-1"}},
       412,
       "",
       {{"Content-Length", "0"}, {"Content-Range", kAbsent}}},
      {"head whole",
       "HEAD",
       {},
       200,
       "",
       {{"Content-Length", "26"}, {"Content-Type", "text/plain; charset=utf-8"}}},
      {"head range",
       "HEAD",
       {{"Range", "bytes=0-4"}},
       206,
       "",
       {{"Content-Length", "5"}, {"Content-Range", "bytes 0-4/26"}}},
      {"head unsatisfiable",
       "HEAD",
       {{"Range", "bytes=99-"}},
       416,
       "",
       {{"Content-Range", "bytes */26"}}},
  };
  for (const Case& c : kCases) {
    RecordingWriter w;
    serve(w, c.method, c.requestHeaders, c.preset, c.fileName, c.data, c.modTime);
    EXPECT_EQ(w.status(), c.status) << c.name;
    EXPECT_EQ(w.body, c.body) << c.name;
    for (const auto& [name, value] : c.expectHeaders) {
      // The comparison is on the pointer, so only the null kAbsent marks a header that must be
      // missing.
      if (value == kAbsent) {
        EXPECT_FALSE(w.headers().has(name)) << c.name << ": " << name;
      } else {
        EXPECT_EQ(w.headers().get(name), value) << c.name << ": " << name;
      }
    }
  }
}

// The multipart body with the boundary the reply announced.
std::string expectedMultipart(const std::string& boundary, const std::string& type) {
  // The parts match bytes=0-1,20- of the alphabet: "ab", then "uvwxyz" because 20- runs to byte
  // 25. Each part carries its own Content-Range, and a Content-Type line only when a type is
  // known, so an empty type leaves the line out entirely.
  std::string typeLine = type.empty() ? "" : "Content-Type: " + type + "\r\n";
  return "--" + boundary + "\r\nContent-Range: bytes 0-1/26\r\n" + typeLine + "\r\nab\r\n--" +
         boundary + "\r\nContent-Range: bytes 20-25/26\r\n" + typeLine + "\r\nuvwxyz\r\n--" +
         boundary + "--\r\n";
}

TEST(ServeContent, MultipleRangesAsMultipart) {
  // The boundary is read back from the reply's Content-Type, because the test cannot know it in
  // advance.
  constexpr std::string_view kPrefix = "multipart/byteranges; boundary=";
  struct Case {
    const char* name;
    const char* method;
    std::string fileName;
    HeaderList preset;
    std::string partType;
  };
  const Case kCases[] = {
      {"typed parts", "GET", "letters.txt", {}, "text/plain; charset=utf-8"},
      {"untyped parts", "GET", "letters.txt", {{"Content-Type", ""}}, ""},
      {"head", "HEAD", "letters.txt", {}, "text/plain; charset=utf-8"},
  };
  // Every reply must draw a new 60-character boundary, which is checked against the previous
  // case's boundary.
  std::string lastBoundary;
  for (const Case& c : kCases) {
    RecordingWriter w;
    serve(w, c.method, {{"Range", "bytes=0-1,20-"}}, c.preset, c.fileName, kAlphabet, kMtime);
    EXPECT_EQ(w.status(), 206) << c.name;
    const std::string type = w.headers().get("Content-Type");
    ASSERT_TRUE(type.starts_with(kPrefix)) << c.name << ": " << type;
    const std::string boundary = type.substr(kPrefix.size());
    EXPECT_EQ(boundary.size(), 60u) << c.name;
    EXPECT_NE(boundary, lastBoundary) << c.name;
    lastBoundary = boundary;
    const std::string expected = expectedMultipart(boundary, c.partType);
    // Content-Length is checked against the full multipart text even for HEAD, which sends no
    // body.
    EXPECT_EQ(w.headers().get("Content-Length"), std::to_string(expected.size())) << c.name;
    EXPECT_EQ(w.body, c.method == std::string("HEAD") ? "" : expected) << c.name;
  }
}

TEST(ServeContent, CallerWritesTheFailedConditionAndRangeReplies) {
  struct Case {
    const char* name;
    HeaderList requestHeaders;
    // A nonzero errorStatus is the status the callback must receive.
    int errorStatus;  // 0: no error reply, the content is served
    const char* contentRange;
  };
  const Case cases[] = {
      {"failed if-match", {{"If-Match", "\"other\""}}, 412, kAbsent},
      {"unsatisfiable range", {{"Range", "bytes=100-200"}}, 416, "bytes */26"},
      {"matching if-none-match stays 304", {{"If-None-Match", "*"}}, 0, kAbsent},
  };
  for (const Case& c : cases) {
    TempFile file(kAlphabet);
    Request request;
    request.method = "GET";
    for (const auto& [k, v] : c.requestHeaders) request.headers.add(k, v);
    RecordingWriter w;
    w.headers().set("ETag", "\"abc\"");
    int called = 0;
    std::string rangeSeen;
    serveContent(request, w, Content{file.fd(), kAlphabet.size(), "a.txt", kMtime},
                 [&](int status) {
                   called = status;
                   rangeSeen = w.headers().get("Content-Range");
                   w.writeHead(status);
                 });
    EXPECT_EQ(called, c.errorStatus) << c.name;
    EXPECT_EQ(rangeSeen, c.contentRange ? c.contentRange : "") << c.name;
    EXPECT_EQ(w.status(), c.errorStatus == 0 ? 304 : c.errorStatus) << c.name;
    EXPECT_EQ(w.body, "") << c.name;
  }
}

TEST(ServeContent, StopsWritingWhenTheClientIsGone) {
  RecordingWriter w;
  w.budget = 1;  // the first part head goes out, its bytes fail
  serve(w, "GET", {{"Range", "bytes=0-1,4-5,8-9"}}, {}, "letters.txt", kAlphabet, kMtime);
  EXPECT_EQ(w.status(), 206);
  // Two body calls are expected: the first part's head, which fits the budget, and that part's
  // data, which fails. The later parts, 4-5 and 8-9, must not be attempted after the failure.
  EXPECT_EQ(w.bodyCalls, 2);
}

}  // namespace
}  // namespace varnoke::http
