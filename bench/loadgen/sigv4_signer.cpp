/*
 * Produces SigV4 header-form signatures, using OpenSSL for SHA-256 and HMAC. sign() derives a
 * signing key from the secret, day, region and service through a chain of four HMACs and caches it
 * per UTC day. It then builds the canonical request from method, path, query and the three signed
 * headers, hashes it into the string to sign and HMACs that with the key. The helpers supply the
 * lowercase hex digests and the uppercase percent-encoding that the standard asks for.
 */
#include "sigv4_signer.h"

#include <ctime>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace varnoke::bench {
namespace {

constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
constexpr std::string_view kSignedHeaders = "host;x-amz-content-sha256;x-amz-date";

std::string hex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, lowercase: byte 0xa5 gives "a5".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return hex(digest, size);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &size);
  // Returned raw rather than hex, because each HMAC of the key chain uses the previous digest as
  // its key.
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::string uriEncode(std::string_view text, bool keepSlash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // e.g. a space becomes "%20" and, without keepSlash, '/' becomes "%2F".
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

SigV4Signer::SigV4Signer(std::string accessKey, std::string secretKey, std::string region,
                         std::string hostHeader)
    : accessKey_(std::move(accessKey)),
      secretKey_(std::move(secretKey)),
      region_(std::move(region)),
      hostHeader_(std::move(hostHeader)) {}

std::string SigV4Signer::sign(std::string_view method, std::string_view path,
                              std::string_view query) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // 16 characters of yyyymmddThhmmssZ plus the terminating NUL.
  char stamp[17];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string_view amzDate(stamp, 16);
  std::string_view day = amzDate.substr(0, 8);
  // keyDay_ starts empty, so the first call derives the key; later calls reuse it until the UTC
  // date changes.
  if (day != keyDay_) {
    std::string key = hmacSha256(fmt::format("AWS4{}", secretKey_), day);
    key = hmacSha256(key, region_);
    key = hmacSha256(key, "s3");
    signingKey_ = hmacSha256(key, "aws4_request");
    keyDay_ = day;
  }

  std::string canonical;
  canonical.reserve(256);
  // The line order is fixed by the standard: method, path, query, each signed header as name:value
  // in the order of kSignedHeaders, a blank line, the signed-header list and the payload hash.
  canonical.append(method).append("\n").append(path).append("\n").append(query).append("\n");
  // The Host value is signed but not among the returned headers, so the request must carry a Host
  // header equal to hostHeader_ for the server's check to succeed.
  canonical.append("host:").append(hostHeader_).append("\n");
  canonical.append("x-amz-content-sha256:").append(kUnsignedPayload).append("\n");
  canonical.append("x-amz-date:").append(amzDate).append("\n\n");
  canonical.append(kSignedHeaders).append("\n").append(kUnsignedPayload);

  // The scope's day and x-amz-date come from the same stamp, so they agree even when a request is
  // signed at midnight.
  std::string scope = fmt::format("{}/{}/s3/aws4_request", day, region_);
  std::string toSign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amzDate, scope, sha256Hex(canonical));
  std::string mac = hmacSha256(signingKey_, toSign);
  std::string signature = hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());

  std::string headers;
  headers.reserve(320);
  headers.append("x-amz-date: ").append(amzDate).append("\r\n");
  headers.append("x-amz-content-sha256: ").append(kUnsignedPayload).append("\r\n");
  headers.append("Authorization: AWS4-HMAC-SHA256 Credential=")
      .append(accessKey_)
      .append("/")
      .append(scope)
      .append(", SignedHeaders=")
      .append(kSignedHeaders)
      .append(", Signature=")
      .append(signature)
      .append("\r\n");
  return headers;
}

}  // namespace varnoke::bench
