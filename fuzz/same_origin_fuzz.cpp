// Fuzzes the panel's reading of the headers that tell where a browser request came from
// (Sec-Fetch-Site, Origin, Host, X-Forwarded-Host, X-Requested-With): it never crashes, and a
// request with a sign of another site never counts as one from the panel's own pages.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "http/headers.h"
#include "panel/cross_site.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  http::Headers headers;
  for (const char* name :
       {"Sec-Fetch-Site", "Origin", "Host", "X-Forwarded-Host", "X-Requested-With"}) {
    if (in.ConsumeBool()) headers.add(name, in.ConsumeRandomLengthString(96));
  }
  const bool crossSite = panel::isCrossSiteRequest(headers);
  const bool sameOrigin = panel::hasSameOriginSignal(headers);
  check(!(crossSite && sameOrigin));
  // Without any of the signs, a request is never taken as the pages'.
  if (!headers.has("Sec-Fetch-Site") && !headers.has("Origin") &&
      !headers.has("X-Requested-With")) {
    check(!sameOrigin);
  }
  return 0;
}
