#include "service/startup_cleanup.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "core/path.h"
#include "core/settings.h"
#include "core/storage/service_temp_area.h"
#include "core/storage/storage_layout.h"
#include "core/storage/temp_file.h"
#include "s3/backend/object_store.h"
#include "s3/backend/upload_staging.h"
#include "store/store.h"

namespace varnoke::service {
namespace {

// On a shared database, other instances may be writing beside this one on the same storage
// tree, so only temporary files that nothing has written to for longer than a request body
// may stay idle (VARNOKE_BODY_IDLE_SECONDS is at most an hour) are leftovers of a crash.
constexpr std::chrono::seconds kSharedLeftoverAge{2 * 3600};

}  // namespace

void removeLeftoverTempFiles(Store& store) {
  const std::chrono::seconds minAge =
      settings().databaseUrl ? kSharedLeftoverAge : std::chrono::seconds{0};
  // File parts of forms that a crash cut short.
  if (auto area = openServiceTempArea()) {
    if (auto st = removeStaleTempFilesAt(area->get(), minAge); !st) {
      logf("[SERVER] Could not remove leftover temporary files in {}: {}", serviceTempAreaPath(),
           st.error().message);
    }
  }
  std::set<std::string> users;
  if (auto owners = store.buckets().owners()) users.insert(owners->begin(), owners->end());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(settings().usersDir, ec)) {
    const std::filesystem::path& p = entry.path();
    if (p.extension() == ".json") users.insert(p.stem().string());
  }
  // Users may share a root; each staging area is cleaned once. Roots and staging areas are
  // opened as requests open them, so a link a user planted there leads nowhere.
  std::set<std::string> roots;
  for (const std::string& user : users) {
    if (!roots.insert(cleanPath(getStoragePath(user))).second) continue;
    auto root = s3::openUserRoot(user, false);
    if (!root) continue;
    auto staging = root->openStaging(false);
    if (!staging) continue;
    if (auto st = removeStaleTempFilesAt(staging->get(), minAge); !st) {
      logf("[SERVER] Could not remove leftover temporary files in {}/{}: {}", root->path(),
           kStagingDirName, st.error().message);
    }
    s3::removeRetiredStaging(staging->get());
  }
}

}  // namespace varnoke::service
