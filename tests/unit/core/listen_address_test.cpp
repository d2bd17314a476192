#include <gtest/gtest.h>

#include "core/settings.h"

namespace varnoke {
namespace {

TEST(ListenAddress, ReadsHostAndPortWithIpv6InBrackets) {
  struct Case {
    const char* text;
    ListenAddress address;
  };
  const Case kCases[] = {
      {"127.0.0.1:4032", {"127.0.0.1", 4032}},
      {"0.0.0.0:8080", {"0.0.0.0", 8080}},
      {"localhost", {"localhost", 4032}},
      {"[::1]:4032", {"::1", 4032}},
      {"[::1]", {"::1", 4032}},
      {"[fe80::1%lo]:9000", {"fe80::1%lo", 9000}},
      {"[::]:80", {"::", 80}},
      {"[::1]:x", {"::1", 0}},  // a port that is no number reads as atoi reads it
      {"host:", {"host", 0}},
  };
  for (const Case& c : kCases) EXPECT_EQ(parseListenAddress(c.text), c.address) << c.text;
}

}  // namespace
}  // namespace varnoke
