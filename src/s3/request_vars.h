// The names of the request variables (http::Request::vars) the S3 side records on a request,
// in one place: the pipeline writes them and the front dispatcher adds the virtual-host path.
// Who the request comes from is not among them: authentication hands that on as an S3Caller
// (s3/auth/caller.h).
#pragma once

namespace varnoke::s3::var {

// Set by the pipeline once the request is routed.
inline constexpr char kRequestId[] = "requestId";
inline constexpr char kBucket[] = "bucket";
inline constexpr char kKey[] = "key";

// Set (to "1") by the body pre-read when it left a large plain part body on the connection,
// to be checked as it streams (s3/protocol/body_preread.h, BodyUse::kPartUpload).
inline constexpr char kBodyStreamed[] = "bodyStreamed";

// The path as the client sent it, when a virtual-host name put the bucket in front of it
// (set by the front dispatcher; signatures cover this path).
inline constexpr char kVirtualHostPath[] = "virtualHostPath";

}  // namespace varnoke::s3::var
