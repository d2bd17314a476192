// Who signs an S3 request and on whose behalf it acts: the secret lookup for the signature
// checks (a bucket key pair's secret, else a hosting-panel user's password from that user's
// users file), the refusal of unsigned requests, and the request user and bucket owner
// lookups every backend operation starts with.
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/c_handles.h"
#include "core/log.h"
#include "core/settings.h"
#include "s3/backend/s3_backend.h"
#include "s3/request_vars.h"
#include "store/store.h"

namespace varnoke::s3 {
namespace {

// Bucket key pairs issued by the panel have access keys beginning with this.
constexpr std::string_view kBucketKeyPrefix = "s3";

// A users file holds a few short members; anything far larger is not one.
constexpr size_t kMaxUsersFileBytes = 1024 * 1024;

bool isBucketKey(std::string_view accessKey) { return accessKey.starts_with(kBucketKeyPrefix); }

// An access key names a users file only when it is a plain file-name stem: "/" would climb
// out of (or into sub-directories of) the users directory, a NUL would cut the name short.
bool namesUsersFile(std::string_view accessKey) {
  return accessKey != "." && accessKey != ".." && accessKey.find('/') == std::string_view::npos &&
         accessKey.find('\0') == std::string_view::npos;
}

// The whole file, or nothing when it cannot be opened or read (a directory included).
std::optional<std::string> readSmallFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxUsersFileBytes) return std::nullopt;
    // A regular file on a local file system reads short only at its end: skip the call that
    // would return 0 (this runs on every request, often twice).
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  return data;
}

// The string member "password" of a users file; empty for invalid JSON, a missing member or
// one of another type.
std::string passwordOf(const std::string& fileText) {
  nlohmann::json doc = nlohmann::json::parse(fileText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  auto it = doc.find("password");
  if (it == doc.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> S3Backend::SecretKey(const http::Request& request,
                                                std::string_view accessKey,
                                                std::string_view /*region*/) {
  logf("[S3] SecretKey request for accessKey: {} (Host: {}, Path: {}, Method: {})", accessKey,
       request.headers.get("Host"), request.path, request.method);

  if (isBucketKey(accessKey)) {
    auto secret = store().buckets().secretOfKey(accessKey);
    // A key pair with an empty secret is no key pair: anyone could sign with that secret.
    if (secret && *secret && !(*secret)->empty()) {
      logf("[S3] Found secret key for bucket token: {}", accessKey);
      return std::move(**secret);
    }
  }

  const std::string path = settings().usersDir + "/" + std::string(accessKey) + ".json";
  std::optional<std::string> fileText;
  if (namesUsersFile(accessKey)) fileText = readSmallFile(path);
  if (!fileText) {
    logf("[S3] User path not found: {}", path);
    return std::nullopt;
  }
  std::string password = passwordOf(*fileText);
  if (password.empty()) {
    logf("[S3] User {} has no password", accessKey);
    return std::nullopt;
  }
  logf("[S3] Found password for user: {}", accessKey);
  return password;
}

bool S3Backend::CustomAuth(const http::Request& request) {
  logf("[S3] CustomAuth request: {} {} (No AWS auth header)", request.method, request.path);
  return false;
}

std::string S3Backend::getRequestUser(const http::Request& request) {
  std::string accessKey = request.var(var::kAuthAccessKey);
  logf("[S3] getRequestUser: accessKey from context: {}", accessKey);
  if (isBucketKey(accessKey)) {
    // Only a key pair that can sign stands for its bucket's owner: a request with the access
    // key of a pair without secret was signed with the users file of that name, if at all.
    auto owner = store().buckets().signingOwnerOfKey(accessKey);
    if (owner && *owner) {
      logf("[S3] getRequestUser: bucket token {} belongs to owner: {}", accessKey, **owner);
      return std::move(**owner);
    }
  }
  return accessKey;
}

std::string S3Backend::getBucketOwner(std::string_view bucket) {
  auto owner = store().buckets().ownerOf(bucket);
  if (!owner || !*owner) return {};
  return std::move(**owner);
}

S3Result<bool> S3Backend::bucketExists(std::string_view bucket) {
  auto found = store().buckets().exists(bucket);
  if (!found) return std::unexpected(internalError(found.error()));
  return *found;
}

}  // namespace varnoke::s3
