/*
 * Builds the SigV4 pieces as pure string functions. The path, query and header renderings are
 * joined by canonicalRequest with the signed names and payload hash. stringToSign hashes that
 * result, and signatureV4 applies an HMAC to it under the key that signingKey derives from the
 * secret. amzDateOf supplies the timestamp whose date prefix feeds both the scope and the key.
 */
#include "aws/sigv4.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/civil_time.h"
#include "core/crypto.h"
#include "http/url.h"

namespace varnoke::aws {

std::string canonicalPath(std::string_view decodedPath) {
  std::string out;
  out.reserve(decodedPath.size());
  for (;;) {
    // Each segment between slashes is encoded on its own so the slashes stay literal: "/a b/c"
    // splits into "", "a b" and "c" and gives "/a%20b/c".
    size_t slash = decodedPath.find('/');
    out += http::uriEncode(decodedPath.substr(0, slash), false);
    if (slash == std::string_view::npos) break;
    out += '/';
    decodedPath.remove_prefix(slash + 1);
  }
  return out;
}

std::string canonicalQuery(const http::QueryParams& query) {
  std::vector<const http::QueryParams::Param*> params;
  params.reserve(query.size());
  for (const auto& p : query) params.push_back(&p);
  // stable_sort keeps repeated names in their given order; names are compared byte by byte in
  // decoded form, before encoding.
  std::stable_sort(params.begin(), params.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* p : params) {
    if (!out.empty()) out += '&';
    out += http::uriEncode(p->first, false);
    out += '=';
    out += http::uriEncode(p->second, false);
  }
  return out;
}

std::string canonicalHeaders(const http::Headers& headers,
                             const std::vector<std::string>& signedNames, std::string_view host) {
  std::string out;
  for (const std::string& name : signedNames) {
    out += name;
    out += ':';
    // Host comes from the argument, not the header set. A signed name with no header yields
    // "name:" with an empty value.
    if (name == "host") {
      out += host;
    } else if (const std::string* value = headers.find(name)) {
      out += http::trimWhiteSpace(*value);
    }
    out += '\n';
  }
  return out;
}

std::string canonicalRequest(std::string_view method, std::string_view decodedPath,
                             const http::QueryParams& query, const http::Headers& headers,
                             const std::vector<std::string>& signedNames, std::string_view host,
                             std::string_view payloadHash) {
  std::string out(method);
  out += '\n';
  out += canonicalPath(decodedPath);
  out += '\n';
  out += canonicalQuery(query);
  out += '\n';
  out += canonicalHeaders(headers, signedNames, host);
  // canonicalHeaders already ends each line with a line feed, so this one leaves an empty line
  // between the header block and the signed names.
  out += '\n';
  for (size_t i = 0; i < signedNames.size(); ++i) {
    if (i) out += ';';
    out += signedNames[i];
  }
  out += '\n';
  out += payloadHash;
  return out;
}

std::string credentialScope(std::string_view credentialDate, std::string_view region,
                            std::string_view service) {
  return fmt::format("{}/{}/{}/aws4_request", credentialDate, region, service);
}

std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequest) {
  // The canonical request enters only as its hex SHA-256, so the string to sign is always four
  // lines.
  return fmt::format("{}\n{}\n{}\n{}", kSigV4Algorithm, amzDate, scope,
                     sha256Hex(canonicalRequest));
}

std::string signingKey(std::string_view secret, std::string_view credentialDate,
                       std::string_view region, std::string_view service) {
  // Each step keys the HMAC with the previous raw 32-byte result, which binds the key to one date,
  // region and service; only signatureV4 hex-encodes.
  std::string key = hmacSha256("AWS4" + std::string(secret), credentialDate);
  key = hmacSha256(key, region);
  key = hmacSha256(key, service);
  return hmacSha256(key, "aws4_request");
}

std::string signatureV4(std::string_view signingKey, std::string_view toSign) {
  return hexEncode(hmacSha256(signingKey, toSign));
}

std::string amzDateOf(std::chrono::sys_seconds time) {
  // The seconds become a UTC date and time, zero-padded: 2013-05-24 00:00:00 gives
  // "20130524T000000Z".
  const CivilTime t = civilFromUnixSeconds(time.time_since_epoch().count());
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", t.date.year, t.date.month, t.date.day,
                     t.hour, t.minute, t.second);
}

}  // namespace varnoke::aws
