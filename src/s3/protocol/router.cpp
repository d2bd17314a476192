/*
 * Maps a path-style S3 request to an action by walking a fixed table. The path is first split into
 * root, bucket or object form. The rows of that form are then scanned in order for one whose
 * method mask holds the request's method bit, whose selector query parameter is present and whose
 * copy-source demand is met. A request that fits no row gets an error code chosen from how far its
 * path could be parsed. A second table gives each action its printable name, indexed by the enum
 * value and checked at compile time against the enum's order.
 */
#include "s3/protocol/router.h"

#include <cstdint>
#include <iterator>

#include "core/enum_table.h"

namespace varnoke::s3 {
namespace {

enum class PathKind { Root, Bucket, Object };

// Each method is one bit, so a row's `methods` is the OR of the methods it takes.
enum Method : uint8_t { kGet = 1, kHead = 2, kPut = 4, kPost = 8, kDelete = 16 };

uint8_t methodBit(std::string_view method) {
  if (method == "GET") return kGet;
  if (method == "HEAD") return kHead;
  if (method == "PUT") return kPut;
  if (method == "POST") return kPost;
  if (method == "DELETE") return kDelete;
  // An unknown method maps to 0, which no row's mask contains, so it never matches a row.
  return 0;
}

struct Row {
  PathKind kind;
  uint8_t methods;
  // Rows with a selector come before the selector-free row of the same kind and method. So GET
  // /b?uploads reaches ListMultipart, GET /b?acl&versioning stops at the acl row, and GET
  // /b?prefix=x falls through to ListObjects.
  const char* selector;  // query parameter that must be present; nullptr: none required
  bool needsCopySource;  // header x-amz-copy-source must be present
  S3Action action;
};

constexpr S3Action kNotImpl = S3Action::NotImplemented;
constexpr PathKind kRoot = PathKind::Root;
constexpr PathKind kBucket = PathKind::Bucket;
constexpr PathKind kObject = PathKind::Object;

// Tried from top to bottom; the first row whose path kind, method and selector fit wins.
constexpr Row kRoutes[] = {
    {kRoot, kGet | kHead, nullptr, false, S3Action::ListBuckets},

    {kBucket, kGet | kPut, "accelerate", false, kNotImpl},
    {kBucket, kGet | kPut, "acl", false, kNotImpl},
    {kBucket, kGet | kPut | kDelete, "analytics", false, kNotImpl},
    {kBucket, kGet | kPut | kDelete, "cors", false, kNotImpl},
    {kBucket, kGet | kPut | kDelete, "encryption", false, kNotImpl},
    {kBucket, kGet | kPut | kDelete, "inventory", false, kNotImpl},
    {kBucket, kGet | kPut | kDelete, "lifecycle", false, kNotImpl},
    {kBucket, kGet | kPut, "logging", false, kNotImpl},
    {kBucket, kGet | kPut | kDelete, "metrics", false, kNotImpl},
    {kBucket, kGet | kPut, "notification", false, kNotImpl},
    {kBucket, kGet | kPut, "object-lock", false, kNotImpl},
    {kBucket, kGet | kPut | kDelete, "policy", false, kNotImpl},
    {kBucket, kGet, "policyStatus", false, kNotImpl},
    {kBucket, kGet | kPut | kDelete, "publicAccessBlock", false, kNotImpl},
    {kBucket, kPut | kDelete, "replication", false, kNotImpl},
    {kBucket, kGet | kPut, "requestPayment", false, kNotImpl},
    {kBucket, kGet | kPut | kDelete, "tagging", false, kNotImpl},
    {kBucket, kGet | kPut | kDelete, "website", false, kNotImpl},
    {kBucket, kGet, "versioning", false, S3Action::GetBucketVersioning},
    {kBucket, kPut, "versioning", false, S3Action::SetBucketVersioning},
    {kBucket, kGet, "versions", false, S3Action::ListObjectVersions},
    {kBucket, kGet, "uploads", false, S3Action::ListMultipart},
    {kBucket, kGet, "location", false, S3Action::GetLocation},
    {kBucket, kGet | kHead, nullptr, false, S3Action::ListObjects},
    {kBucket, kPut, nullptr, false, S3Action::CreateBucket},
    {kBucket, kPost, "delete", false, S3Action::DeleteObjects},
    {kBucket, kDelete, nullptr, false, S3Action::DeleteBucket},
    {kBucket, kPost, nullptr, false, kNotImpl},

    {kObject, kGet | kPut, "acl", false, kNotImpl},
    {kObject, kGet | kPut, "legal-hold", false, kNotImpl},
    {kObject, kGet | kPut, "retention", false, kNotImpl},
    {kObject, kGet | kPut | kDelete, "tagging", false, S3Action::ObjectTagging},
    {kObject, kGet, "torrent", false, kNotImpl},
    {kObject, kPost, "restore", false, kNotImpl},
    {kObject, kPost, "select", false, kNotImpl},
    {kObject, kGet, "uploadId", false, S3Action::ListMultipartChunks},
    {kObject, kPost, "uploads", false, S3Action::InitMultipart},
    {kObject, kPost, "uploadId", false, S3Action::CompleteMultipart},
    // A part copy (PUT with uploadId and x-amz-copy-source) lands here too; the part upload
    // looks at the header itself.
    {kObject, kPut, "uploadId", false, S3Action::UploadMultipartChunk},
    {kObject, kDelete, "uploadId", false, S3Action::AbortMultipart},
    {kObject, kGet | kHead, nullptr, false, S3Action::GetObject},
    {kObject, kPut, nullptr, true, S3Action::CopyObject},
    {kObject, kPut, nullptr, false, S3Action::PutObject},
    {kObject, kDelete, nullptr, false, S3Action::DeleteObject},
};

// Only ASCII letters, digits, '-', '_' and '.'; any byte of a multi-byte UTF-8 character fails.
bool isBucketChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// Splits a path into its kind, bucket and key; nullopt when it is none of the three forms.
struct ParsedPath {
  PathKind kind;
  std::string_view bucket;
  std::string_view key;
};

// "/b" and "/b/" are bucket paths for b, and "/b/x/y" is an object path with key "x/y". An empty
// path, one without a leading slash, "//x" (empty bucket name) and a key holding a line feed all
// give nullopt.
std::optional<ParsedPath> parsePath(std::string_view path) {
  if (path == "/") return ParsedPath{kRoot, {}, {}};
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string_view rest = path.substr(1);
  size_t slash = rest.find('/');
  std::string_view bucket = rest.substr(0, slash);
  if (!isRoutableBucketName(bucket)) return std::nullopt;
  // With no second slash, the whole rest is the bucket name.
  if (slash == std::string_view::npos) return ParsedPath{kBucket, bucket, {}};
  std::string_view key = rest.substr(slash + 1);
  if (key.empty()) return ParsedPath{kBucket, bucket, {}};
  // A line feed anywhere in the key makes the path unparsable, and routeS3 then answers NoSuchKey.
  if (key.find('\n') != std::string_view::npos) return std::nullopt;
  return ParsedPath{kObject, bucket, key};
}

// True when the path begins with "/", a valid bucket name and "/".
bool startsWithBucketDir(std::string_view path) {
  // "/b/" passes, while "/b" fails for want of a second slash, and "//" fails on its empty bucket
  // name.
  if (path.size() < 2 || path[0] != '/') return false;
  size_t slash = path.find('/', 1);
  return slash != std::string_view::npos && isRoutableBucketName(path.substr(1, slash - 1));
}

}  // namespace

bool isRoutableBucketName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name)
    if (!isBucketChar(c)) return false;
  return true;
}

