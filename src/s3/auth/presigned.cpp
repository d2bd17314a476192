/*
 * Reads and checks the two forms of presigned link. querySignatureOf picks the form from the
 * query; the parse functions check only the shape of the parameters and fill PresignedV4 or
 * PresignedV2, and the verify functions then check headers, secret, time window and signature.
 * SigV4 rebuilds the canonical request with every query parameter but the signature and the
 * UNSIGNED-PAYLOAD hash, and signs it with a key taken from the shared signing-key cache. SigV2
 * passes the Expires text, as sent, to sigv2SignatureMatches in place of a date.
 */
#include "s3/auth/presigned.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "aws/sigv4.h"
#include "core/crypto.h"
#include "core/decimal_text.h"
#include "http/headers.h"
#include "s3/auth/signing_key_cache.h"
#include "s3/auth/sigv2.h"

namespace varnoke::s3::auth {
namespace {

// The six parameters parsePresignedV4 needs present and non-empty; whichever is missing, the error
// text is the same list of all six.
constexpr std::string_view kV4Parameters[] = {"X-Amz-Algorithm",     "X-Amz-Credential",
                                              "X-Amz-Date",          "X-Amz-Expires",
                                              "X-Amz-SignedHeaders", "X-Amz-Signature"};

std::unexpected<S3Error> badQueryParameters(std::string message) {
  return std::unexpected(s3Error(S3Code::AuthorizationQueryParametersError, std::move(message)));
}

std::unexpected<S3Error> presignDenied(std::string message) {
  return std::unexpected(s3Error(S3Code::AccessDenied, std::move(message)));
}

// "key/yyyymmdd/region/s3/aws4_request" into the authorization's scope fields.
bool readCredential(std::string_view credential, SigV4Authorization& out) {
  // Splits at every slash and keeps empty pieces, so "AKID/20130524/us-east-1/s3/aws4_request"
  // gives five parts, while "a//b", a trailing slash or a key holding a slash gives an empty or
  // extra part and is refused below.
  std::vector<std::string_view> parts;
  for (;;) {
    size_t slash = credential.find('/');
    parts.push_back(credential.substr(0, slash));
    // With no slash left, substr(0, npos) has already taken the whole rest as the last part.
    if (slash == std::string_view::npos) break;
    credential.remove_prefix(slash + 1);
  }
  // Date and region are only required to be non-empty here; both feed the signing key, so a wrong
  // value shows up later as a signature mismatch.
  if (parts.size() != 5 || parts[0].empty() || parts[1].empty() || parts[2].empty() ||
      parts[3] != aws::kS3Service || parts[4] != "aws4_request") {
    return false;
  }
  out.accessKey = parts[0];
  out.credentialDate = parts[1];
  out.region = parts[2];
  return true;
}

// The basic ISO 8601 form alone: "20130524T000000Z".
std::optional<RequestTime> readAmzDate(std::string_view text) {
  // The length and the positions of T and Z accept only the ISO basic form ("20130524T000000Z" has
  // T at index 8 and Z at index 15), so the RFC 1123 forms that parseRequestTime also reads are
  // refused here.
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  return parseRequestTime(text);
}

// The query without X-Amz-Signature: what a SigV4 link signs.
http::QueryParams withoutSignature(const http::QueryParams& query) {
  // Every other parameter keeps its place and its duplicates; only entries named exactly
  // X-Amz-Signature are dropped, because a signature cannot cover itself.
  std::vector<http::QueryParams::Param> kept;
  for (const auto& param : query) {
    if (param.first != "X-Amz-Signature") kept.push_back(param);
  }
  return http::QueryParams(std::move(kept));
}

}  // namespace

QuerySignature querySignatureOf(const http::QueryParams& query) {
  // X-Amz-Algorithm is tested first, so a query holding it together with Signature counts as V4.
  if (query.has("X-Amz-Algorithm")) return QuerySignature::V4;
  if (query.has("AWSAccessKeyId") || query.has("Signature")) return QuerySignature::V2;
  return QuerySignature::None;
}

S3Result<PresignedV4> parsePresignedV4(const http::QueryParams& query) {
  for (std::string_view name : kV4Parameters) {
    const std::string* value = query.find(name);
    if (!value || value->empty()) {
      return badQueryParameters(
          "Query-string authentication version 4 requires the X-Amz-Algorithm, "
          "X-Amz-Credential, X-Amz-Signature, X-Amz-Date, X-Amz-SignedHeaders, and "
          "X-Amz-Expires parameters.");
    }
    // The canonical request and the string to sign separate their fields with line feeds, so no
    // signed value may hold one.
    if (value->find('\n') != std::string::npos)
      return badQueryParameters(std::string(name) + " must not hold a line feed.");
  }
  if (query.get("X-Amz-Algorithm") != aws::kSigV4Algorithm)
    return badQueryParameters("X-Amz-Algorithm only supports \"AWS4-HMAC-SHA256\"");

  PresignedV4 out;
  if (!readCredential(query.get("X-Amz-Credential"), out.authorization)) {
    return badQueryParameters(
        "Error parsing the X-Amz-Credential parameter; the Credential is mal-formed; expecting "
        "\"<YOUR-AKID>/YYYYMMDD/REGION/s3/aws4_request\".");
  }
  auto date = readAmzDate(query.get("X-Amz-Date"));
  if (!date) {
    return badQueryParameters(
        "X-Amz-Date must be in the ISO8601 Long Format \"yyyyMMdd'T'HHmmss'Z'\"");
  }
  out.date = *date;
  // The range includes both ends: 1 and 604800 pass, 0 and 604801 fail.
  auto expires = parseDecimalInt64(query.get("X-Amz-Expires"));
  if (!expires || *expires < 1 || *expires > kMaxPresignedExpirySeconds) {
    return badQueryParameters(
        "X-Amz-Expires must be a whole number of seconds from 1 to 604800 (a week).");
  }
  out.expiresSeconds = *expires;

  // Held in a named string so that the view below points at storage that lives through the loop.
  const std::string signedList = query.get("X-Amz-SignedHeaders");
  std::string_view names = signedList;
  // Splits at semicolons: "host;x-amz-date" gives two names, while "host;;x" or a trailing ";"
  // gives an empty name and fails.
  for (;;) {
    size_t semi = names.find(';');
    std::string_view name = names.substr(0, semi);
    if (name.empty()) return badQueryParameters("X-Amz-SignedHeaders holds an empty name.");
    out.authorization.signedHeaders.emplace_back(name);
    if (semi == std::string_view::npos) break;
    names.remove_prefix(semi + 1);
  }
  // Sorted byte by byte, so a link listing "x-amz-date;host" yields host, then x-amz-date.
  std::sort(out.authorization.signedHeaders.begin(), out.authorization.signedHeaders.end());
  out.authorization.signature = query.get("X-Amz-Signature");
  return out;
}

S3Result<SigV4Context> verifyPresignedV4(const PresignedV4& presigned, const SignedRequest& request,
                                         const SecretLookup& secret,
                                         std::chrono::system_clock::time_point now) {
  const SigV4Authorization& authorization = presigned.authorization;
  const bool hostSigned =
      std::any_of(authorization.signedHeaders.begin(), authorization.signedHeaders.end(),
                  [](const std::string& name) { return http::iequals(name, "host"); });
  if (!hostSigned) return presignDenied("X-Amz-SignedHeaders must include host.");
  // A link grants one request: a header that changes what S3 does (x-amz-copy-source turns
  // a write into a copy of another object) must be one its maker signed.
  for (const auto& header : request.headers) {
    const std::string& name = header.first;
    // Only headers whose names begin with x-amz- (in any letter case) must be signed; others, such
    // as Content-Type, are not checked here.
    if (name.size() < 6 || !http::iequals(std::string_view(name).substr(0, 6), "x-amz-")) continue;
    const bool isSigned =
        std::any_of(authorization.signedHeaders.begin(), authorization.signedHeaders.end(),
                    [&](const std::string& signedName) { return http::iequals(signedName, name); });
    if (!isSigned)
      return presignDenied("There were headers present in the request which were not signed");
  }
  // The secret is looked up only after the header checks, so an unsigned header is reported before
  // an unknown access key.
  auto key = requireSecret(secret);
  if (!key) return std::unexpected(key.error());

  const auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
  const std::chrono::sys_seconds signedAt = presigned.date.instant;
  if (signedAt.time_since_epoch().count() <= 0) return s3Fail(S3Code::AccessDenied);
  // With X-Amz-Date 12:00:00 the link is refused while now is before 11:45:00; with X-Amz-Expires
  // 3600 it is accepted through 13:00:00 and refused from 13:00:01.
  if (signedAt > nowSeconds + kAllowedClockSkew) return presignDenied("Request is not valid yet");
  if (nowSeconds > signedAt + std::chrono::seconds(presigned.expiresSeconds))
    return presignDenied("Request has expired");

  const http::QueryParams signedQuery = withoutSignature(request.query);
  std::string canonical =
      aws::canonicalRequest(request.method, request.path, signedQuery, request.headers,
                            authorization.signedHeaders, request.host, aws::kUnsignedPayload);
  SigV4Context context;
  context.accessKey = authorization.accessKey;
  context.region = authorization.region;
  context.credentialDate = authorization.credentialDate;
  context.signature = authorization.signature;
  // Built from the written fields; readAmzDate accepted only the Z form, so these are UTC.
  context.requestTime = formatAmzDate(presigned.date);
  // The cache reuses a derived key only while the stored secret equals this one, so a changed
  // secret is derived anew.
  context.signingKey =
      cachedSigningKey(context.accessKey, *key, context.credentialDate, context.region);
  std::string expected = aws::signatureV4(
      context.signingKey, aws::stringToSign(context.requestTime, context.scope(), canonical));
  if (!constantTimeEquals(expected, authorization.signature))
    return s3Fail(S3Code::SignatureDoesNotMatch);
  return context;
}

S3Result<PresignedV2> parsePresignedV2(const http::QueryParams& query) {
  PresignedV2 out;
  out.accessKey = query.get("AWSAccessKeyId");
  out.signature = query.get("Signature");
  out.expires = query.get("Expires");
  if (out.accessKey.empty() || out.signature.empty() || out.expires.empty()) {
    return presignDenied(
        "Query-string authentication requires the Signature, Expires and AWSAccessKeyId "
        "parameters");
  }
  auto expires = parseDecimalInt64(out.expires);
  // A leading sign is refused on its own, so "+100" and "-5" fail whatever the number parser makes
  // of them; a signature holding a line feed gets the same message.
  if (!expires || out.expires.front() == '+' || out.expires.front() == '-' ||
      out.signature.find('\n') != std::string::npos) {
    return presignDenied("Invalid date (should be seconds since epoch): " + out.expires);
  }
  // expires keeps the text as sent, which is what the signature covers; expiresAt holds its value
  // for the time checks.
  out.expiresAt = *expires;
  // Base64 holds no blank: one here was a "+" left unencoded in the link.
  std::replace(out.signature.begin(), out.signature.end(), ' ', '+');
  return out;
}

S3Result<std::string> verifyPresignedV2(const PresignedV2& presigned, const SignedRequest& request,
                                        const SecretLookup& secret,
                                        std::chrono::system_clock::time_point now) {
  auto key = requireSecret(secret);
  if (!key) return std::unexpected(key.error());
  const int64_t nowSeconds =
      std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  // The expiry itself is still valid: with now equal to expiresAt the link passes.
  if (nowSeconds > presigned.expiresAt) return presignDenied("Request has expired");
  // With now 1000 the latest allowed expiry is 1000 + 604800 + 900 = 606700; 606701 fails.
  const int64_t latest =
      nowSeconds + kMaxPresignedExpirySeconds + std::chrono::seconds(kAllowedClockSkew).count();
  if (presigned.expiresAt > latest) {
    return badQueryParameters("Expires must lie at most 604800 seconds (a week) ahead.");
  }
  if (!sigv2SignatureMatches(*key, request, presigned.expires, presigned.signature))
    return s3Fail(S3Code::AccessDenied);
  // V2 yields only the access key; there is no scope or signing key to pass on.
  return presigned.accessKey;
}

}  // namespace varnoke::s3::auth
