// Failures as values. Every layer returns Result<T>; no exception crosses a layer boundary.
// An Error carries the failure's own text (the system's, the database's, a library's) and,
// when it came from the operating system, the errno, so that callers can tell "not found"
// apart from other failures without parsing text.
#pragma once

#include <cerrno>
#include "core/expected.h"
#include <string>
#include <utility>

namespace varnoke {

struct Error {
  std::string message;
  int sysErrno = 0;  // errno when the failure came from a system call, else 0

  bool isNotFound() const { return sysErrno == ENOENT || sysErrno == ENOTDIR; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, int sysErrno = 0) {
  return std::unexpected(Error{std::move(message), sysErrno});
}

// The failure of the last system call, as "<what>: <strerror text>".
std::unexpected<Error> failErrno(std::string_view what, int err = errno);

}  // namespace varnoke
