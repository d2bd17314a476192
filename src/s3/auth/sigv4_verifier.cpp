/*
 * Parses SigV4 Authorization headers with a cursor: consume and takeUntil advance a string_view in
 * place. It also verifies requests in this order: the host and dating header must be signed, the
 * secret is looked up, the canonical request is built from the shared aws helpers, and the request
 * time is established. The signing key then comes from the per-access-key cache. The returned
 * context carries that key and the signature on for chunk checks.
 */
#include "s3/auth/sigv4_verifier.h"

#include <algorithm>

#include "core/crypto.h"
#include "http/headers.h"
#include "s3/auth/request_time.h"
#include "s3/auth/signing_key_cache.h"

namespace varnoke::s3::auth {
namespace {

// Consumes `prefix` from the front of `s`.
bool consume(std::string_view& s, std::string_view prefix) {
  // On a mismatch `s` is left untouched, so an optional prefix can be tried without checking the
  // result.
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Consumes text up to (not including) the next `stop`, then the stop itself.
std::optional<std::string_view> takeUntil(std::string_view& s, char stop) {
  size_t at = s.find(stop);
  // On failure `s` is left unchanged.
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view part = s.substr(0, at);
  s.remove_prefix(at + 1);
  return part;
}

}  // namespace

S3Result<SigV4Authorization> parseSigV4Authorization(std::string_view header) {
  auto malformed = [] { return s3Fail(S3Code::AuthorizationHeaderMalformed); };
  std::string_view s = header;
  if (!consume(s, "AWS4-HMAC-SHA256 Credential=")) return malformed();
  // The three scope fields cannot hold "/", so the first three slashes delimit them.
  auto accessKey = takeUntil(s, '/');
  // Each field is read only if the previous one was found; fewer than three slashes fail at the
  // region check.
  auto date = accessKey ? takeUntil(s, '/') : std::nullopt;
  auto region = date ? takeUntil(s, '/') : std::nullopt;
  if (!region || !consume(s, "s3/aws4_request,")) return malformed();
  consume(s, " ");
  if (!consume(s, "SignedHeaders=")) return malformed();
  // The list cannot hold ",", so it ends at the first comma.
  auto list = takeUntil(s, ',');
  // An empty list is refused, but empty names between semicolons ("host;;x-amz-date") pass through
  // as empty entries.
  if (!list || list->empty()) return malformed();
  consume(s, " ");
  if (!consume(s, "Signature=")) return malformed();
  // The signature is not checked further here; a wrong length or non-hex text simply fails the
  // comparison later.
  if (s.empty() || s.find('\n') != std::string_view::npos) return malformed();

  SigV4Authorization out;
  out.accessKey = *accessKey;
  out.credentialDate = *date;
  out.region = *region;
  out.signature = s;
  std::string_view names = *list;
  // Emits the piece before each ";" and then the last piece: "host;x-amz-date" gives {"host",
  // "x-amz-date"}.
  for (;;) {
    size_t semi = names.find(';');
    out.signedHeaders.emplace_back(names.substr(0, semi));
    if (semi == std::string_view::npos) break;
    names.remove_prefix(semi + 1);
  }
  // canonicalRequest needs sorted names, and clients may list them in any order.
  std::sort(out.signedHeaders.begin(), out.signedHeaders.end());
  return out;
}

S3Status checkSignedHeaders(const std::vector<std::string>& signedNames,
                            const http::Headers& headers) {
  auto isSigned = [&](std::string_view name) {
    return std::any_of(signedNames.begin(), signedNames.end(), [&](const std::string& signedName) {
      return http::iequals(signedName, name);
    });
  };
  const std::string_view datedBy = headers.get("x-amz-date").empty() ? "date" : "x-amz-date";
  if (!isSigned("host") || !isSigned(datedBy)) return s3Fail(S3Code::AccessDenied);
  return {};
}

S3Result<SigV4Context> verifySigV4(const SigV4Authorization& authorization,
                                   const SignedRequest& request, const SecretLookup& secret,
                                   std::chrono::system_clock::time_point now) {
  // Runs before the secret lookup, so a request with host or its date left unsigned is refused
  // without touching the secret store.
  if (auto covered = checkSignedHeaders(authorization.signedHeaders, request.headers); !covered)
    return std::unexpected(covered.error());
  auto key = requireSecret(secret);
  if (!key) return std::unexpected(key.error());
  // The payload hash is the x-amz-content-sha256 header as sent; nothing here hashes the body.
  std::string canonical = aws::canonicalRequest(
      request.method, request.path, request.query, request.headers, authorization.signedHeaders,
      request.host, request.headers.get("x-amz-content-sha256"));
  auto time = establishRequestTime(request.headers, now);
  if (!time) return std::unexpected(time.error());

  SigV4Context context;
  context.accessKey = authorization.accessKey;
  context.region = authorization.region;
  context.credentialDate = authorization.credentialDate;
  context.signature = authorization.signature;
  // Re-formatted from the parsed time rather than copied from the header text.
  context.requestTime = formatAmzDate(*time);
  context.signingKey =
      cachedSigningKey(context.accessKey, *key, context.credentialDate, context.region);
  // The scope uses the date and region as written in the header; nothing here compares them with
  // the request time.
  std::string expected = aws::signatureV4(
      context.signingKey, aws::stringToSign(context.requestTime, context.scope(), canonical));
  if (!constantTimeEquals(expected, authorization.signature))
    return s3Fail(S3Code::SignatureDoesNotMatch);
  return context;
}

}  // namespace varnoke::s3::auth
