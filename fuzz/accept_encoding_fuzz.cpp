// Fuzzes the reading of an Accept-Encoding header: any bytes give an answer without fault, and
// a header that lists gzip with no parameters always accepts it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/gzip_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string header(reinterpret_cast<const char*>(data), size);
  (void)varnoke::http::acceptsGzip(header);
  if (!varnoke::http::acceptsGzip(header + ", gzip")) std::abort();
  return 0;
}
