// Fuzzes the SigV2 Authorization header parser and the string to sign built from a request
// whose Date header is the rest of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "s3/auth/sigv2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnoke;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\n');
  std::string_view header = input.substr(0, split);
  std::string_view rest = split == std::string_view::npos ? "" : input.substr(split + 1);

  auto parsed = s3::auth::parseSigV2Authorization(header);
  if (parsed && parsed->accessKey.find(':') != std::string::npos) abort();

  http::Headers headers;
  headers.add("Date", std::string(rest));
  headers.add("X-Amz-Meta-" + std::string(rest.substr(0, 8)), std::string(rest));
  http::QueryParams query({{"acl", std::string(rest.substr(0, 4))}, {"uploads", ""}});
  auto time = s3::auth::parseRequestTime(rest);
  if (!time) return 0;
  std::string toSign = s3::auth::sigv2StringToSign("PUT", headers, "/b/k", query, *time);
  if (s3::auth::signatureV2("secret", toSign).size() != 28) abort();
  return 0;
}
