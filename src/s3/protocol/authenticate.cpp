#include "s3/protocol/authenticate.h"

#include <chrono>
#include <string>
#include <vector>

#include "s3/auth/sigv2.h"
#include "s3/auth/sigv4_verifier.h"
#include "s3/request_vars.h"

namespace varnoke::s3 {
namespace {

auth::SecretLookup lookupSecret(S3Exchange& ex, std::string_view accessKey, std::string_view region) {
  return ex.backend.SecretKey(ex.request, accessKey, region);
}

S3Status authenticateV4(S3Exchange& ex, std::string_view header) {
  http::Request& r = ex.request;
  auto parsed = auth::parseSigV4Authorization(header);
  if (!parsed) return std::unexpected(parsed.error());
  auth::SecretLookup secret = lookupSecret(ex, parsed->accessKey, parsed->region);
  const std::string host = r.headers.get("Host");
  const auto now = std::chrono::system_clock::now();

  auto context = auth::verifySigV4(*parsed, {r.method, r.path, r.query, r.headers, host}, secret, now);
  // A client addressing bucket.s3.domain signs the path it sent, before the bucket was put
  // in front of it for routing.
  auto original = r.vars.find(var::kVirtualHostPath);
  if (!context && context.error().code == S3Code::SignatureDoesNotMatch && original != r.vars.end()) {
    auto retry = auth::verifySigV4(*parsed, {r.method, original->second, r.query, r.headers, host},
                                   secret, now);
    if (retry) context = std::move(retry);
  }
  if (!context) return std::unexpected(context.error());
  auth::recordSigV4Vars(*context, r.vars);
  return {};
}

S3Status authenticateV2(S3Exchange& ex, std::string_view header) {
  http::Request& r = ex.request;
  auto parsed = auth::parseSigV2Authorization(header);
  if (!parsed) return std::unexpected(parsed.error());
  auth::SecretLookup secret = lookupSecret(ex, parsed->accessKey, "");
  const std::string host = r.headers.get("Host");
  const auto now = std::chrono::system_clock::now();
  auto verified = auth::verifySigV2(*parsed, {r.method, r.path, r.query, r.headers, host}, secret, now);
  // Clients differ in the resource they sign: path-style clients (boto3, s3cmd) sign a
  // bucket as "/bucket/" while sending "/bucket", and s3cmd signs the path as it sent it,
  // percent-encoded. Each is tried in turn after the decoded path.
  std::vector<std::string> alternatives;
  if (!ex.route.bucket.empty() && ex.route.key.empty() && r.path.back() != '/')
    alternatives.push_back(r.path + "/");
  if (r.rawPath != r.path && r.vars.find(var::kVirtualHostPath) == r.vars.end())
    alternatives.push_back(r.rawPath);
  for (const std::string& resource : alternatives) {
    if (verified || verified.error().code != S3Code::AccessDenied) break;
    auto retry = auth::verifySigV2(*parsed, {r.method, resource, r.query, r.headers, host}, secret, now);
    if (retry) verified = std::move(retry);
  }
  if (!verified) return std::unexpected(verified.error());
  r.vars[var::kAuthMethod] = "v2";
  r.vars[var::kAuthAccessKey] = parsed->accessKey;
  return {};
}

}  // namespace

S3Status authenticate(S3Exchange& ex) {
  const std::string header = ex.request.headers.get("Authorization");
  switch (auth::authSchemeOf(header)) {
    case auth::AuthScheme::SigV4:
      return authenticateV4(ex, header);
    case auth::AuthScheme::SigV2:
      return authenticateV2(ex, header);
    case auth::AuthScheme::Unsigned:
      break;
  }
  ex.request.vars[var::kAuthMethod] = "custom";
  if (!ex.backend.CustomAuth(ex.request)) return s3Fail(S3Code::AccessDenied);
  return {};
}

}  // namespace varnoke::s3
