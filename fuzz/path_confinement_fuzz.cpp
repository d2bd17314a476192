// Fuzzes the storage layout's path cleaning and confinement: any path handed out for a bucket,
// an object or a multipart staging directory must lie where the layout puts it, whatever the
// storage root, bucket name, key or upload id. Also checks that both path cleaners are
// idempotent and that the object locator stays inside the bucket.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/path.h"
#include "core/storage/object_location.h"
#include "core/storage/storage_layout.h"
#include "s3/protocol/path_clean.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The prefix every path below the cleaned directory `dir` starts with: "" for ".", "/" for the
// file-system root, else the directory and "/".
std::string childPrefix(const std::string& dir) {
  if (dir == ".") return "";
  if (dir == "/") return "/";
  return dir + "/";
}

// `path` is `dir`/`name` for a single, ordinary entry name.
bool isDirectChild(const std::string& path, const std::string& dir, std::string_view name) {
  return isSafeEntryName(name) && path == childPrefix(dir) + std::string(name);
}

// `path` lies strictly below `dir` and names no "." or ".." on the way.
bool isBelow(const std::string& path, const std::string& dir) {
  const std::string prefix = childPrefix(dir);
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  std::string_view rest = std::string_view(path).substr(prefix.size());
  for (size_t pos = 0; pos <= rest.size();) {
    size_t end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view segment = rest.substr(pos, end - pos);
    if (segment.empty() || segment == "." || segment == "..") return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Mostly absolute roots, as the configuration gives them, sometimes anything.
  std::string root = in.ConsumeBool() ? "/srv/s3/" + in.ConsumeRandomLengthString(24)
                                      : in.ConsumeRandomLengthString(24);
  std::string bucket = in.ConsumeRandomLengthString(300);
  std::string uploadId = in.ConsumeRandomLengthString(300);
  std::string key = in.ConsumeRemainingBytesAsString();

  const std::string cleanKey = cleanPath(key);
  check(cleanPath(cleanKey) == cleanKey);
  if (auto s3Clean = s3::cleanS3Path(key)) check(!s3::cleanS3Path(*s3Clean).has_value());

  if (root.empty()) return 0;  // the layout always has a root
  const std::string cleanRoot = cleanPath(root);

  std::optional<std::string> bucketDir = bucketPath(root, bucket);
  if (bucketDir) {
    check(bucket != kStagingDirName);
    check(isDirectChild(*bucketDir, cleanRoot, bucket));
  } else {
    check(!isSafeEntryName(bucket) || bucket == kStagingDirName);
  }

  std::optional<std::string> object = objectPath(root, bucket, key);
  if (object) {
    check(bucketDir.has_value());
    check(key.find('\0') == std::string::npos);
    check(isBelow(*object, *bucketDir));
    check(cleanPath(*object) == *object);
  }

  std::optional<ObjectLocation> loc = locateObject(root, bucket, key);
  if (loc) {
    check(bucketDir.has_value());
    check(isBelow(loc->path, *bucketDir));
    check(loc->key == key);
    check(loc->root == cleanRoot);
    check(isSafeEntryName(loc->name));
  }

  std::optional<std::string> staging = stagingPath(root, uploadId);
  check(stagingRoot(root) == childPrefix(cleanRoot) + std::string(kStagingDirName));
  if (staging) {
    check(isDirectChild(*staging, stagingRoot(root), uploadId));
  } else {
    check(!isSafeEntryName(uploadId));
  }
  return 0;
}
