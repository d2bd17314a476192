// handleProxyUpload, handleProxyDeleteAPI and handleProxyRenameAPI: the token-guarded routes
// through which programs outside the panel store, remove and rename files of a remote account
// or a local bucket. The name in `account` is looked up as a remote account first and as a
// local bucket second; `token` must match that target's secret.
//
// Local files are changed on disk alone: these routes never touch the `objects` table, so
// what they store is served by the view routes but not listed by the S3 API or the panel (the
// hosting panel relies on exactly that). Paths in replies are relative to the bucket, never
// the storage paths on disk: the caller has proved a token, not a login.
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/crypto.h"
#include "core/settings.h"
#include "core/shared_budget.h"
#include "core/storage/object_key_lock.h"
#include "core/storage/object_location.h"
#include "core/storage/open_beneath.h"
#include "core/storage/temp_file.h"
#include "core/storage/user_root.h"
#include "http/form_values.h"
#include "http/multipart_reader.h"
#include "http/reply_forms.h"
#include "proxy/proxy_handlers.h"
#include "proxy/proxy_store.h"
#include "proxy/remote/remote_accounts.h"
#include "proxy/remote/s3_client.h"
#include "proxy/upload_form.h"
#include "proxy/upload_key.h"
#include "store/object_write.h"
#include "store/store.h"

