// Owners for C handles: one deleter template, one alias per handle, and a move-only file
// descriptor. Every C resource the service opens sits in one of these.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace varnoke {

template <auto Free>
struct CFree {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

using FilePtr = std::unique_ptr<FILE, CFree<&fclose>>;

// Owns an int file descriptor; closes it on destruction. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace varnoke
