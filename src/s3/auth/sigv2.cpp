#include "s3/auth/sigv2.h"

#include <algorithm>
#include <map>

#include "core/ascii.h"
#include "core/crypto.h"
#include "http/headers.h"

namespace varnoke::s3::auth {
namespace {

constexpr std::string_view kSubResources[] = {
    "acl",        "lifecycle", "location",       "logging",  "notification",
    "partNumber", "policy",    "requestPayment", "torrent",  "uploadId",
    "uploads",    "versionId", "versioning",     "versions",
};

}  // namespace

S3Result<SigV2Authorization> parseSigV2Authorization(std::string_view header) {
  if (!header.starts_with("AWS ")) return s3Fail(S3Code::InvalidArgument);
  header.remove_prefix(4);
  size_t colon = header.find(':');
  if (colon == std::string_view::npos) return s3Fail(S3Code::InvalidArgument);
  std::string_view signature = header.substr(colon + 1);
  if (signature.find('\n') != std::string_view::npos) return s3Fail(S3Code::InvalidArgument);
  return SigV2Authorization{std::string(header.substr(0, colon)), std::string(signature)};
}

std::string sigv2CanonicalResource(std::string_view decodedPath, const http::QueryParams& query) {
  std::string out(decodedPath);
  bool first = true;
  for (std::string_view name : kSubResources) {
    const std::string* value = query.find(name);
    if (!value) continue;
    out += first ? '?' : '&';
    first = false;
    out += name;
    if (!value->empty()) {
      out += '=';
      out += *value;
    }
  }
  return out;
}

std::string sigv2StringToSign(std::string_view method, const http::Headers& headers,
                              std::string_view decodedPath, const http::QueryParams& query,
                              const RequestTime& time) {
  return sigv2StringToSign(method, headers, decodedPath, query, formatRfc1123(time));
}

std::string sigv2StringToSign(std::string_view method, const http::Headers& headers,
                              std::string_view decodedPath, const http::QueryParams& query,
                              std::string_view dateLine) {
  std::string out(method);
  out += '\n';
  out += headers.get("Content-MD5");
  out += '\n';
  out += headers.get("Content-Type");
  out += '\n';
  out += dateLine;
  out += '\n';
  // One line per distinct name, with the first value of that name.
  std::map<std::string, std::string_view> amzHeaders;
  for (const auto& [name, value] : headers) {
    std::string lower = toLower(name);
    if (lower.starts_with("x-amz-"))
      amzHeaders.try_emplace(std::move(lower), http::trimWhiteSpace(value));
  }
  for (const auto& [name, value] : amzHeaders) {
    out += name;
    out += ':';
    out += value;
    out += '\n';
  }
  out += sigv2CanonicalResource(decodedPath, query);
  return out;
}

std::string signatureV2(std::string_view secret, std::string_view toSign) {
  return base64Encode(hmacSha1(secret, toSign));
}

S3Result<std::string> verifySigV2(const SigV2Authorization& authorization,
                                  const SignedRequest& request, const SecretLookup& secret,
                                  std::chrono::system_clock::time_point now) {
  auto key = requireSecret(secret);
  if (!key) return std::unexpected(key.error());
  auto time = establishRequestTime(request.headers, now);
  if (!time) return std::unexpected(time.error());
  std::string expected = signatureV2(
      *key, sigv2StringToSign(request.method, request.headers, request.path, request.query, *time));
  if (constantTimeEquals(expected, authorization.signature)) return authorization.accessKey;
  // Clients following AWS's own rule sign the Date header as they sent it, which is empty
  // when they date the request with x-amz-date (s3cmd does).
  const std::string sentDate = request.headers.get("Date");
  expected = signatureV2(*key, sigv2StringToSign(request.method, request.headers, request.path,
                                                 request.query, sentDate));
  if (constantTimeEquals(expected, authorization.signature)) return authorization.accessKey;
  return s3Fail(S3Code::AccessDenied);
}

}  // namespace varnoke::s3::auth
