/*
 * Tests how an object key yields a download file name, and how that name becomes an attachment
 * Content-Disposition header. Quote and backslash are escaped and control bytes dropped; a name
 * with non-ASCII bytes also gets a percent-encoded UTF-8 filename* parameter.
 */
#include "proxy/content_disposition.h"

#include <string>

#include <gtest/gtest.h>

namespace varnoke::proxy {
namespace {

// Only one trailing slash is dropped, so "a//" and "/" give an empty name, while ".." passes
// through unchanged.
TEST(KeyFileName, TakesTheLastElementIgnoringATrailingSlash) {
  struct Case {
    std::string key, name;
  } cases[] = {
      {"a/b/c.txt", "c.txt"}, {"c.txt", "c.txt"}, {"a/b/", "b"},   {"b/", "b"},
      {"/", ""},              {"a//", ""},        {"/abs", "abs"}, {"a/..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(keyFileName(c.key), c.name) << c.key;
}

TEST(AttachmentDisposition, QuotesEscapesAndDropsControlCharacters) {
  struct Case {
    std::string name, header;
  } cases[] = {
      {"report.pdf", R"(attachment; filename="report.pdf")"},
      {"two words.txt", R"(attachment; filename="two words.txt")"},
      {"", R"(attachment; filename="")"},
      // A second parameter or header cannot be smuggled in.
      {"a.txt; filename=evil.exe", R"(attachment; filename="a.txt; filename=evil.exe")"},
      {"a\r\nSet-Cookie: x=1.txt", R"(attachment; filename="aSet-Cookie: x=1.txt")"},
      {std::string("a\0b\tc\x7f.txt", 10), R"(attachment; filename="abc.txt")"},
      {R"(say "hi".txt)", R"(attachment; filename="say \"hi\".txt")"},
      {R"(back\slash)", R"(attachment; filename="back\\slash")"},
      {R"(end\")", R"(attachment; filename="end\\\"")"},
      // Outside ASCII: one "_" per character in the plain name, the bytes in filename*.
      {"café.txt", "attachment; filename=\"caf_.txt\"; filename*=UTF-8''caf%C3%A9.txt"},
      {"日本.png", "attachment; filename=\"__.png\"; filename*=UTF-8''%E6%97%A5%E6%9C%AC.png"},
      {"é \"x\";\r\n.txt",
       "attachment; filename=\"_ \\\"x\\\";.txt\"; filename*=UTF-8''%C3%A9%20%22x%22%3B.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachmentDisposition(c.name), c.header) << c.name;
}

// Feeds every byte value from 1 to 255 in one name, so both the plain name and the filename* value
// meet each awkward character.
TEST(AttachmentDisposition, NeverHoldsAControlCharacterOrAnUnquotedSemicolon) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string header = attachmentDisposition(all);
  // This holds only if high bytes become "_" in the plain name and percent escapes in filename*.
  for (unsigned char c : header) EXPECT_FALSE(c < 0x20 || c >= 0x7f) << int(c);
  // Everything after the quoted plain name is the one extended parameter.
  const size_t ext = header.find("\"; filename*=UTF-8''");
  ASSERT_NE(ext, std::string::npos);
  // Starting three bytes past the match skips the semicolon that opens filename*, so any later
  // semicolon would be unescaped; it has to appear as %3B.
  EXPECT_EQ(header.find(';', ext + 3), std::string::npos);
}

}  // namespace
}  // namespace varnoke::proxy
