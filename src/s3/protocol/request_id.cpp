/*
 * Builds version-4 UUID request ids from 16 random bytes, and writes one id into both S3
 * request-id headers.
 */
#include "s3/protocol/request_id.h"

#include "core/hex.h"
#include "core/unique_random.h"

namespace varnoke::s3 {

Result<std::string> newRequestId() {
  unsigned char b[16];
  if (Status drawn = uniqueRandomBytes(b, sizeof b); !drawn) {
    return std::unexpected(drawn.error());
  }
  // Setting the version nibble and the variant bits leaves 122 random bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    appendHexByte(out, b[i]);
  }
  return out;
}

void setRequestIdHeaders(http::Headers& headers, std::string_view requestId) {
  headers.set("X-Amz-Request-Id", std::string(requestId));
  headers.set("X-Amz-Id-2", std::string(requestId));
}

}  // namespace varnoke::s3
