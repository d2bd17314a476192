#include "service/start.h"

#include "core/build_info.h"
#include "core/config.h"
#include "core/log.h"
#include "core/settings.h"
#include "panel/sessions.h"
#include "panel/templates.h"
#include "service/combined_server.h"
#include "service/first_run_hint.h"
#include "service/startup_cleanup.h"
#include "store/object_write.h"
#include "store/store.h"

namespace varnoke::service {

int runService() {
  logf("[{}] Starting v{}...", kProgramName, kVersion);
  loadConfig();
  startConfigReloadLoop();
  // One store for the whole process, handed to every side. Never destroyed: threads still
  // running while the process exits must not meet a closed database.
  Store& store = *openStore(settings().configDir, settings().usersDir).release();
  reconcileObjectCommits(store);
  removeLeftoverTempFiles(store);
  logFirstRunHint();
  // The templates are compiled in, but a template that does not parse must stop the start.
  if (Status parsed = panel::initTemplates(); !parsed)
    logFatal("[SERVER] Fatal: " + parsed.error().message);
  if (Status ready = panel::initSessions(); !ready)
    logFatal("[SERVER] Fatal: " + ready.error().message);
  startCombinedServer(store);
}

}  // namespace varnoke::service
