// A BodyReader for tests that hands out its data in small pieces.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/request.h"

namespace varnoke::http {

// Hands out `data` in pieces of at most `step` bytes, then fails with `failure` (if set) or
// reports the end; records every read it was asked for.
class PieceReader : public BodyReader {
 public:
  PieceReader(std::string data, size_t step, std::string failure = {})
      : owned_(std::move(data)), data_(owned_), step_(step), failure_(std::move(failure)) {}
  Result<size_t> read(char* buf, size_t size) override {
    asked.push_back(size);
    if (data_.empty() && !failure_.empty()) return fail(failure_, EIO);
    size_t n = std::min({size, step_, data_.size()});
    std::memcpy(buf, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }
  std::vector<size_t> asked;

 private:
  std::string owned_;  // the reader outlives temporaries handed to it
  std::string_view data_;
  size_t step_;
  std::string failure_;
};

}  // namespace varnoke::http
