/*
 * Makes the service's temporary area when it is missing, then opens it as a directory without
 * following a link.
 */
#include "core/storage/service_temp_area.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/settings.h"

namespace varnoke {
namespace {

constexpr mode_t kTempAreaMode = 0700;

}  // namespace

std::string serviceTempAreaPath() { return settings().configDir + "/tmp"; }

Result<UniqueFd> openServiceTempArea() {
  const std::string path = serviceTempAreaPath();
  // EEXIST is accepted because the area outlives each run; whatever stands there already is judged
  // by the open below.
  if (::mkdir(path.c_str(), kTempAreaMode) != 0 && errno != EEXIST) {
    return failErrno("create " + path);
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return failErrno("open " + path);
  return fd;
}

}  // namespace varnoke
