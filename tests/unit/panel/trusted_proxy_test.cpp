/*
 * Tests how the trusted-proxy setting becomes a policy of trusted peer uids, and how the first
 * ordinary uid is read from login.defs text.
 */
#include "panel/trusted_proxy.h"

#include <gtest/gtest.h>

namespace varnoke::panel {
namespace {

TEST(TrustedProxy, SettingChoosesTheRule) {
  struct Case {
    const char* name;
    std::optional<std::string_view> setting;
    std::vector<std::pair<uid_t, bool>> trusted;  // uid, expected
    bool any = false;
  };
  const Case kCases[] = {
      {"default: system accounts and nobody",
       std::nullopt,
       {{0, true}, {33, true}, {999, true}, {1000, false}, {1001, false}, {65534, true}}},
      {"blank is the default", "  ", {{0, true}, {1000, false}}},
      {"list replaces the default",
       "1000, 4242",
       {{0, false}, {1000, true}, {4242, true}, {65534, false}}},
      {"one uid", "0", {{0, true}, {1, false}}},
      {"any", " any ", {}, true},
  };
  for (const Case& c : kCases) {
    // With 1000 passed as the first ordinary uid and 65534 as nobody, the default trusts 0, 33,
    // 999 and 65534 but not 1000 or 1001, and a list drops those defaults entirely.
    auto policy = trustedProxyPolicyFrom(c.setting, 1000, 65534);
    ASSERT_TRUE(policy) << c.name;
    EXPECT_EQ(policy->anyLoopbackPeer, c.any) << c.name;
    for (auto [uid, expected] : c.trusted)
      EXPECT_EQ(isTrustedProxyUid(*policy, uid), expected) << c.name << " uid " << uid;
  }
  // A capitalised or different word, an empty list item, a stray letter, a sign, another separator
  // and even the 32-bit maximum are all refused.
  for (const char* bad : {"all", "1,,2", "12a", "-1", "1;2", "ANY", "4294967295"}) {
    auto policy = trustedProxyPolicyFrom(bad, 1000, 65534);
    ASSERT_FALSE(policy) << bad;
    EXPECT_NE(policy.error().message.find("VARNOKE_TRUSTED_PROXY_UIDS"), std::string::npos);
  }
}

TEST(TrustedProxy, UidMinComesFromLoginDefs) {
  // Empty text, a commented line, longer or prefixed key names and a non-numeric value all fall
  // back to 1000; tabs and spaces both separate key from value.
  EXPECT_EQ(uidMinFromLoginDefs(""), 1000u);
  EXPECT_EQ(uidMinFromLoginDefs("# UID_MIN 10\nUID_MIN\t\t 2000\nUID_MAX 60000\n"), 2000u);
  EXPECT_EQ(uidMinFromLoginDefs("UID_MIN_X 5\nSYS_UID_MIN 100\n"), 1000u);
  EXPECT_EQ(uidMinFromLoginDefs("UID_MIN lots\n"), 1000u);
}

}  // namespace
}  // namespace varnoke::panel
