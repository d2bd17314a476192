#include "service/start.h"

#include "core/build_info.h"
#include "core/log.h"

namespace varnoke::service {

int runService() {
  logf("[{}] Starting v{}...", kProgramName, kVersion);
  return 0;
}

}  // namespace varnoke::service