namespace varnoke::proxy {
namespace {

constexpr std::string_view kLogTag = "[Proxy]";
// File content of an upload held in memory before it spills to a temporary file.
constexpr size_t kUploadMemoryBytes = 100 * 1024 * 1024;
// File parts that arrive before the account and token, held in memory by all uploads at once.
constexpr uint64_t kEarlyUploadPoolBytes = 64 * 1024 * 1024;
// What an upload body may hold besides the file and the fields: part heads, boundary lines.
constexpr uint64_t kUploadFramingAllowance = 1024 * 1024;
// The same for delete and rename, whose forms carry no file worth keeping.
constexpr size_t kSmallFormMemoryBytes = 10 * 1024 * 1024;
// The delete and rename routes' reply to a name that is no account and no bucket.
constexpr std::string_view kNoSuchTarget = "Account or Bucket not found";
// Directories these routes make on the way to a file.
constexpr mode_t kFolderMode = 0755;

void sendError(http::ResponseWriter& w, std::string_view message) {
  http::sendJSON(w, "error", message, nullptr);
}

void sendSuccess(http::ResponseWriter& w, std::string_view message) {
  http::sendJSON(w, "success", message, nullptr);
}

void sendMethodNotAllowed(http::ResponseWriter& w) {
  http::sendTextError(w, 405, "Method not allowed");
}

http::FormValues readSmallForm(http::Request& request) {
  http::FormLimits limits;
  limits.multipart.fileMemoryBytes = kSmallFormMemoryBytes;
  // A parse failure is of no interest: the fields may as well come from the query or an
  // urlencoded body.
  return http::readForm(request, limits);
}

// ---- access ----------------------------------------------------------------------------

// A local bucket as its row gives it.
using LocalBucket = BucketRow;

// Both keys are compared in full whichever matches, so the time tells nothing about either.
bool localTokenAccepted(const LocalBucket& bucket, std::string_view token) {
  if (token.empty()) return false;
  const bool access = !bucket.accessKey.empty() && constantTimeEquals(token, bucket.accessKey);
  const bool secret = !bucket.secretKey.empty() && constantTimeEquals(token, bucket.secretKey);
  return access | secret;
}

// An account without a proxy token is closed to these routes.
bool remoteTokenAccepted(const S3Config& account, std::string_view token) {
  return !account.Token.empty() && constantTimeEquals(token, account.Token);
}

// ---- local files -----------------------------------------------------------------------

// "<op> <what>: <reason>" for a failed system call, naming the file by its place in the
// bucket alone.
std::string fileErrorText(std::string_view op, std::string_view what, int err) {
  return fmt::format("{} {}: {}", op, what, err != 0 ? std::strerror(err) : "failed");
}

std::string refusedKeyText(std::string_view op, std::string_view key) {
  return fmt::format("{} {}: key names no file inside the bucket", op, key);
}

// The reply to a failed object write: its key conflicts as they are (they name only the key),
// anything else by errno and the file's place in the bucket.
std::string writeErrorText(const Error& e, std::string_view op, std::string_view shown) {
  if (isObjectKeyConflict(e)) return e.message;
  return fileErrorText(op, shown, e.sysErrno);
}

// ---- upload ----------------------------------------------------------------------------

void uploadLocal(http::ResponseWriter& w, const LocalBucket& bucket, http::FormFile& file,
                 std::string_view key) {
  constexpr std::string_view kCreate = "Failed to create local file: ";
  constexpr std::string_view kSave = "Failed to save local file: ";
  auto root = UserRoot::open(bucket.owner, true, kLogTag);
  if (!root) {
    return sendError(w, std::string(kCreate) + fileErrorText("open", key, root.error().sysErrno));
  }
  std::optional<KeyInBucket> target = keyInBucket(root->path(), bucket.name, key);
  if (!target) return sendError(w, std::string(kCreate) + refusedKeyText("open", key));

  // The content goes to a temporary file in the owner's staging area and is renamed into
  // place under the key's lock: two uploads of one key never mix (the last to finish is the
  // file), and one that fails leaves the previous file whole. No row is written.
  auto write = ObjectWrite::begin(proxyStore(), *root, bucket.name, target->inBucket, kFolderMode);
  if (!write) {
    if (write.error().sysErrno == EINVAL) {
      return sendError(w, std::string(kCreate) + refusedKeyText("open", key));
    }
    return sendError(
        w, std::string(kCreate) + writeErrorText(write.error(), "open", target->inBucket));
  }
  Status filled = file.spilled() ? write->adopt(std::move(file.spill), file.size)
                                 : writeAll(write->fd(), file.memory);
  if (!filled) {
    return sendError(
        w, std::string(kSave) + writeErrorText(filled.error(), "write", target->inBucket));
  }
  if (Status committed = write->commit(std::nullopt); !committed) {
    return sendError(
        w, std::string(kSave) + writeErrorText(committed.error(), "write", target->inBucket));
  }
  sendSuccess(w,
              fmt::format("File '{}' uploaded successfully to LOCAL bucket {}", key, bucket.name));
}

void uploadRemote(http::ResponseWriter& w, const S3Config& account, http::FormFile& file,
                  std::string_view key) {
  constexpr std::string_view kProviderError = "S3 Provider Error: ";
  auto client = S3Client::make(account);
  if (!client) return sendError(w, std::string(kProviderError) + client.error().message);

  std::optional<MemoryUploadBody> inMemory;
  std::optional<FileUploadBody> onDisk;
  UploadBody* body = nullptr;
  if (file.spilled()) {
    body = &onDisk.emplace(file.spill.fd(), 0, file.size);
  } else {
    body = &inMemory.emplace(file.memory);
  }
  // The body is hashed so that the request is signed with it; it is read again to be sent.
  auto sha = sha256HexOf(*body);
  if (!sha) return sendError(w, std::string(kProviderError) + sha.error().message);

  PutObjectInput input;
  input.bucket = account.Bucket;
  input.key = key;
  input.body = body;
  input.contentType = file.contentType;
  input.payloadSha256 = *sha;
  auto put = client->PutObject(input);
  if (!put) return sendError(w, std::string(kProviderError) + put.error().text());
  sendSuccess(w, fmt::format("File '{}' uploaded successfully to {}", key, account.Bucket));
}

// The place a change goes once its credentials are accepted: a remote account or a local
// bucket.
struct ChangeTarget {
  std::optional<S3Config> remote;
  std::optional<LocalBucket> local;
};

// Checks `account` and `token` as every change route does: a remote account first, else a
// local bucket. The target, or the refusal's message; `notFound` is the route's own words for
// a name that is neither.
std::expected<ChangeTarget, std::string> resolveTarget(const std::string& account,
                                                       const std::string& token,
                                                       std::string_view notFound) {
  using Refusal = std::unexpected<std::string>;
  if (auto remote = getProxyAccount(proxyStore(), account)) {
    if (!remoteTokenAccepted(*remote, token)) return Refusal("Invalid authentication token");
    return ChangeTarget{std::move(*remote), std::nullopt};
  }
  auto bucket = proxyStore().buckets().find(account);
  if (!bucket) return Refusal(bucket.error().message);
  if (!*bucket) return Refusal(std::string(notFound));
  if (!localTokenAccepted(**bucket, token)) return Refusal("Invalid token for local bucket");
  return ChangeTarget{std::nullopt, std::move(**bucket)};
}

// An upload refused before its body was read through: the reply says why and the connection
// closes, so the rest of the body is never read.
void refuseUpload(http::ResponseWriter& w, std::string_view message) {
  w.headers().set("Connection", "close");
  sendError(w, message);
}

// The reply to a body that could not be read.
std::string uploadReadFailureText(const Error& e) {
  if (e.sysErrno == EFBIG) return "File too large";
  if (e.sysErrno == ENOSPC || e.sysErrno == EBUSY) return "Server is busy, try again later";
  return "Failed to parse form: " + e.message;
}

// File parts that come before the account and token, across all uploads at once.
SharedBudget& earlyUploadBudget() {
  static SharedBudget budget(kEarlyUploadPoolBytes);
  return budget;
}

void proxyUpload(http::Request& request, http::ResponseWriter& w) {
  if (request.method != "POST") return sendMethodNotAllowed(w);

  // Only a multipart body carries the file; anything else is refused before it is read.
  const std::string contentType = request.headers.get("Content-Type");
  if (http::mediaTypeOf(contentType) != "multipart/form-data") {
    return refuseUpload(w, "Failed to parse form: request Content-Type isn't multipart/form-data");
  }
  const std::optional<std::string> boundary = http::multipartBoundary(contentType);
  if (!boundary) {
    return refuseUpload(w, "Failed to parse form: multipart body: no boundary in the Content-Type");
  }

  UploadFormLimits limits;
  limits.fileMemoryBytes = kUploadMemoryBytes;
  limits.maxFileBytes = settings().maxUploadBytes;
  limits.earlyFileBudget = &earlyUploadBudget();
  // A body that cannot hold a file within the bound is refused before a byte of it is read.
  if (request.contentLength &&
      *request.contentLength > limits.maxFileBytes + limits.valueBytes + kUploadFramingAllowance) {
    return refuseUpload(w, "File too large");
  }

  // The account and the token are checked as soon as they are known, before any byte of the
  // file is kept; the target they name is where the file goes.
  std::optional<ChangeTarget> target;
  std::string refusal;
  auto gate = [&](const UploadForm& known) {
    auto checked = resolveTarget(known.get("account"), known.get("token"),
                                 "Account or Local Bucket not found");
    if (!checked) {
      refusal = std::move(checked.error());
      return false;
    }
    target = std::move(*checked);
    return true;
  };
  UploadForm form(request.query);
  const UploadFormOutcome read = readUploadForm(request, *boundary, limits, gate, form);
  if (read.refused) return refuseUpload(w, refusal);
  if (read.failure) return refuseUpload(w, uploadReadFailureText(*read.failure));
  if (!target) return sendError(w, "Account or Local Bucket not found");  // the gate always ran
  if (!form.file) return sendError(w, "No file found in 'file' field");

  // The file part's name is already reduced to its last path element by the form reader.
  const std::string s3Filename = form.get("s3_filename");
  const std::string fileName = s3Filename.empty() ? form.file->fileName : s3Filename;
  const std::string path = form.get("path");
  if (target->remote) {
    return uploadRemote(w, *target->remote, *form.file, uploadKey(path, fileName, false));
  }
  uploadLocal(w, *target->local, *form.file, uploadKey(path, fileName, true));
}

// ---- delete ----------------------------------------------------------------------------

void deleteLocal(http::ResponseWriter& w, const LocalBucket& bucket, std::string_view key) {
  constexpr std::string_view kError = "Local Delete Error: ";
  auto root = UserRoot::open(bucket.owner, false, kLogTag);
  if (!root) {
    return sendError(w, std::string(kError) + fileErrorText("remove", key, root.error().sysErrno));
  }
  std::optional<KeyInBucket> target = keyInBucket(root->path(), bucket.name, key);
  if (!target) return sendError(w, std::string(kError) + refusedKeyText("remove", key));
  auto parent = openDirBeneath(root->storage(), target->parentRel, false);
  if (!parent) {
    return sendError(w, std::string(kError) +
                            fileErrorText("remove", target->inBucket, parent.error().sysErrno));
  }
  int err = 0;
  {
    std::lock_guard lock(objectKeyLock(target->path));
    if (::unlinkat(parent->get(), target->name.c_str(), 0) != 0) {
      err = errno;
      // An empty directory goes too; a full one stays, with unlink's reason when rmdir has
      // none better.
      if (err == EISDIR || err == EPERM) {
        if (::unlinkat(parent->get(), target->name.c_str(), AT_REMOVEDIR) == 0) {
          err = 0;
        } else if (errno != ENOTDIR) {
          err = errno;
        }
      }
    }
  }
  if (err != 0)
    return sendError(w, std::string(kError) + fileErrorText("remove", target->inBucket, err));
  sendSuccess(w, "File deleted from local bucket");
}

void deleteRemote(http::ResponseWriter& w, const S3Config& account, std::string_view key) {
  constexpr std::string_view kError = "External S3 Delete Error: ";
  auto client = S3Client::make(account);
  if (!client) return sendError(w, std::string(kError) + client.error().message);
  auto deleted = client->DeleteObject(account.Bucket, key);
  if (!deleted) return sendError(w, std::string(kError) + deleted.error().text());
  // S3 answers success for a key it does not have: this does not prove the key existed.
  sendSuccess(w, "File deleted from external S3");
}

void proxyDelete(http::Request& request, http::ResponseWriter& w) {
  if (request.method != "POST") return sendMethodNotAllowed(w);
  const http::FormValues form = readSmallForm(request);
  const std::string account = form.get("account");
  const std::string token = form.get("token");
  const std::string id = form.get("id");
  if (account.empty() || token.empty() || id.empty()) {
    return sendError(w, "Account, token, and id are required");
  }
  auto target = resolveTarget(account, token, kNoSuchTarget);
  if (!target) return sendError(w, target.error());
  if (target->remote) return deleteRemote(w, *target->remote, id);
  deleteLocal(w, *target->local, id);
}

// ---- rename ----------------------------------------------------------------------------

void renameLocal(http::ResponseWriter& w, const LocalBucket& bucket, std::string_view oldKey,
                 std::string_view newKey) {
  constexpr std::string_view kError = "Local Rename Error: ";
  auto fail = [&](std::string_view oldShown, std::string_view newShown, int err) {
    sendError(w, fmt::format("{}rename {} {}: {}", kError, oldShown, newShown,
                             err != 0 ? std::strerror(err) : "failed"));
  };
  auto root = UserRoot::open(bucket.owner, false, kLogTag);
  if (!root) return fail(oldKey, newKey, root.error().sysErrno);
  std::optional<KeyInBucket> from = keyInBucket(root->path(), bucket.name, oldKey);
  std::optional<KeyInBucket> to = keyInBucket(root->path(), bucket.name, newKey);
  if (!from || !to) {
    return sendError(w, fmt::format("{}rename {} {}: key names no file inside the bucket", kError,
                                    oldKey, newKey));
  }
  auto fromDir = openDirBeneath(root->storage(), from->parentRel, false);
  if (!fromDir) return fail(from->inBucket, to->inBucket, fromDir.error().sysErrno);
  // The new place's folders are made first; a failure here shows in the rename itself.
  auto toDir = openDirBeneath(root->storage(), to->parentRel, true, kFolderMode);
  if (!toDir) return fail(from->inBucket, to->inBucket, toDir.error().sysErrno);
  int err = 0;
  {
    // The lock of the file being replaced, as an object write takes it.
    std::lock_guard lock(objectKeyLock(to->path));
    if (::renameat(fromDir->get(), from->name.c_str(), toDir->get(), to->name.c_str()) != 0) {
      err = errno;
    }
  }
  if (err != 0) return fail(from->inBucket, to->inBucket, err);
  sendSuccess(w, "File renamed in local bucket");
}

void renameRemote(http::ResponseWriter& w, const S3Config& account, std::string_view oldKey,
                  std::string_view newKey) {
  constexpr std::string_view kError = "External S3 Rename Error (Copy): ";
  auto client = S3Client::make(account);
  if (!client) return sendError(w, std::string(kError) + client.error().message);
  auto copied = client->CopyObject(account.Bucket, newKey, account.Bucket, oldKey);
  if (!copied) return sendError(w, std::string(kError) + copied.error().text());
  // A failed delete leaves the object under both keys; the rename has still succeeded in
  // making the new one.
  (void)client->DeleteObject(account.Bucket, oldKey);
  sendSuccess(w, "File renamed on external S3");
}

void proxyRename(http::Request& request, http::ResponseWriter& w) {
  if (request.method != "POST") return sendMethodNotAllowed(w);
  const http::FormValues form = readSmallForm(request);
  const std::string account = form.get("account");
  const std::string token = form.get("token");
  const std::string oldName = form.get("oldname");
  const std::string newName = form.get("newname");
  if (account.empty() || token.empty() || oldName.empty() || newName.empty()) {
    return sendError(w, "Account, token, oldname, and newname are required");
  }
  auto target = resolveTarget(account, token, kNoSuchTarget);
  if (!target) return sendError(w, target.error());
  if (target->remote) return renameRemote(w, *target->remote, oldName, newName);
  renameLocal(w, *target->local, oldName, newName);
}

// Out of memory and the like: a plain error while nothing is sent yet.
template <class Handler>
void guarded(Handler handler, http::Request& request, http::ResponseWriter& w) {
  try {
    handler(request, w);
  } catch (const std::exception&) {
    if (!w.headersSent()) {
      w.headers().clear();
      http::sendTextError(w, 500, "Internal Server Error");
    }
  }
}

}  // namespace

void handleProxyUpload(http::Request& request, http::ResponseWriter& w) {
  guarded(proxyUpload, request, w);
}

void handleProxyDeleteAPI(http::Request& request, http::ResponseWriter& w) {
  guarded(proxyDelete, request, w);
}

void handleProxyRenameAPI(http::Request& request, http::ResponseWriter& w) {
  guarded(proxyRename, request, w);
}

}  // namespace varnoke::proxy
