#include "panel/sso_landing.h"

#include <string>

#include <gtest/gtest.h>

#include "http/reply_forms.h"

namespace varnoke::panel {
namespace {

TEST(SsoLanding, TheBucketIsOneEncodedSegmentThatStaysOnThisHost) {
  struct Case {
    const char* bucket;
    const char* location;  // the Location header the redirect carries
  };
  const Case kCases[] = {
      {"", "/"},
      {"photos", "/photos"},
      {"my.photos-2024_x~", "/my.photos-2024_x~"},
      {"//evil.test/x", "/%2F%2Fevil.test%2Fx"},
      {"\\\\evil.test", "/%5C%5Cevil.test"},
      {"./\\host", "/.%2F%5Chost"},
      {"/\\host", "/%2F%5Chost"},
      {"https://evil.test", "/https%3A%2F%2Fevil.test"},
      {"a b?c#d&e", "/a%20b%3Fc%23d%26e"},
      {"%2F%2Fevil", "/%252F%252Fevil"},
      {"\r\nSet-Cookie: x", "/%0D%0ASet-Cookie%3A%20x"},
      {"名前", "/%E5%90%8D%E5%89%8D"},
      {".", "/"},  // a dot segment goes when the path is cleaned: still this host
      {"..", "/"},
  };
  for (const Case& c : kCases) {
    const std::string path = ssoLandingPath(c.bucket);
    EXPECT_EQ(http::redirectLocation("/sso-login", path), c.location) << c.bucket;
  }
}

}  // namespace
}  // namespace varnoke::panel
