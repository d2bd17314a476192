#include "service/start.h"

#include "core/build_info.h"
#include "core/config.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/storage/object_key_lock.h"
#include "core/storage/temp_file.h"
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
  // One store for the whole process, handed to every side. Never destroyed: threads still
  // running while the process exits must not meet a closed database.
  const Settings& set = settings();
  Store& store = *(set.databaseUrl
                       ? openSharedStore(*set.databaseUrl, set.usersDir, set.instanceId)
                       : openStore(set.configDir, set.usersDir))
                      .release();
  if (set.databaseUrl) {
    claimInstance(store);
    // Temporary files say which instance made them, so a start removes its own leftovers
    // at once and leaves the others' writes in flight alone.
    setTempFileTag(instanceTag(set.instanceId));
    // Other instances write to the same tree: their writes of a key take turns with ours.
    static SharedKeyLocks keyLocks(store.database());
    setCrossInstanceKeyLocks(&keyLocks);
  }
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
