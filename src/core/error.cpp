/*
 * Builds the Error of a failed system call, keeping its errno beside the message text.
 */
#include "core/error.h"

#include <cstring>

namespace varnoke {

std::unexpected<Error> failErrno(std::string_view what, int err) {
  std::string text(what);
  if (!text.empty()) text += ": ";
  text += std::strerror(err);
  return std::unexpected(Error{std::move(text), err});
}

}  // namespace varnoke
