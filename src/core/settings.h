// Deployment settings read once from the environment. Defaults are the fixed paths,
// address and endpoint of a production install; tests and packaging override them.
//   VARNOKE_CONFIG_DIR   /home/root/varnoke/config
//   VARNOKE_USERS_DIR    /home/root/varnoke/users
//   VARNOKE_LISTEN       127.0.0.1:4032
//   VARNOKE_NOTIFY_URL   http://127.0.0.1:4050/api/internal/notify
//   VARNOKE_SESSION_KEY  unset: the cookie key lives in <config dir>/session.key
//   VARNOKE_TRUSTED_PROXY_UIDS  unset: X-Varnoke-User is honoured from loopback peers owned
//                        by system accounts or nobody; "any", or uids separated by commas
//   VARNOKE_REMOTE_STALL_SECONDS  60: how long a remote S3 service may send nothing before a
//                        request to it is given up (tests shorten it; 1 to 3600)
//   VARNOKE_REMOTE_ALLOW_PRIVATE  unset: remote S3 accounts reach public addresses only; "1"
//                        lets them reach loopback and the local network too
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varnoke {

struct Settings {
  std::string configDir;
  std::string usersDir;
  std::string listenHost;  // "127.0.0.1"
  unsigned short listenPort = 0;
  std::string listenAddress;  // "127.0.0.1:4032", as written in the listening line
  std::string notifyUrl;
  std::optional<std::string> sessionKey;
  std::optional<std::string> trustedProxyUids;
  // A request to a remote S3 account fails once no byte has moved for this long, so a dead
  // remote cannot hold a request thread for ever.
  std::chrono::seconds remoteStallTimeout{60};
  // Whether remote accounts may reach loopback, private, link-local and other non-public
  // addresses (an S3 service on the local network).
  bool remoteAllowPrivate = false;
};

// The process-wide settings; read from the environment on first use.
const Settings& settings();

inline constexpr unsigned short kDefaultListenPort = 4032;

struct ListenAddress {
  std::string host;  // as the listener opens it: an IPv6 address without its brackets
  unsigned short port = kDefaultListenPort;

  bool operator==(const ListenAddress&) const = default;
};

// VARNOKE_LISTEN read as "host:port" or "[ipv6]:port"; without a port, kDefaultListenPort.
// The port is read as atoi reads it (text that is no number gives 0).
ListenAddress parseListenAddress(std::string_view text);

}  // namespace varnoke
