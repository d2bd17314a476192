// Deployment settings read once from the environment. Defaults are the fixed paths,
// address and endpoint of a production install; tests and packaging override them.
//   VARNOKE_CONFIG_DIR   /home/root/varnoke/config
//   VARNOKE_USERS_DIR    /home/root/varnoke/users
//   VARNOKE_LISTEN       127.0.0.1:4032
//   VARNOKE_NOTIFY_URL   http://127.0.0.1:4050/api/internal/notify
//   VARNOKE_SESSION_KEY  unset: the cookie key lives in <config dir>/session.key
//   VARNOKE_TRUSTED_PROXY_UIDS  unset: X-Varnoke-User is honoured from loopback peers owned
//                        by system accounts or nobody; "any", or uids separated by commas
//   VARNOKE_REMOTE_ALLOW_PRIVATE  unset: remote S3 accounts reach public addresses only; "1"
//                        lets them reach loopback and the local network too
//   VARNOKE_REMOTE_STALL_SECONDS  60: how long a remote S3 service may send nothing (or less
//                        than 1 KiB a second) before a request to it is given up (1 to 3600)
//   VARNOKE_BODY_IDLE_SECONDS  60: how long a request body may move no byte before the
//                        request is answered 408 and its connection closed (1 to 3600)
//   VARNOKE_BODY_READ_SECONDS  10: how long an S3 request body read before its action may
//                        move no byte before the request fails with RequestTimeout (1 to 3600)
//   VARNOKE_MAX_UPLOAD_MIB  5120: the largest file the upload routes take (1 to 1048576)
//   VARNOKE_TEMP_KEEP_FREE_MIB  1024 and VARNOKE_TEMP_KEEP_FREE_PERCENT  5: what spilled
//                        upload parts must leave free on the file system of <config dir>/tmp
//   VARNOKE_THUMBNAIL_MEMORY_MIB  256: the memory all thumbnails being made may take
//                        together (16 to 65536)
//   VARNOKE_LOG_LEVEL    debug: the lowest level of the S3 layer's structured log lines that is
//                        written: debug, info, warning or error
//   VARNOKE_THUMBNAIL_CACHE_MIB  256: the disk space finished thumbnails of local files may
//                        take in <config dir>/thumbnails (0 turns the cache off; up to 1048576)
//   VARNOKE_CONFIG_RELOAD_SECONDS  5: how often serverconfig.json is read again (1 to 3600)
//   VARNOKE_HEAD_DEADLINE_SECONDS  30: how long a request head may take from its first byte
//                        to its end before the connection gets 408 and closes (1 to 3600)
//   VARNOKE_DATABASE_URL  unset: the metadata lives in <config dir>/varnoke-s3.db (SQLite); a
//                        libpq URI ("postgresql://user@host:5432/db") puts it on that server,
//                        which several instances on shared storage can use together
//   VARNOKE_INSTANCE_ID  <host name>:<listen port>: this instance's name among those sharing
//                        one PostgreSQL database; each running instance needs its own
// A value that is malformed or out of its range keeps the default, so a typing error never
// turns a guard off.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/structured_log.h"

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
  // The PostgreSQL server holding the metadata; unset for the SQLite file. May carry a
  // password, so it is never logged.
  std::optional<std::string> databaseUrl;
  // This instance's name in the shared database: the writes it leaves unfinished are its own
  // to finish after a crash, and no other instance touches them.
  std::string instanceId;
  // A request to a remote S3 account fails once no byte has moved for this long, so a dead
  // remote cannot hold a request thread for ever.
  std::chrono::seconds remoteStallTimeout{60};
  // Whether remote accounts may reach loopback, private, link-local and other non-public
  // addresses (an S3 service on the local network).
  bool remoteAllowPrivate = false;
  // A request body that moves no byte for this long ends its request (408) and connection.
  std::chrono::seconds bodyIdleTimeout{60};
  // An S3 request body read before its action fails with RequestTimeout once it has moved no
  // byte for this long; a body that keeps moving is never cut.
  std::chrono::seconds bodyReadTimeout{10};
  // The largest file part the upload routes store: 5 GiB, the largest single S3 PUT.
  uint64_t maxUploadBytes = uint64_t{5} << 30;
  // Spilled upload parts stop (the upload is refused as busy) before the free space of the
  // temporary area's file system falls below both of these.
  uint64_t tempKeepFreeBytes = uint64_t{1} << 30;
  unsigned tempKeepFreePercent = 5;
  // The memory that all thumbnails being made take together, at most.
  uint64_t thumbnailMemoryBytes = uint64_t{256} << 20;
  // The disk space finished thumbnails of local files take, at most; 0: none are kept.
  uint64_t thumbnailCacheBytes = uint64_t{256} << 20;
  // The lowest level the structured log writes (debug: the request headers of every S3
  // request among them).
  slog::Level logLevel = slog::Level::kDebug;
  // How often the configuration file is merged again (config.h).
  std::chrono::seconds configReloadInterval{5};
  // A request head must arrive whole within this of its first byte (http/server.h), so slow
  // heads cannot hold connection slots for ever.
  std::chrono::seconds headDeadline{30};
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
