// Fuzzes path cleaning, routing and integer parameters with arbitrary methods, paths, query
// parameters and headers, and checks the invariants the S3 layer relies on.
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "s3/protocol/parameters.h"
#include "s3/protocol/path_clean.h"
#include "s3/protocol/router.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Accepts an already clean S3 path: absolute, with no empty inner segment and no "." or ".."
// segment; a trailing slash is allowed, so "/" and "/b/k/" pass while "/b//k" and "/b/../k" fail.
bool isClean(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find("//") != std::string::npos) return false;
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(pos, end - pos);
    if (segment == "." || segment == "..") return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const char* kMethods[] = {"GET", "HEAD", "PUT", "POST", "DELETE", "PATCH", "OPTIONS"};
  std::string method = in.ConsumeBool() ? kMethods[in.ConsumeIntegralInRange<size_t>(0, 6)]
                                        : in.ConsumeRandomLengthString(8);
  std::string path = in.ConsumeRandomLengthString(600);
  std::vector<http::QueryParams::Param> params;
  size_t paramCount = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < paramCount; ++i) {
    std::string name = in.ConsumeRandomLengthString(20);
    params.emplace_back(std::move(name), in.ConsumeRandomLengthString(24));
  }
  http::QueryParams query(std::move(params));
  http::Headers headers;
  if (in.ConsumeBool()) headers.add("x-amz-copy-source", in.ConsumeRandomLengthString(40));

  std::optional<std::string> cleaned = s3::cleanS3Path(path);
  // The router gets the cleaned path when cleaning produced one, otherwise the original path.
  const std::string& routed = cleaned ? *cleaned : path;
  // cleanS3Path must return nothing exactly when the path is already clean, and a replacement for
  // every other path.
  check(isClean(path) == !cleaned.has_value());
  if (cleaned) {
    check(isClean(*cleaned));
    // Cleaning is idempotent: the cleaned path, fed back, must need no further change.
    check(!s3::cleanS3Path(*cleaned).has_value());
  }

  s3::S3Route route = s3::routeS3(method, routed, query, headers);
  if (route.routed()) {
    if (route.action == s3::S3Action::ListBuckets) {
      check(routed == "/");
    } else {
      check(s3::isRoutableBucketName(route.bucket));
      std::string rebuilt = "/" + route.bucket;
      if (!route.key.empty()) rebuilt += "/" + route.key;
      // Bucket and key must rebuild the routed path, with one trailing slash allowed; for example,
      // "/bkt/a/b/" may route as bucket "bkt" and key "a/b".
      check(routed == rebuilt || routed == rebuilt + "/");
      check(route.key.find('\n') == std::string::npos);
    }
  } else {
    // An unrouted request must carry one of exactly these three codes.
    s3::S3Code code = *route.unroutable;
    check(code == s3::S3Code::MethodNotAllowed || code == s3::S3Code::NoSuchKey ||
          code == s3::S3Code::InvalidBucketName);
  }

  for (const auto& [name, value] : query) {
    // Every query name, including repeated and empty ones, is read with bounds 0..10000 and
    // default 7, and any value returned must lie inside those bounds.
    s3::S3Result<int64_t> n = s3::intParam(query, name, 0, 10000, 7);
    if (n) check(*n >= 0 && *n <= 10000);
    (void)value;
  }
  return 0;
}
