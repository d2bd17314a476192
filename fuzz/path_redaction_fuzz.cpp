// Fuzzes the redaction of absolute paths in failure texts that reach S3 clients: it never
// crashes, and what it gives back has no absolute path left (redacting it again changes
// nothing).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/path_redaction.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = redactAbsolutePaths(text);
  check(redactAbsolutePaths(once) == once);
  check(!once.starts_with('/'));
  return 0;
}
