/*
 * Lookup helpers for query parameters, plus the in-memory body reader and the function that drains
 * a body into a string.
 */
#include "http/request.h"

#include <cstring>

namespace varnoke::http {

bool QueryParams::has(std::string_view name) const { return find(name) != nullptr; }

std::string QueryParams::get(std::string_view name) const {
  const std::string* v = find(name);
  return v ? *v : std::string();
}

const std::string* QueryParams::find(std::string_view name) const {
  // A linear scan that returns the first pair with the name, so with "a=1&a=2" get gives "1".
  for (const Param& p : params_)
    if (p.first == name) return &p.second;
  return nullptr;
}

Result<size_t> StringBodyReader::read(char* buf, size_t size) {
  size_t n = std::min(size, data_.size() - pos_);
  if (n) std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<std::string> readAll(BodyReader& body, size_t limit) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = body.read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    // Checked before appending, so a body of exactly `limit` bytes is accepted.
    if (out.size() + *n > limit) return fail("request body too large");
    out.append(buf, *n);
  }
}

}  // namespace varnoke::http
