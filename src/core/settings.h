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
//   VARNOKE_CONFIG_RELOAD_SECONDS  5: how often serverconfig.json is read again (1 to 3600)
//   VARNOKE_HEAD_DEADLINE_SECONDS  30: how long a request head may take from its first byte
//                        to its end before the connection gets 408 and closes (1 to 3600)
#pragma once

#include <chrono>
#include <optional>
#include <string>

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
  // How often the configuration file is merged again (config.h).
  std::chrono::seconds configReloadInterval{5};
  // A request head must arrive whole within this of its first byte (http/server.h), so slow
  // heads cannot hold connection slots for ever.
  std::chrono::seconds headDeadline{30};
};

// The process-wide settings; read from the environment on first use.
const Settings& settings();

}  // namespace varnoke
