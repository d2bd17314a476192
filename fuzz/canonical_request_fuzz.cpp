// Fuzzes the SigV4 canonical request and the whole verification with a request built from the
// input: line 1 the Authorization header, line 2 the method, line 3 the path, then "name=value"
// query lines up to an empty line, then "name:value" header lines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "s3/auth/sigv4_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnoke;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= input.size() && lines.size() < 200;) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  while (lines.size() < 3) lines.emplace_back();

  std::vector<http::QueryParams::Param> params;
  http::Headers headers;
  size_t i = 3;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    size_t eq = lines[i].find('=');
    params.emplace_back(std::string(lines[i].substr(0, eq)),
                        eq == std::string_view::npos ? "" : std::string(lines[i].substr(eq + 1)));
  }
  for (++i; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    headers.add(std::string(lines[i].substr(0, colon)),
                colon == std::string_view::npos ? "" : std::string(lines[i].substr(colon + 1)));
  }
  http::QueryParams query(std::move(params));

  // The canonical path and query use only unreserved characters and escapes.
  for (const std::string& text : {aws::canonicalPath(lines[2]), aws::canonicalQuery(query)})
    for (char c : text)
      if (static_cast<unsigned char>(c) >= 0x80 || c == ' ' || c == '\n') abort();

  auto authorization = s3::auth::parseSigV4Authorization(lines[0]);
  if (!authorization) return 0;
  s3::auth::SignedRequest request{lines[1], lines[2], query, headers, "example.test"};
  const std::chrono::system_clock::time_point now{std::chrono::seconds{1369353600}};
  auto context =
      s3::auth::verifySigV4(*authorization, request, std::optional<std::string>("secret"), now);
  // A forged signature must not pass: accept only the one computed here.
  if (context) {
    std::string canonical =
        aws::canonicalRequest(lines[1], lines[2], query, headers, authorization->signedHeaders,
                              "example.test", headers.get("x-amz-content-sha256"));
    std::string expected = aws::signatureV4(
        context->signingKey, aws::stringToSign(context->requestTime, context->scope(), canonical));
    if (expected != authorization->signature) abort();
  }
  return 0;
}
