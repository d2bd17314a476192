#include "s3/protocol/authenticate.h"

#include <chrono>
#include <string>
#include <vector>

#include "core/log.h"
#include "s3/auth/presigned.h"
#include "s3/auth/sigv2.h"
#include "s3/auth/sigv4_verifier.h"
#include "s3/request_vars.h"

namespace varnoke::s3 {
namespace {

// The signer of `accessKey`, once per request: its secret checks the signature, and the user
// it acts for becomes the caller's once the signature checks out.
struct SignerLookup {
  auth::SecretLookup secret = std::optional<std::string>();
  std::string user;
  bool bucketKey = false;
};

SignerLookup lookupSigner(S3Exchange& ex, std::string_view accessKey, std::string_view region) {
  const http::Request& r = ex.request;
  logf("[S3] SecretKey request for accessKey: {} (Host: {}, Path: {}, Method: {})", accessKey,
       r.headers.get("Host"), r.path, r.method);
  std::optional<Signer> signer = ex.backend.SecretKey(accessKey, region);
  if (!signer) return {};
  return {std::move(signer->secret), std::move(signer->user), signer->bucketKey};
}

// Records who the verified request comes from.
void admit(S3Exchange& ex, AuthMethod method, std::string_view accessKey, SignerLookup& signer,
           std::optional<auth::SigV4Context> sigV4 = std::nullopt) {
  logf("[S3] getRequestUser: accessKey from context: {}", accessKey);
  if (signer.bucketKey)
    logf("[S3] getRequestUser: bucket token {} belongs to owner: {}", accessKey, signer.user);
  ex.caller = S3Caller{method, std::string(accessKey), std::move(signer.user), std::move(sigV4), {}};
}

// Verifies with the decoded path, then, when the signature does not match and the client
// addressed bucket.s3.domain, with the path it sent before the bucket was put in front of it
// for routing: such a client signs that path.
template <class Verify>
auto verifyAnyPath(S3Exchange& ex, const Verify& verify) {
  http::Request& r = ex.request;
  auto result = verify(std::string_view(r.path));
  auto original = r.vars.find(var::kVirtualHostPath);
  if (!result && result.error().code == S3Code::SignatureDoesNotMatch && original != r.vars.end()) {
    auto retry = verify(std::string_view(original->second));
    if (retry) result = std::move(retry);
  }
  return result;
}

// Clients differ in the resource they sign with Signature Version 2: path-style clients
// (boto3, s3cmd) sign a bucket as "/bucket/" while sending "/bucket", and s3cmd signs the path
// as it sent it, percent-encoded. Each is tried in turn after the decoded path.
template <class Verify>
S3Result<std::string> verifyAnyV2Resource(S3Exchange& ex, const Verify& verify) {
  http::Request& r = ex.request;
  S3Result<std::string> verified = verify(std::string_view(r.path));
  std::vector<std::string> alternatives;
  if (!ex.route.bucket.empty() && ex.route.key.empty() && r.path.back() != '/')
    alternatives.push_back(r.path + "/");
  if (r.rawPath != r.path && r.vars.find(var::kVirtualHostPath) == r.vars.end())
    alternatives.push_back(r.rawPath);
  for (const std::string& resource : alternatives) {
    if (verified || verified.error().code != S3Code::AccessDenied) break;
    auto retry = verify(std::string_view(resource));
    if (retry) verified = std::move(retry);
  }
  return verified;
}

S3Status authenticateV4(S3Exchange& ex, std::string_view header) {
  http::Request& r = ex.request;
  auto parsed = auth::parseSigV4Authorization(header);
  if (!parsed) return std::unexpected(parsed.error());
  SignerLookup signer = lookupSigner(ex, parsed->accessKey, parsed->region);
  const std::string host = r.headers.get("Host");
  const auto now = std::chrono::system_clock::now();
  auto context = verifyAnyPath(ex, [&](std::string_view path) {
    return auth::verifySigV4(*parsed, {r.method, path, r.query, r.headers, host}, signer.secret,
                             now);
  });
  if (!context) return std::unexpected(context.error());
  admit(ex, AuthMethod::V4, parsed->accessKey, signer, std::move(*context));
  return {};
}

S3Status authenticateV2(S3Exchange& ex, std::string_view header) {
  http::Request& r = ex.request;
  auto parsed = auth::parseSigV2Authorization(header);
  if (!parsed) return std::unexpected(parsed.error());
  SignerLookup signer = lookupSigner(ex, parsed->accessKey, "");
  const std::string host = r.headers.get("Host");
  const auto now = std::chrono::system_clock::now();
  auto verified = verifyAnyV2Resource(ex, [&](std::string_view resource) {
    return auth::verifySigV2(*parsed, {r.method, resource, r.query, r.headers, host}, signer.secret,
                             now);
  });
  if (!verified) return std::unexpected(verified.error());
  admit(ex, AuthMethod::V2, parsed->accessKey, signer);
  return {};
}

S3Status authenticatePresignedV4(S3Exchange& ex) {
  http::Request& r = ex.request;
  auto parsed = auth::parsePresignedV4(r.query);
  if (!parsed) return std::unexpected(parsed.error());
  SignerLookup signer =
      lookupSigner(ex, parsed->authorization.accessKey, parsed->authorization.region);
  const std::string host = r.headers.get("Host");
  const auto now = std::chrono::system_clock::now();
  auto context = verifyAnyPath(ex, [&](std::string_view path) {
    return auth::verifyPresignedV4(*parsed, {r.method, path, r.query, r.headers, host},
                                   signer.secret, now);
  });
  if (!context) return std::unexpected(context.error());
  admit(ex, AuthMethod::V4, parsed->authorization.accessKey, signer, std::move(*context));
  return {};
}

S3Status authenticatePresignedV2(S3Exchange& ex) {
  http::Request& r = ex.request;
  auto parsed = auth::parsePresignedV2(r.query);
  if (!parsed) return std::unexpected(parsed.error());
  SignerLookup signer = lookupSigner(ex, parsed->accessKey, "");
  const std::string host = r.headers.get("Host");
  const auto now = std::chrono::system_clock::now();
  auto verified = verifyAnyV2Resource(ex, [&](std::string_view resource) {
    return auth::verifyPresignedV2(*parsed, {r.method, resource, r.query, r.headers, host},
                                   signer.secret, now);
  });
  if (!verified) return std::unexpected(verified.error());
  admit(ex, AuthMethod::V2, parsed->accessKey, signer);
  return {};
}

// Links are for sharing an object for a while and for letting a browser upload one: reading,
// writing and deleting objects. Bucket operations need a signed request.
bool presignable(const S3Exchange& ex) {
  const std::string& method = ex.request.method;
  if (ex.route.key.empty()) return false;
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE";
}

S3Status authenticateByQuery(S3Exchange& ex, auth::QuerySignature kind) {
  if (ex.request.headers.has("Authorization")) {
    return std::unexpected(s3Error(
        S3Code::InvalidArgument,
        "Only one auth mechanism allowed; only the X-Amz-Algorithm query parameter, Signature "
        "query string parameter or the Authorization header should be specified"));
  }
  if (!presignable(ex)) {
    return std::unexpected(s3Error(
        S3Code::AccessDenied,
        "Query-string signatures are accepted for reading, writing and deleting objects only"));
  }
  return kind == auth::QuerySignature::V4 ? authenticatePresignedV4(ex)
                                          : authenticatePresignedV2(ex);
}

}  // namespace

S3Status authenticate(S3Exchange& ex) {
  if (auto kind = auth::querySignatureOf(ex.request.query); kind != auth::QuerySignature::None)
    return authenticateByQuery(ex, kind);
  const std::string header = ex.request.headers.get("Authorization");
  switch (auth::authSchemeOf(header)) {
    case auth::AuthScheme::SigV4:
      return authenticateV4(ex, header);
    case auth::AuthScheme::SigV2:
      return authenticateV2(ex, header);
    case auth::AuthScheme::Unsigned:
      break;
  }
  // No backend admits an unsigned request, so the caller stays empty here.
  if (!ex.backend.CustomAuth(ex.request.method, ex.request.path))
    return s3Fail(S3Code::AccessDenied);
  return {};
}

}  // namespace varnoke::s3
