// Fuzzes what the view and download routes take from outside input without touching anything:
// the name from the request path, the key's file name and its Content-Disposition, and the
// media-type rules. The disposition must stay one header value with one quoted file name.
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "proxy/content_disposition.h"
#include "proxy/view_target.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The value is `attachment; filename="..."` with every '"' and '\' inside escaped, optionally
// followed by one `; filename*=UTF-8''` parameter made of attr-chars and %XX escapes.
void checkDisposition(std::string_view value) {
  for (unsigned char c : value) check(c >= 0x20 && c < 0x7f);
  constexpr std::string_view kStart = "attachment; filename=\"";
  check(value.starts_with(kStart));
  size_t i = kStart.size();
  for (; i < value.size() && value[i] != '"'; ++i) {
    if (value[i] == '\\') {
      ++i;
      check(i < value.size() && (value[i] == '"' || value[i] == '\\'));
    }
  }
  check(i < value.size());
  std::string_view rest = value.substr(i + 1);
  if (rest.empty()) return;
  constexpr std::string_view kExtended = "; filename*=UTF-8''";
  check(rest.starts_with(kExtended));
  for (unsigned char c : rest.substr(kExtended.size())) {
    check(c != ';' && c != '"' && c != ' ' && c != '\\' && c != ',');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string path = in.ConsumeRandomLengthString(256);
  const std::string key = in.ConsumeRandomLengthString(256);
  const std::string reported = in.ConsumeRemainingBytesAsString();

  if (auto name = proxy::viewNameOf(path)) {
    check(name->find('/') == std::string_view::npos);
    check(path.find(*name) != std::string::npos);
  }
  std::string_view fileName = proxy::keyFileName(key);
  check(fileName.find('/') == std::string_view::npos);
  checkDisposition(proxy::attachmentDisposition(fileName));
  checkDisposition(proxy::attachmentDisposition(key));

  check(!proxy::localContentType(key).empty());
  std::string type = proxy::remoteContentType(reported, key, path);
  check(!reported.empty() || type.empty() || type.find('/') != std::string::npos);
  (void)proxy::thumbnailWidthFor(type, reported);
  return 0;
}
