// Fuzzes the readers of query-string signatures (presigned URLs): the input's first line is a
// raw query string, read as a Signature Version 4 and as a Signature Version 2 link and
// verified against a fixed secret and request at a clock taken from the second line.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/decimal_text.h"
#include "http/headers.h"
#include "http/url.h"
#include "s3/auth/presigned.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnoke;
  using namespace varnoke::s3::auth;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\n');
  const http::QueryParams query = http::parseQuery(input.substr(0, split));
  std::string_view rest = split == std::string_view::npos ? "" : input.substr(split + 1);
  // The clock is kept within what the system clock's nanoseconds can hold (up to 2100).
  const auto clock = parseDecimalInt64(rest.substr(0, 12)).value_or(1700000000) % 4102444800;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(clock));

  (void)querySignatureOf(query);
  http::Headers headers;
  headers.add("Host", "example.test");
  headers.add("X-Amz-Meta-Note", std::string(rest));
  const SignedRequest request{"GET", "/b/k", query, headers, "example.test"};
  const SecretLookup secret = std::optional<std::string>("secret");

  if (auto v4 = parsePresignedV4(query)) {
    if (v4->expiresSeconds < 1 || v4->expiresSeconds > kMaxPresignedExpirySeconds) abort();
    if (v4->authorization.signedHeaders.empty() || v4->authorization.signature.empty()) abort();
    for (const std::string& name : v4->authorization.signedHeaders) {
      if (name.empty()) abort();
    }
    if (v4->authorization.accessKey.find('/') != std::string::npos) abort();
    auto verified = verifyPresignedV4(*v4, request, secret, now);
    if (verified && verified->signature != v4->authorization.signature) abort();
  }
  if (auto v2 = parsePresignedV2(query)) {
    if (v2->accessKey.empty() || v2->expires.empty()) abort();
    if (v2->signature.find(' ') != std::string::npos) abort();
    (void)verifyPresignedV2(*v2, request, secret, now);
  }
  return 0;
}
