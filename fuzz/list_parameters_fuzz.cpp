// Fuzzes the object listing's query parameters (version 1 and 2, max-keys, markers, the
// continuation token) from arbitrary query strings, and the token's round trip.
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "http/url.h"
#include "s3/protocol/list_parameters.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string key = in.ConsumeRandomLengthString(2048);
  std::string query = in.ConsumeRemainingBytesAsString();

  auto params = s3::parseListParameters(http::parseQuery(query));
  if (params) {
    check(params->maxKeys >= 0 && params->maxKeys <= s3::kMaxListKeys);
    if (!params->v2) check(params->after == params->marker);
    if (params->v2 && params->continuationToken.empty()) check(params->after == params->startAfter);
    if (params->v2 && !params->continuationToken.empty()) {
      // A token accepted is one this service could have made.
      check(!params->after.empty());
      check(s3::decodeContinuationToken(s3::encodeContinuationToken(params->after)) ==
            params->after);
    }
  } else {
    check(params.error().code == s3::S3Code::InvalidArgument);
  }

  // Every key that can end a page makes a token that reads back as the same key.
  if (!key.empty() && key.size() <= 4096) {
    std::string token = s3::encodeContinuationToken(key);
    check(token.find_first_of("+/&?# ") == std::string::npos);
    check(s3::decodeContinuationToken(token) == key);
  }
  return 0;
}
