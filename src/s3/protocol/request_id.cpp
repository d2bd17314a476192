#include "s3/protocol/request_id.h"

#include "core/unique_random.h"

namespace varnoke::s3 {

Result<std::string> newRequestId() {
  unsigned char b[16];
  if (Status drawn = uniqueRandomBytes(b, sizeof b); !drawn) {
    return std::unexpected(drawn.error());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xf]);
  }
  return out;
}

}  // namespace varnoke::s3
