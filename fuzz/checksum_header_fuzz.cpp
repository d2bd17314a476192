// Fuzzes the checksum headers ("name: value" lines), Content-MD5 and the Base64 decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "s3/auth/payload_checksum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnoke;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // Lines are split at their first colon; lines without one are skipped, and a final line with no
  // newline still counts.
  http::Headers headers;
  for (size_t start = 0; start < input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      headers.add(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    start = end + 1;
  }
  // A plan whose value comes in the headers must carry exactly the algorithm's digest size;
  // trailer plans are left out, since their value arrives after the body.
  auto plan = s3::auth::planPayloadChecksum(headers);
  if (plan && plan->algorithm && !plan->inTrailer &&
      plan->expected.size() != s3::auth::checksumSize(*plan->algorithm))
    abort();

  // The whole input is also read as Content-MD5, and any decoded value must be 16 bytes.
  auto md5 = s3::auth::parseContentMd5(input);
  if (md5 && md5->size() != 16) abort();

  auto decoded = base64Decode(input);
  if (decoded && base64Decode(base64Encode(*decoded)) != decoded) abort();
  return 0;
}
