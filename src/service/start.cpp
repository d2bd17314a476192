#include "service/start.h"

#include "core/build_info.h"
#include "core/config.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/storage/object_key_lock.h"
#include "panel/sessions.h"
#include "panel/templates.h"
#include "service/combined_server.h"
#include "service/first_run_hint.h"
#include "service/instance_claim.h"
#include "service/startup_cleanup.h"
#include "store/object_write.h"
#include "store/shared_key_locks.h"
#include "store/store.h"

namespace varnoke::service {

int runService() {
  logf("[{}] Starting v{}...", kProgramName, kVersion);
  loadConfig();
  startConfigReloadLoop();
  initDB();
  if (settings().databaseUrl) {
    claimInstance();
    // Other instances write to the same tree: their writes of a key take turns with ours.
    static SharedKeyLocks keyLocks(store().database());
    setCrossInstanceKeyLocks(&keyLocks);
  }
  reconcileObjectCommits();
  removeLeftoverTempFiles();
  logFirstRunHint();
  // The templates are compiled in, but a template that does not parse must stop the start.
  if (Status parsed = panel::initTemplates(); !parsed)
    logFatal("[SERVER] Fatal: " + parsed.error().message);
  if (Status ready = panel::initSessions(); !ready)
    logFatal("[SERVER] Fatal: " + ready.error().message);
  startCombinedServer();
}

}  // namespace varnoke::service
