// Fuzzes the streaming form reader: multipart/form-data bodies of any shape, handed over in
// pieces of any size, with a memory budget small enough that file parts spill to temporary
// files. Input: one byte choosing the piece size, one choosing the budget, then the body,
// whose first line names the boundary as a browser's does ("--<boundary>"). A second mode
// builds a well-formed body from the input and checks that every field comes back exactly.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "http/mime_header.h"
#include "http/multipart_form.h"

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

const std::string& spillDir() {
  static const std::string dir = [] {
    std::string pattern = "/tmp/multipart-fuzz-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr);
    return pattern;
  }();
  return dir;
}

http::MultipartFormLimits limitsWith(size_t memory) {
  http::MultipartFormLimits limits;
  limits.keepFiles = true;
  limits.fileMemoryBytes = memory;
  limits.framing.maxParts = 64;
  limits.spillDirectory = []() -> Result<UniqueFd> {
    return UniqueFd(::open(spillDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  };
  return limits;
}

std::string contentOf(const http::FormFile& f) {
  if (!f.spilled()) return f.memory;
  std::string out(f.size, '\0');
  check(::pread(f.spill.fd(), out.data(), out.size(), 0) == static_cast<ssize_t>(f.size));
  return out;
}

void fuzzRawBody(std::string_view body, size_t step, size_t memory) {
  std::string_view first = body.substr(0, body.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  while (first.ends_with(' ')) first.remove_suffix(1);
  const std::string boundary(first.starts_with("--") ? first.substr(2) : "b");
  if (boundary.empty() || boundary.size() > 200) return;

  PieceReader reader(body, step);
  auto form = http::readMultipartForm(reader, boundary, limitsWith(memory));
  if (!form) {
    check(form.error().message.starts_with("multipart body: "));
    return;
  }
  uint64_t total = 0;
  for (const auto& [name, value] : form->values) total += name.size() + value.size();
  for (const http::FormFile& f : form->files) {
    check(f.fileName.find_first_of("/\\") == std::string::npos);
    check(f.spilled() ? f.memory.empty() : f.memory.size() == f.size);
    check(contentOf(f).size() == f.size);
    total += f.size;
  }
  check(total <= body.size());
}

// A body built from the input: what goes in comes out, whatever the boundary and pieces.
void fuzzRoundTrip(FuzzedDataProvider& in, size_t step, size_t memory) {
  const std::string boundary = "----fuzz" + std::to_string(in.ConsumeIntegral<uint32_t>());
  struct Part {
    std::string name;
    std::string content;
    bool file;
  };
  std::vector<Part> parts;
  std::string body;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < count; ++i) {
    Part p{"f" + std::to_string(i), in.ConsumeRandomLengthString(4096), in.ConsumeBool()};
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.file) body += "; filename=\"dir/" + p.name + ".bin\"\r\nContent-Type: x/y";
    body += "\r\n\r\n" + p.content + "\r\n";
    parts.push_back(std::move(p));
  }
  body += "--" + boundary + "--\r\n";
  // Content holding the delimiter itself is a different body.
  for (const Part& p : parts) {
    if (p.content.find("\r\n--" + boundary) != std::string::npos) return;
  }

  PieceReader reader(body, step);
  auto form = http::readMultipartForm(reader, boundary, limitsWith(memory));
  check(form.has_value());
  size_t v = 0;
  size_t f = 0;
  for (const Part& p : parts) {
    if (p.file) {
      check(f < form->files.size());
      const http::FormFile& file = form->files[f++];
      check(file.field == p.name && file.fileName == p.name + ".bin");
      check(file.contentType == "x/y" && contentOf(file) == p.content);
    } else {
      check(v < form->values.size());
      check(form->values[v].first == p.name && form->values[v].second == p.content);
      ++v;
    }
  }
  check(v == form->values.size() && f == form->files.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t step = static_cast<size_t>(data[0] & 0x7f) + 1;
  const size_t memory = static_cast<size_t>(data[1]) * 64;
  if (data[0] & 0x80) {
    FuzzedDataProvider in(data + 2, size - 2);
    fuzzRoundTrip(in, step, memory);
  } else {
    fuzzRawBody(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2), step,
                memory);
  }
  // Also the header parser on its own, on the same bytes.
  (void)http::parseMimeHeader(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
