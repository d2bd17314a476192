// Which local accounts may speak for the hosting panel's front proxy. The proxy marks the
// requests of its logged-in users with X-Varnoke-User; any process on the machine can send
// that header over loopback, so it is honoured only from sockets owned by a trusted account:
// by default the system accounts (uid below UID_MIN of /etc/login.defs), root among them,
// and nobody; the setting VARNOKE_TRUSTED_PROXY_UIDS replaces that with a list of uids, or
// with "any" for every loopback peer whatever its owner.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/error.h"

namespace varnoke::panel {

struct TrustedProxyPolicy {
  // "any": trust every peer whose address is 127.0.0.1 or [::1], owner unknown.
  bool anyLoopbackPeer = false;
  // The uids named by the setting; when empty (and not "any") the default rule holds.
  std::vector<uid_t> uids;
  uid_t uidMin = 1000;
  std::optional<uid_t> nobodyUid;
};

// The policy from the setting's text (nothing: the default rule). The text is "any" or uids
// separated by commas (blanks allowed). Fails, naming the setting, on anything else.
Result<TrustedProxyPolicy> trustedProxyPolicyFrom(std::optional<std::string_view> setting,
                                                  uid_t uidMin, std::optional<uid_t> nobodyUid);

// UID_MIN of a login.defs text; 1000 when it is not there or not a number.
uid_t uidMinFromLoginDefs(std::string_view loginDefs);

// Whether a peer socket owned by `uid` may set the user header (not for "any", which does
// not look at owners).
bool isTrustedProxyUid(const TrustedProxyPolicy& policy, uid_t uid);

// The policy of this machine: the setting, /etc/login.defs and the nobody account.
Result<TrustedProxyPolicy> loadTrustedProxyPolicy(const std::optional<std::string>& setting);

}  // namespace varnoke::panel