S3Route routeS3(std::string_view method, std::string_view cleanPath, const http::QueryParams& query,
                const http::Headers& headers) {
  S3Route route;
  std::optional<ParsedPath> path = parsePath(cleanPath);
  if (path) {
    uint8_t bit = methodBit(method);
    bool methodFitsPath = false;
    for (const Row& row : kRoutes) {
      // A row counts toward `methodFitsPath` as soon as its kind and method fit, before its
      // selector and header are checked.
      if (row.kind != path->kind || (row.methods & bit) == 0) continue;
      methodFitsPath = true;
      if (row.selector != nullptr && !query.has(row.selector)) continue;
      // PUT /b/k with x-amz-copy-source takes the CopyObject row. Without the header that row is
      // skipped and the next row, PutObject, matches.
      if (row.needsCopySource && !headers.has("x-amz-copy-source")) continue;
      route.action = row.action;
      // Copied into owned strings because the views point into `cleanPath`.
      route.bucket = std::string(path->bucket);
      route.key = std::string(path->key);
      return route;
    }
    // Every path form has rows, so the path fits; the method fits none of them.
    if (!methodFitsPath) {
      route.unroutable = S3Code::MethodNotAllowed;
      return route;
    }
  }
  // A parsed path reaches this line only when some row took the method but none had its selector
  // present, as with POST /b/k without restore, select, uploads or uploadId, which answers
  // NoSuchKey. For an unparsable path, "/b/k" holding a line feed gives NoSuchKey and "/bad name"
  // gives InvalidBucketName.
  route.unroutable = startsWithBucketDir(cleanPath) ? S3Code::NoSuchKey : S3Code::InvalidBucketName;
  return route;
}

namespace {

struct ActionName {
  S3Action action;
  std::string_view name;
};

// One row per action, in the order of the enum: the action is the row index.
constexpr ActionName kActionNames[] = {
    {S3Action::ListBuckets, "ListBuckets"},
    {S3Action::NotImplemented, "NotImplemented"},
    {S3Action::GetBucketVersioning, "GetBucketVersioning"},
    {S3Action::SetBucketVersioning, "SetBucketVersioning"},
    {S3Action::ListObjectVersions, "ListObjectVersions"},
    {S3Action::ListMultipart, "ListMultipart"},
    {S3Action::GetLocation, "GetLocation"},
    {S3Action::ListObjects, "ListObjects"},
    {S3Action::CreateBucket, "CreateBucket"},
    {S3Action::DeleteObjects, "DeleteObjects"},
    {S3Action::DeleteBucket, "DeleteBucket"},
    {S3Action::ListMultipartChunks, "ListMultipartChunks"},
    {S3Action::InitMultipart, "InitMultipart"},
    {S3Action::CompleteMultipart, "CompleteMultipart"},
    {S3Action::UploadMultipartChunk, "UploadMultipartChunk"},
    {S3Action::AbortMultipart, "AbortMultipart"},
    {S3Action::GetObject, "GetObject"},
    {S3Action::CopyObject, "CopyObject"},
    {S3Action::PutObject, "PutObject"},
    {S3Action::DeleteObject, "DeleteObject"},
    {S3Action::ObjectTagging, "ObjectTagging"},
};

// Together with the order check below, this makes kActionNames[i] the row of the action whose
// value is i, which actionName relies on.
static_assert(std::size(kActionNames) == kS3ActionCount, "one name per S3Action");
static_assert(rowsFollowEnum(kActionNames, &ActionName::action), "names in the order of S3Action");

}  // namespace

std::string_view actionName(S3Action action) {
  size_t i = static_cast<size_t>(action);
  // A value outside the enum's range gives "?" instead of reading past the table.
  return i < std::size(kActionNames) ? kActionNames[i].name : std::string_view("?");
}

}  // namespace varnoke::s3
