#include "panel/check_auth.h"

#include "core/log.h"
#include "http/peer_credentials.h"
#include "panel/sessions.h"

namespace varnoke::panel {

std::optional<std::string> trustedHeaderUser(const http::Request& request) {
  const std::string* user = request.headers.find("X-Varnoke-User");
  if (user == nullptr || user->empty()) return std::nullopt;
  const TrustedProxyPolicy& policy = trustedProxyPolicy();
  if (policy.anyLoopbackPeer) {
    if (request.peer.starts_with("127.0.0.1") || request.peer.starts_with("[::1]")) return *user;
    return std::nullopt;
  }
  http::PeerCredentials* peer = request.peerCredentials;
  const std::optional<uid_t> uid = peer ? peer->uid() : std::nullopt;
  if (uid && isTrustedProxyUid(policy, *uid)) return *user;
  if (peer && peer->firstUntrustedHeader()) {
    logf("[LOGIN] Ignored X-Varnoke-User from {} (uid {}): not a trusted proxy account",
         request.peer, uid ? std::to_string(*uid) : std::string("unknown"));
  }
  return std::nullopt;
}

Identity checkAuth(const http::Request& request) {
  if (auto user = trustedHeaderUser(request)) return Identity{*user, "", true};
  SessionValues session = getSession(request);
  if (session.authenticated.value_or(false) && session.user && !session.user->empty())
    return Identity{*session.user, session.bucket.value_or(""), true};
  return {};
}

}  // namespace varnoke::panel
