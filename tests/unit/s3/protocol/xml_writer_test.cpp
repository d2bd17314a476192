/*
 * Checks appendXmlEscaped's escaping of markup, whitespace controls and malformed UTF-8, and
 * XmlWriter's element output. XmlWriter is tested two ways: appending to a caller-owned string, or
 * handing buffered chunks to a callback that returns Status. Pending output goes out on flush or
 * in the destructor, and once the sink reports an error it is not called again.
 */
#include "s3/protocol/xml_writer.h"

#include <vector>

#include <gtest/gtest.h>

namespace varnoke::s3 {
namespace {

// appendXmlEscaped appends to its first argument, so each case starts from a fresh empty string.
std::string escaped(std::string_view text) {
  std::string out;
  appendXmlEscaped(out, text);
  return out;
}

TEST(AppendXmlEscaped, EscapesLikeS3Clients) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // kFFFD is what each rejected byte becomes; the cases expect one replacement per byte of a bad
  // sequence rather than one per sequence, so the three-byte surrogate yields three.
  const std::string kFFFD = "\xEF\xBF\xBD";
  const Case kCases[] = {
      {"plain", "photos/a b.jpg", "photos/a b.jpg"},
      {"markup", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&#34;e&#39;f"},
      {"tab, newline, return", "a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {"other control characters", std::string("a\0b\x01\x1f", 5),
       "a" + kFFFD + "b" + kFFFD + kFFFD},
      {"delete stays", "a\x7f", "a\x7f"},
      {"valid multibyte", "caf\xC3\xA9 \xE2\x98\x81 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x98\x81 \xF0\x9F\x98\x80"},
      {"replacement char stays", kFFFD, kFFFD},
      {"stray continuation byte", "a\x80z", "a" + kFFFD + "z"},
      {"truncated sequence: one per byte", "\xE2\x98z", kFFFD + kFFFD + "z"},
      {"overlong slash", "\xC0\xAF", kFFFD + kFFFD},
      {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"U+FFFE is not an XML character", "\xEF\xBF\xBE", kFFFD},
      {"sequence cut at the end", "ok\xF0\x9F", "ok" + kFFFD + kFFFD},
  };
  for (const Case& c : kCases) EXPECT_EQ(escaped(c.input), c.expected) << c.name;
}

TEST(XmlWriter, WritesElementsWithoutIndentation) {
  std::string out;
  {
    XmlWriter w(out);
    w.declaration();
    w.start("Root", kS3Namespace);
    w.element("Empty", "");
    w.start("Inner");
    w.text("x<y");
    w.endAll();
    EXPECT_EQ(w.depth(), 0u);
  }
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Root xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Empty></Empty>"
            "<Inner>x&lt;y</Inner></Root>");
}

TEST(XmlWriter, StreamsThroughSinkInChunks) {
  std::vector<std::string> chunks;
  {
    // With a 64-byte buffer limit, every chunk is expected to stay under 64 + 32 bytes, so the
    // sink must be called many times across the 100 elements.
    XmlWriter w(
        [&](std::string_view chunk) -> Status {
          chunks.emplace_back(chunk);
          return {};
        },
        64);
    w.start("List");
    for (int i = 0; i < 100; ++i) w.element("Key", "k");
    w.end();
    // This is checked inside the scope, before the destructor runs, so the chunks counted here
    // were sent while writing, not at teardown.
    EXPECT_GT(chunks.size(), 5u) << "output must go out while it is written";
  }  // the destructor sends the rest
  std::string all;
  for (const std::string& chunk : chunks) {
    EXPECT_LT(chunk.size(), 64u + 32u);
    all += chunk;
  }
  std::string expected = "<List>";
  for (int i = 0; i < 100; ++i) expected += "<Key>k</Key>";
  expected += "</List>";
  EXPECT_EQ(all, expected);
}

TEST(XmlWriter, StopsAtFirstSinkFailure) {
  int calls = 0;
  // With a 16-byte limit, the first element already fills the buffer and the sink fails at once;
  // later writes and the flush must not call it again, and flush returns that first error.
  XmlWriter w(
      [&](std::string_view) -> Status {
        ++calls;
        return fail("connection reset");
      },
      16);
  w.start("List");
  for (int i = 0; i < 50; ++i) w.element("Key", "value");
  w.end();
  Status st = w.flush();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "connection reset");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace varnoke::s3
