#include "core/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/notify.h"

namespace varnoke {
namespace {

TEST(HtmlSafeJson, GoldenTexts) {
  struct Case {
    const char* name;
    nlohmann::json value;
    const char* text;
  };
  // Invalid, cut-short, surrogate and overlong sequences give one replacement per byte, so the two
  // bytes of the cut-short sequence give two. DEL (0x7f) passes through raw, while lower control
  // characters are escaped.
  const Case kCases[] = {
      {"null", nullptr, "null"},
      {"members sorted, compact",
       {{"b", 1}, {"a", {true, nullptr, "x"}}},
       R"({"a":[true,null,"x"],"b":1})"},
      {"html characters", "<b>Tom & Jerry</b>", R"("\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"invalid byte",
       "a\xff"
       "b",
       R"("a\ufffdb")"},
      {"cut-short sequence, one mark per byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"surrogate encoded in UTF-8", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"valid multibyte kept", "é€😀\uFFFD", "\"é€😀\uFFFD\""},
      {"control characters", "\x01\n\t\r\b\f\"\\\x7f",
       R"("\u0001\n\t\r\b\f\"\\)"
       "\x7f\""},
      {"key escaped too", {{"<k>", "v"}}, R"({"\u003ck\u003e":"v"})"},
      {"integers", {-3, 18446744073709551615u}, "[-3,18446744073709551615]"},
      {"floats",
       {1.5, 100.0, 1e21, 1e-7, 0.000001, 123456789.25},
       "[1.5,100,1e+21,1e-7,0.000001,123456789.25]"},
      {"empty containers",
       {{"a", nlohmann::json::array()}, {"o", nlohmann::json::object()}},
       R"({"a":[],"o":{}})"},
  };
  for (const Case& c : kCases) EXPECT_EQ(htmlSafeJson(c.value), c.text) << c.name;
}

TEST(NotificationJson, MembersInOrderWithoutNewline) {
  // Members come out sorted as message, notify_type, username, with the same escaping applied to
  // the message and no trailing newline.
  EXPECT_EQ(notificationJson("alice", "🔐 Login to <b>photos</b>\u2028ok \xff", "login_s3"),
            "{\"message\":\"🔐 Login to \\u003cb\\u003ephotos\\u003c/b\\u003e\\u2028ok "
            "\\ufffd\",\"notify_type\":\"login_s3\",\"username\":\"alice\"}");
}

}  // namespace
}  // namespace varnoke
