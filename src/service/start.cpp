#include "service/start.h"

#include "core/build_info.h"
#include "core/config.h"
#include "core/database/schema.h"
#include "core/log.h"
#include "service/combined_server.h"
#include "service/startup_cleanup.h"

namespace varnoke::service {

int runService() {
  logf("[{}] Starting v{}...", kProgramName, kVersion);
  loadConfig();
  startConfigReloadLoop();
  initDB();
  removeLeftoverTempFiles();
  // The page templates are compiled into the binary; there is nothing to parse at start.
  startCombinedServer();
}

}  // namespace varnoke::service
