// The names of the request variables (http::Request::vars) the S3 side records on a request,
// in one place: the pipeline writes them, authentication fills the auth* ones, and the
// backend and the chunked-body decoder read them back.
#pragma once

namespace varnoke::s3::var {

// Set by the pipeline once the request is routed.
inline constexpr char kRequestId[] = "requestId";
inline constexpr char kBucket[] = "bucket";
inline constexpr char kKey[] = "key";

// How the request was authenticated: "v4", "v2" or "custom" (refused unsigned requests).
inline constexpr char kAuthMethod[] = "authMethod";
inline constexpr char kAuthAccessKey[] = "authAccessKey";
// SigV4 only: what decoding its signed chunks needs (the signing key in hex).
inline constexpr char kAuthRegion[] = "authRegion";
inline constexpr char kAuthSignature[] = "authSignature";
inline constexpr char kAuthSigningKey[] = "authSigningKey";
inline constexpr char kAuthRequestTime[] = "authRequestTime";
inline constexpr char kAuthCredentialDate[] = "authCredentialDate";

// The path as the client sent it, when a virtual-host name put the bucket in front of it
// (set by the front dispatcher; signatures cover this path).
inline constexpr char kVirtualHostPath[] = "virtualHostPath";

}  // namespace varnoke::s3::var
