#include "proxy/remote/remote_accounts.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ascii.h"
#include "core/c_handles.h"
#include "core/path.h"
#include "core/settings.h"
#include "core/storage/storage_layout.h"
#include "store/store.h"

namespace varnoke::proxy {
namespace {

constexpr std::string_view kNotFound = "account not found in DB or JSON";
// Account files hold five short strings; anything far larger is not one.
constexpr off_t kMaxAccountFileBytes = 1024 * 1024;

// An account found by name: the record, and the owner of a table row (none for a file).
struct FoundAccount {
  S3Config config;
  std::optional<std::string> owner;
};

// The five values of a row, or nothing when one of them is NULL.
std::optional<S3Config> configOfRow(const AccountRow& row) {
  if (!row.bucket || !row.accessKey || !row.secretKey || !row.endpoint || !row.token) {
    return std::nullopt;
  }
  S3Config config;
  config.Bucket = *row.bucket;
  config.AccessKey = *row.accessKey;
  config.SecretKey = *row.secretKey;
  config.Endpoint = *row.endpoint;
  config.Token = *row.token;
  return config;
}

// The whole regular file at `path`; fails for anything else (a FIFO would block the request).
Result<std::string> readAccountFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return failErrno("open " + path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failErrno("stat " + path);
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
  if (st.st_size > kMaxAccountFileBytes) return fail(path + " is too large for an account file");
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno("read " + path);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxAccountFileBytes))
      return fail(path + " is too large for an account file");
  }
  return text;
}

}  // namespace

Result<S3Config> decodeAccountFile(std::string_view text) {
  // Members are taken in the order written, so the last of two spellings wins.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("invalid JSON in account file");
  if (!doc.is_object())
    return fail(std::string("cannot decode JSON ") + doc.type_name() + " into an account");
  S3Config config;
  const std::array<std::pair<std::string_view, std::string S3Config::*>, 5> fields = {{
      {"s3_token", &S3Config::Token},
      {"s3_bucket", &S3Config::Bucket},
      {"s3_access_key", &S3Config::AccessKey},
      {"s3_secret_key", &S3Config::SecretKey},
      {"s3_endpoint", &S3Config::Endpoint},
  }};
  for (const auto& [key, value] : doc.items()) {
    const std::string lower = toLower(key);
    for (const auto& [name, member] : fields) {
      if (lower != name) continue;
      if (value.is_null()) break;
      if (!value.is_string())
        return fail(std::string("cannot decode JSON ") + value.type_name() + " into " +
                    std::string(name));
      config.*member = value.get<std::string>();
      break;
    }
  }
  return config;
}

namespace {

// getExternalS3Config with the owner of the row that was found.
Result<FoundAccount> findAccount(Store& store, std::string_view rawName) {
  const std::string_view name = accountNameOf(rawName);
  std::optional<FoundAccount> fromRow;
  // A failed read is no different from a missing row: the file may still hold the account.
  if (auto row = store.accounts().find(name); row && *row) {
    if (auto config = configOfRow(**row)) fromRow = FoundAccount{*config, (*row)->owner};
  }
  if (fromRow) return *fromRow;
  if (!isSafeEntryName(name)) return fail(std::string(kNotFound));
  auto text = readAccountFile(joinPath({settings().configDir, std::string(name) + ".json"}));
  if (!text) return fail(std::string(kNotFound));
  auto decoded = decodeAccountFile(*text);
  if (!decoded) return std::unexpected(decoded.error());
  return FoundAccount{*decoded, std::nullopt};
}

}  // namespace

Result<S3Config> getExternalS3Config(Store& store, std::string_view name) {
  auto found = findAccount(store, name);
  if (!found) return std::unexpected(found.error());
  return found->config;
}

Result<S3Config> getProxyAccount(Store& store, std::string_view name) {
  auto found = findAccount(store, name);
  if (!found) return std::unexpected(found.error());
  // A user's row never takes the links and tokens of the administrator's account file.
  if (found->owner && accountFileExists(accountNameOf(name))) {
    auto text = readAccountFile(
        joinPath({settings().configDir, std::string(accountNameOf(name)) + ".json"}));
    if (!text) return fail(std::string(kNotFound));
    return decodeAccountFile(*text);
  }
  if (found->owner) {
    // Another user's account must not take over the links and tokens of a bucket; when that
    // cannot be told, the account is not used either.
    auto bucketOwner = store.buckets().ownerOf(name);
    if (!bucketOwner) return std::unexpected(bucketOwner.error());
    if (*bucketOwner && **bucketOwner != *found->owner) {
      return fail("a bucket of another user holds the name");
    }
  }
  return found->config;
}

bool accountFileExists(std::string_view name) {
  if (!isSafeEntryName(name)) return false;
  struct stat st {};
  return ::stat(joinPath({settings().configDir, std::string(name) + ".json"}).c_str(), &st) == 0;
}

std::optional<S3Config> findOwnedAccount(Store& store, std::string_view rawName,
                                         std::string_view owner) {
  const std::string_view name = accountNameOf(rawName);
  auto row = store.accounts().findOwned(name, owner);
  if (!row || !*row) return std::nullopt;
  return configOfRow(**row);
}

}  // namespace varnoke::proxy
