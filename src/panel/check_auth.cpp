/*
 * Decides who a panel caller is: a user name from the front proxy's header when the peer may vouch
 * for it, else the session cookie, whose bucket-bound logins are re-checked against the buckets
 * table on every call.
 */
#include "panel/check_auth.h"

#include "core/log.h"
#include "http/peer_credentials.h"
#include "panel/panel_store.h"
#include "panel/sessions.h"
#include "store/store.h"

namespace varnoke::panel {

std::optional<std::string> trustedHeaderUser(const http::Request& request) {
  const std::string* user = request.headers.find("X-Varnoke-User");
  if (user == nullptr || user->empty()) return std::nullopt;
  const TrustedProxyPolicy& policy = trustedProxyPolicy();
  if (policy.anyLoopbackPeer) {
    // Under the "any" policy only the peer address text matters; other peers are refused without a
    // log line.
    if (request.peer.starts_with("127.0.0.1") || request.peer.starts_with("[::1]")) return *user;
    return std::nullopt;
  }
  http::PeerCredentials* peer = request.peerCredentials;
  // A request without peer credentials has no uid, so its header is never honoured.
  const std::optional<uid_t> uid = peer ? peer->uid() : std::nullopt;
  if (uid && isTrustedProxyUid(policy, *uid)) return *user;
  if (peer && peer->firstUntrustedHeader()) {
    logf("[LOGIN] Ignored X-Varnoke-User from {} (uid {}): not a trusted proxy account",
         request.peer, uid ? std::to_string(*uid) : std::string("unknown"));
  }
  return std::nullopt;
}

bool isBucketLoginCurrent(std::string_view user, std::string_view bucket,
                          std::string_view accessKey) {
  if (accessKey.empty()) return false;
  auto found = panelStore().buckets().hasKey(bucket, user, accessKey);
  // A failed read counts as a login no longer current.
  return found && *found;
}

Identity checkAuth(const http::Request& request) {
  if (auto user = trustedHeaderUser(request)) return Identity{*user, "", true};
  SessionValues session = getSession(request);
  if (!session.authenticated.value_or(false) || !session.user || session.user->empty()) return {};
  const std::string bucket = session.bucket.value_or("");
  // Only bucket-bound sessions are re-checked, so new keys for the bucket end such logins at once.
  if (!bucket.empty() &&
      !isBucketLoginCurrent(*session.user, bucket, session.accessKey.value_or(""))) {
    return {};
  }
  return Identity{*session.user, bucket, true};
}

}  // namespace varnoke::panel
