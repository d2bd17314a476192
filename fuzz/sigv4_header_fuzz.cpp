// Fuzzes the SigV4 Authorization header parser; a parsed header must hold what the pattern
// allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "s3/auth/sigv4_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = varnoke::s3::auth::parseSigV4Authorization(input);
  if (!parsed) return 0;
  // A parsed header always has a signature, and that signature holds no newline.
  if (parsed->signature.empty() || parsed->signature.find('\n') != std::string::npos) abort();
  if (parsed->signedHeaders.empty()) abort();
  // Signed header names must come out in non-decreasing order; equal neighbours still pass this
  // check.
  for (size_t i = 1; i < parsed->signedHeaders.size(); ++i)
    if (parsed->signedHeaders[i - 1] > parsed->signedHeaders[i]) abort();
  // The credential scope is split on '/', so the access key, date and region may not contain one.
  for (const auto* field : {&parsed->accessKey, &parsed->credentialDate, &parsed->region})
    if (field->find('/') != std::string::npos) abort();
  return 0;
}
