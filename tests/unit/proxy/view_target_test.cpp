/*
 * Tests the helpers that turn a view request into a name, a content type and an optional thumbnail
 * width, each through a table of inputs and expected results.
 */
#include "proxy/view_target.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace varnoke::proxy {
namespace {

// Only the last extension of the last path piece is dropped ("acme.tar.gz" gives "acme.tar"); a
// dot in a folder does not count, and these paths with no slash after the first piece give
// nullopt.
TEST(ViewNameOf, LastPieceWithoutItsExtension) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  } cases[] = {
      {"/view/acme.jpg", "acme"},
      {"/view/acme.jpg.jpg", "acme.jpg"},
      {"/view/my.photos.png", "my.photos"},
      {"/download/acme.tar.gz", "acme.tar"},
      {"/view/acme", "acme"},
      {"/view/.x", ""},
      {"/view/", ""},
      {"/view/img/acme.jpg", "acme"},
      {"/view/a.b/c", "c"},
      {"/view/photos/", ""},
      {"/view", std::nullopt},
      {"view/acme", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto name = viewNameOf(c.path);
    ASSERT_EQ(name.has_value(), c.name.has_value()) << c.path;
    if (name) {
      EXPECT_EQ(*name, *c.name) << c.path;
    }
  }
}

// The extension is matched without regard to case and only the final one counts, so
// "notes.txt.html" is HTML.
TEST(LocalContentType, ByTheKeysExtensionElseOctetStream) {
  EXPECT_EQ(localContentType("a/b.png"), "image/png");
  EXPECT_EQ(localContentType("a/B.JPG"), "image/jpeg");
  EXPECT_EQ(localContentType("notes.txt.html"), "text/html; charset=utf-8");
  EXPECT_EQ(localContentType("a.dir/noext"), "application/octet-stream");
  EXPECT_EQ(localContentType("x.unknownext"), "application/octet-stream");
}

// A reported type is kept as given unless it is empty or one of the two lowercase octet-stream
// forms, so the mixed-case one stays. Next comes the key's extension, then an "img" or "doc" path
// piece, the first found winning; "imgs" is no hint.
TEST(RemoteContentType, ReportedTypeThenExtensionThenPathHints) {
  struct Case {
    std::string reported, key, path, type;
  } cases[] = {
      {"text/plain", "a/b.png", "/view/acme.jpg", "text/plain"},
      {"binary/octet-stream", "a/b.png", "/view/acme.jpg", "image/png"},
      {"application/octet-stream", "a/b.pdf", "/view/acme.jpg", "application/pdf"},
      {"", "a/b.gif", "/view/acme.jpg", "image/gif"},
      {"", "a/b", "/view/img/acme.jpg", "image/jpeg"},
      {"", "a/b", "/view/doc/acme.jpg", "application/pdf"},
      {"", "a/b", "/view/img/doc/acme.jpg", "image/jpeg"},
      {"binary/octet-stream", "a/b", "/view/acme.jpg", ""},
      {"", "a/b", "/view/imgs/acme.jpg", ""},
      // A hint only where the extension gives nothing.
      {"", "a/b.txt", "/view/img/acme.jpg", "text/plain; charset=utf-8"},
      {"Application/Octet-Stream", "a/b.png", "/view/acme.jpg", "Application/Octet-Stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remoteContentType(c.reported, c.key, c.path), c.type)
        << c.reported << " " << c.key << " " << c.path;
  }
}

// In these cases the width must be a plain number from 1 to 3999 (a leading "+" is allowed) and
// the type must begin with lowercase "image/".
TEST(ThumbnailWidthFor, ImageTypesAndValidWidthsOnly) {
  struct Case {
    std::string type, w;
    std::optional<int> width;
  } cases[] = {
      {"image/png", "200", 200},     {"image/jpeg", "+1", 1},       {"image/svg+xml", "3999", 3999},
      {"image/png", "", std::nullopt}, {"image/png", "0", std::nullopt},
      {"image/png", "4000", std::nullopt}, {"image/png", "abc", std::nullopt},
      {"image/png", "12px", std::nullopt}, {"Image/png", "200", std::nullopt},
      {"application/pdf", "200", std::nullopt}, {"", "200", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(thumbnailWidthFor(c.type, c.w), c.width) << c.type << c.w;
}

}  // namespace
}  // namespace varnoke::proxy
