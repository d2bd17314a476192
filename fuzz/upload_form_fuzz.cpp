// Fuzzes the proxy upload's form reader: multipart bodies of any shape, with the account and
// token in the query or not, a gate that accepts or refuses, and budgets small enough that
// the file spills and a file before the credentials passes its bound. The gate must be asked
// once at most (exactly once unless the body failed), a refusal must stop the reading, and a
// kept file must be the first "file" file part. Input: one byte of flags (query credentials,
// the gate's answer) and the piece size, then the body, whose first line names the boundary.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <stdlib.h>

#include "http/url.h"
#include "proxy/upload_form.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

class PieceReader : public http::BodyReader {
 public:
  PieceReader(std::string_view data, size_t step) : data_(data), step_(step) {}
  Result<size_t> read(char* buf, size_t size) override {
    const size_t n = std::min({size, step_, data_.size()});
    std::memcpy(buf, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  size_t step_;
};

}  // namespace

// Spilled parts go to the service's temporary area, under a directory of the fuzzer's own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = "/tmp/upload-form-fuzz-XXXXXX";
  check(::mkdtemp(pattern.data()) != nullptr);
  ::setenv("VARNOKE_CONFIG_DIR", pattern.c_str(), 1);
  ::setenv("VARNOKE_TEMP_KEEP_FREE_MIB", "0", 1);
  ::setenv("VARNOKE_TEMP_KEEP_FREE_PERCENT", "0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool queryCredentials = data[0] & 0x80;
  const bool accept = data[0] & 0x40;
  const size_t step = static_cast<size_t>(data[0] & 0x3f) + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view first = body.substr(0, body.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  const std::string boundary(first.starts_with("--") ? first.substr(2) : "b");
  if (boundary.empty() || boundary.size() > 200) return 0;

  http::Request request;
  request.query = http::parseQuery(queryCredentials ? "account=a&token=t" : "");
  request.replaceBody(std::make_unique<PieceReader>(body, step));

  proxy::UploadFormLimits limits;
  limits.fileMemoryBytes = 64;
  limits.maxFileBytes = 4096;
  limits.earlyFileBytes = 256;
  SharedBudget early(1024);
  limits.earlyFileBudget = &early;
  proxy::UploadForm form(request.query);
  int asked = 0;
  auto gate = [&](const proxy::UploadForm&) {
    ++asked;
    return accept;
  };
  const proxy::UploadFormOutcome outcome =
      proxy::readUploadForm(request, boundary, limits, gate, form);
  check(asked <= 1);
  if (queryCredentials) check(asked == 1);
  if (outcome.refused) {
    check(asked == 1 && !accept && !outcome.failure);
  } else if (!outcome.failure) {
    check(asked == 1 && accept);
  }
  if (form.file) {
    check(form.file->field == "file" && form.file->size <= limits.maxFileBytes);
    check(form.file->fileName.find_first_of("/\\") == std::string::npos);
  }
  check(early.available() <= early.total());
  return 0;
}
