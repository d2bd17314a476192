// The actions of the panel JSON API: the path behind /api/ that names each, and how the
// entry treats it (the limits of a bucket-bound session, the cross-site refusal, whether
// the form's file parts are kept). Pure data, so every row can be checked on its own.
#pragma once

#include <span>
#include <string_view>

namespace varnoke::panel {

enum class ApiAction {
  kListBuckets,     // buckets
  kListObjects,     // objects
  kUpload,          // upload
  kDeleteObject,    // delete
  kDownload,        // download
  kCreateBucket,    // create
  kDeleteBucket,    // bucket/delete
  kSetBucketKeys,   // bucket/keys
  kRemoteList,      // s3-remote
  kRemoteAdd,       // s3-remote/add
  kRemoteDelete,    // s3-remote/delete
  kExternalObjects, // external/objects
  kExternalDelete,  // external/delete
  kCreateFolder,    // folder
  kMove,            // move
};

// What a session tied to one bucket may do with an action, beyond the entry's first test of
// the form values `bucket` and `name`. Such a login was made with one bucket's keys and
// reaches that bucket only: never the owner's other buckets or remote accounts.
enum class BucketBoundRule {
  kRefused,        // "Access denied", the handler is not called
  kSessionBucket,  // the handler is given the session's bucket (buckets, objects)
  kSecondTest,     // the bucket the handler reads must be the session's
};

// Where the handler of a kSecondTest action reads its bucket.
enum class BucketSource {
  kNone,
  kFormBucket,   // form value `bucket` (upload)
  kQueryBucket,  // query `bucket` (delete, download)
  kQueryName,    // query `name` (bucket/keys)
};

struct ApiActionInfo {
  std::string_view path;  // behind /api/
  ApiAction action;
  BucketBoundRule bucketBound;
  BucketSource boundSource;
  // Reads that another site may make a browser send (it cannot read the reply); every other
  // action changes state (or holds secrets) and is answered only to a request with a sign
  // that the panel's own pages sent it (hasSameOriginSignal).
  bool crossSiteAllowed;
  // The action uses the form's file parts; other actions drop them as the body is read.
  bool keepsFiles;
};

// Every action, in the order above.
std::span<const ApiActionInfo> apiActions();

// The action named by `path` (what follows /api/), compared exactly and with case; null for
// any other path, the empty one and a known action with a trailing "/" included.
const ApiActionInfo* findApiAction(std::string_view path);

}  // namespace varnoke::panel
