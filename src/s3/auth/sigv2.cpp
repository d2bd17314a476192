/*
 * Verifies Signature Version 2 requests: it parses the "AWS key:signature" header, builds the
 * string to sign and compares Base64 HMAC-SHA1 signatures. The string to sign has a head and a
 * canonical resource. The head holds the method, Content-MD5, Content-Type, a date line and the
 * x-amz-* headers. Clients differ in what they sign, so verification builds the head once per date
 * line and appends each candidate resource from sigv2CanonicalResources, stopping at the first
 * match. sigv2StringToSign gives only the documented form.
 */
#include "s3/auth/sigv2.h"

#include <algorithm>
#include <map>
#include <span>

#include "core/ascii.h"
#include "core/crypto.h"
#include "http/headers.h"

namespace varnoke::s3::auth {
namespace {

// Kept in byte order of the names: sigv2CanonicalResource appends them in array order, and the
// canonical resource must list them sorted.
constexpr std::string_view kSubResources[] = {
    "acl",        "lifecycle", "location",       "logging",  "notification",
    "partNumber", "policy",    "requestPayment", "torrent",  "uploadId",
    "uploads",    "versionId", "versioning",     "versions",
};

// The wider list that AWS's SDKs and s3cmd sign, in byte order of the names.
constexpr std::string_view kClientSubResources[] = {
    "accelerate",
    "acl",
    "analytics",
    "cors",
    "delete",
    "encryption",
    "intelligent-tiering",
    "inventory",
    "legal-hold",
    "lifecycle",
    "location",
    "logging",
    "metrics",
    "notification",
    "object-lock",
    "ownershipControls",
    "partNumber",
    "policy",
    "policyStatus",
    "publicAccessBlock",
    "replication",
    "requestPayment",
    "response-cache-control",
    "response-content-disposition",
    "response-content-encoding",
    "response-content-language",
    "response-content-type",
    "response-expires",
    "restore",
    "retention",
    "select",
    "select-type",
    "storageClass",
    "tagging",
    "torrent",
    "uploadId",
    "uploads",
    "versionId",
    "versioning",
    "versions",
    "website",
};

// The span views a static array, so it stays valid after the call.
std::span<const std::string_view> subResourcesOf(SubResourceList list) {
  if (list == SubResourceList::Clients) return kClientSubResources;
  return kSubResources;
}

// The lines before the canonical resource, the date line included.
std::string stringToSignHead(std::string_view method, const http::Headers& headers,
                             std::string_view dateLine) {
  std::string out(method);
  out += '\n';
  // An absent Content-MD5 or Content-Type still gets its line, left empty, so the line count never
  // changes.
  out += headers.get("Content-MD5");
  out += '\n';
  out += headers.get("Content-Type");
  out += '\n';
  out += dateLine;
  out += '\n';
  // One line per distinct name, with the first value of that name.
  std::map<std::string, std::string_view> amzHeaders;
  // Lowercasing merges "X-Amz-Acl" and "x-amz-acl" into one entry, and try_emplace keeps the first
  // value seen. For example, "X-Amz-Meta-B: 2" then "x-amz-acl: private" yield
  // "x-amz-acl:private\nx-amz-meta-b:2\n".
  for (const auto& [name, value] : headers) {
    std::string lower = toLower(name);
    if (lower.starts_with("x-amz-"))
      amzHeaders.try_emplace(std::move(lower), http::trimWhiteSpace(value));
  }
  // The map iterates its keys in byte order, which gives the required sort.
  for (const auto& [name, value] : amzHeaders) {
    out += name;
    out += ':';
    out += value;
    out += '\n';
  }
  return out;
}

}  // namespace

S3Result<SigV2Authorization> parseSigV2Authorization(std::string_view header) {
  // The access key is everything before the first colon and may be empty; the signature is
  // everything after it and may itself hold colons.
  if (!header.starts_with("AWS ")) return s3Fail(S3Code::InvalidArgument);
  header.remove_prefix(4);
  size_t colon = header.find(':');
  if (colon == std::string_view::npos) return s3Fail(S3Code::InvalidArgument);
  std::string_view signature = header.substr(colon + 1);
  if (signature.find('\n') != std::string_view::npos) return s3Fail(S3Code::InvalidArgument);
  return SigV2Authorization{std::string(header.substr(0, colon)), std::string(signature)};
}

std::string sigv2CanonicalResource(std::string_view decodedPath, const http::QueryParams& query,
                                   SubResourceList list) {
  std::string out(decodedPath);
  bool first = true;
  // Example: path "/b/k" with partNumber=2 and uploadId=7 gives "/b/k?partNumber=2&uploadId=7"; a
  // sub-resource with an empty value is written as its bare name.
  for (std::string_view name : subResourcesOf(list)) {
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

std::vector<std::string> sigv2CanonicalResources(std::string_view decodedPath,
                                                 const http::QueryParams& query) {
  std::vector<std::string> out;
  out.push_back(sigv2CanonicalResource(decodedPath, query, SubResourceList::Documented));
  std::string wide = sigv2CanonicalResource(decodedPath, query, SubResourceList::Clients);
  // botocore's HmacV1 signer writes an operation's own selector (?uploads, ?delete, ?tagging)
  // into the path it signs and then appends the sub-resources of the query once more:
  // "/b/k?uploads?uploads". The selector is a sub-resource without value of the query.
  const std::string_view suffix = std::string_view(wide).substr(decodedPath.size());
  // One extra candidate for each clients' sub-resource present without a value; a query with none
  // adds nothing.
  for (std::string_view name : kClientSubResources) {
    const std::string* value = query.find(name);
    if (!value || !value->empty()) continue;
    std::string doubled(decodedPath);
    doubled += '?';
    doubled += name;
    doubled += suffix;
    out.push_back(std::move(doubled));
  }
  // The wide form goes right after the documented one and before the doubled forms, and only when
  // it differs, so no resource is hashed twice.
  if (wide != out.front()) out.insert(out.begin() + 1, std::move(wide));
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
  // Only the documented list; the other candidates are tried just during verification.
  return stringToSignHead(method, headers, dateLine) +
         sigv2CanonicalResource(decodedPath, query, SubResourceList::Documented);
}

std::string signatureV2(std::string_view secret, std::string_view toSign) {
  return base64Encode(hmacSha1(secret, toSign));
}

bool sigv2SignatureMatches(std::string_view secret, const SignedRequest& request,
                           std::string_view dateLine, std::string_view signature) {
  const std::string head = stringToSignHead(request.method, request.headers, dateLine);
  for (const std::string& resource : sigv2CanonicalResources(request.path, request.query)) {
    // Returns at the first matching candidate, so a signature over the documented resource costs a
    // single HMAC.
    if (constantTimeEquals(signatureV2(secret, head + resource), signature)) return true;
  }
  return false;
}

S3Result<std::string> verifySigV2(const SigV2Authorization& authorization,
                                  const SignedRequest& request, const SecretLookup& secret,
                                  std::chrono::system_clock::time_point now) {
  // The secret is checked before the time, so an unknown key is reported even on a skewed request.
  auto key = requireSecret(secret);
  if (!key) return std::unexpected(key.error());
  auto time = establishRequestTime(request.headers, now);
  if (!time) return std::unexpected(time.error());
  // Clients following AWS's own rule sign the Date header as they sent it, which is empty
  // when they date the request with x-amz-date (s3cmd does).
  const std::string heads[] = {
      stringToSignHead(request.method, request.headers, formatRfc1123(*time)),
      stringToSignHead(request.method, request.headers, request.headers.get("Date")),
  };
  // The documented sub-resources first; only a signature that fails them is tried with the
  // wider list that clients sign.
  for (const std::string& resource : sigv2CanonicalResources(request.path, request.query)) {
    // For each resource, the formatted date is tried before the Date header as sent, which means
    // up to twice as many HMACs as candidates.
    for (const std::string& head : heads) {
      if (constantTimeEquals(signatureV2(*key, head + resource), authorization.signature))
        return authorization.accessKey;
    }
  }
  // A mismatch here answers AccessDenied, unlike SigV4's SignatureDoesNotMatch.
  return s3Fail(S3Code::AccessDenied);
}

}  // namespace varnoke::s3::auth
