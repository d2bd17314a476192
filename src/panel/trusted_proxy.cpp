/*
 * Builds the policy for which socket owners may vouch for the proxy's user header, and checks a
 * uid against it. loadTrustedProxyPolicy reads /etc/login.defs and looks up the nobody account. It
 * then hands both, with the setting, to trustedProxyPolicyFrom, which turns the setting into
 * either the any flag or an explicit list of uids.
 */
#include "panel/trusted_proxy.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include <pwd.h>

#include "http/headers.h"

namespace varnoke::panel {
namespace {

std::optional<uid_t> parseUid(std::string_view text) {
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      value >= static_cast<unsigned long>(static_cast<uid_t>(-1))) {
    return std::nullopt;
  }
  return static_cast<uid_t>(value);
}

std::optional<uid_t> uidOfAccount(const char* name) {
  passwd entry{};
  passwd* found = nullptr;
  // The entry must fit a fixed 4096-byte buffer; any lookup error is treated as no account.
  char buf[4096];
  if (::getpwnam_r(name, &entry, buf, sizeof buf, &found) != 0 || found == nullptr)
    return std::nullopt;
  return found->pw_uid;
}

}  // namespace

Result<TrustedProxyPolicy> trustedProxyPolicyFrom(std::optional<std::string_view> setting,
                                                  uid_t uidMin, std::optional<uid_t> nobodyUid) {
  TrustedProxyPolicy policy;
  policy.uidMin = uidMin;
  policy.nobodyUid = nobodyUid;
  if (!setting || http::trimWhiteSpace(*setting).empty()) return policy;
  std::string_view text = http::trimWhiteSpace(*setting);
  if (text == "any") {
    policy.anyLoopbackPeer = true;
    return policy;
  }
  while (true) {
    const size_t comma = text.find(',');
    // Each comma-separated piece is trimmed, and an empty piece, as in "0,,33" or after a trailing
    // comma, fails the whole setting.
    auto uid = parseUid(http::trimWhiteSpace(text.substr(0, comma)));
    if (!uid) {
      return fail(
          "VARNOKE_TRUSTED_PROXY_UIDS: expected \"any\" or uids separated by commas, got \"" +
          std::string(*setting) + "\"");
    }
    policy.uids.push_back(*uid);
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return policy;
}

uid_t uidMinFromLoginDefs(std::string_view loginDefs) {
  std::istringstream lines{std::string(loginDefs)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, value;
    // Only a line whose first two words are UID_MIN and a value counts; a bad value moves the
    // search on to the next such line.
    if (!(words >> key >> value) || key != "UID_MIN") continue;
    if (auto uid = parseUid(value)) return *uid;
  }
  return 1000;
}

bool isTrustedProxyUid(const TrustedProxyPolicy& policy, uid_t uid) {
  if (!policy.uids.empty())
    return std::find(policy.uids.begin(), policy.uids.end(), uid) != policy.uids.end();
  // Default rule: a uid below UID_MIN or equal to nobody's uid passes, so with UID_MIN 1000 root
  // (0) passes and 1000 does not.
  return uid < policy.uidMin || (policy.nobodyUid && uid == *policy.nobodyUid);
}

Result<TrustedProxyPolicy> loadTrustedProxyPolicy(const std::optional<std::string>& setting) {
  std::ifstream file("/etc/login.defs");
  std::stringstream text;
  text << file.rdbuf();
  return trustedProxyPolicyFrom(setting ? std::optional<std::string_view>(*setting) : std::nullopt,
                                uidMinFromLoginDefs(text.str()), uidOfAccount("nobody"));
}

}  // namespace varnoke::panel
