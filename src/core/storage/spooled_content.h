// A complete body in a temporary file: what a request body spooled to disk becomes, so that a
// write can rename the file into place instead of copying it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/c_handles.h"

namespace varnoke {

// A complete body in a temporary file, with its MD5. The file is the entry `name` of the open
// directory `dir` (a verified staging area), where it is renamed from and removed, never through
// a path. Owning: the file is removed on destruction unless released.
struct SpooledContent {
  UniqueFd dir;
  std::string name;
  UniqueFd fd;
  uint64_t size = 0;
  std::string md5Hex;

  SpooledContent() = default;
  SpooledContent(SpooledContent&& other) noexcept
      : dir(std::move(other.dir)),
        name(std::exchange(other.name, {})),
        fd(std::move(other.fd)),
        size(other.size),
        md5Hex(std::move(other.md5Hex)) {}
  SpooledContent& operator=(SpooledContent&& other) noexcept {
    std::swap(dir, other.dir);
    std::swap(name, other.name);
    std::swap(fd, other.fd);
    size = other.size;
    md5Hex = std::move(other.md5Hex);
    return *this;
  }
  ~SpooledContent();
  // Gives up ownership of the file (after it was renamed into place).
  void release() { name.clear(); }
};

}  // namespace varnoke
