/*
 * Holds the panel API action table as constant data and finds an action by comparing its path
 * exactly against each row in turn.
 */
#include "panel/api_actions.h"

namespace varnoke::panel {
namespace {

using enum ApiAction;
using enum BucketBoundRule;
using enum BucketSource;

// Only the three reads (buckets, objects, download) allow cross-site requests, and only upload
// keeps file parts.
constexpr ApiActionInfo kActions[] = {
    {"buckets", kListBuckets, kSessionBucket, kNone, true, false},
    {"objects", kListObjects, kSessionBucket, kNone, true, false},
    {"upload", kUpload, kSecondTest, kFormBucket, false, true},
    {"delete", kDeleteObject, kSecondTest, kQueryBucket, false, false},
    {"download", kDownload, kSecondTest, kQueryBucket, true, false},
    {"create", kCreateBucket, kRefused, kNone, false, false},
    {"bucket/delete", kDeleteBucket, kRefused, kNone, false, false},
    {"bucket/keys", kSetBucketKeys, kSecondTest, kQueryName, false, false},
    {"s3-remote", kRemoteList, kRefused, kNone, false, false},
    {"s3-remote/add", kRemoteAdd, kRefused, kNone, false, false},
    {"s3-remote/delete", kRemoteDelete, kRefused, kNone, false, false},
    {"external/objects", kExternalObjects, kRefused, kNone, false, false},
    {"external/delete", kExternalDelete, kRefused, kNone, false, false},
    {"folder", kCreateFolder, kSecondTest, kQueryBucket, false, false},
    {"move", kMove, kSecondTest, kQueryBucket, false, false},
};

}  // namespace

std::span<const ApiActionInfo> apiActions() { return kActions; }

// The result points into the static table, so it stays valid for the whole run; the first matching
// row wins.
const ApiActionInfo* findApiAction(std::string_view path) {
  for (const ApiActionInfo& info : kActions)
    if (info.path == path) return &info;
  return nullptr;
}

}  // namespace varnoke::panel
