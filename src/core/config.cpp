/*
 * Keeps the configuration as a map of JSON values behind a writer-preferring read/write lock, in a
 * table created on first use and never destroyed. loadConfigFile parses a file and merges it in
 * under the exclusive lock, and the reload thread repeats that on a timer. getStoragePath and
 * isCreateBucketAllowed each read one key under the shared lock and fall back to a default when
 * the key is absent or has the wrong JSON type.
 */
#include "core/config.h"

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <pthread.h>

#include "core/path.h"
#include "core/settings.h"

namespace varnoke {
namespace {

// A read/write lock that lets a waiting writer in before new readers. glibc's default (and so
// std::shared_mutex) prefers readers: under a steady stream of requests reading the table the
// reload could wait for ever.
class WriterPreferringSharedMutex {
 public:
  WriterPreferringSharedMutex() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // With glibc this kind is non-recursive: a thread that already holds a read lock must not take
    // it again while a writer waits, or it deadlocks.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~WriterPreferringSharedMutex() { pthread_rwlock_destroy(&lock_); }
  WriterPreferringSharedMutex(const WriterPreferringSharedMutex&) = delete;
  WriterPreferringSharedMutex& operator=(const WriterPreferringSharedMutex&) = delete;

  // These four names let std::unique_lock and std::shared_lock drive the lock.
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

struct ConfigTable {
  WriterPreferringSharedMutex mutex;
  std::map<std::string, nlohmann::json, std::less<>> entries;
};

ConfigTable& table() {
  // Leaking the table keeps the lock and map usable by the detached reload thread while static
  // objects are destroyed at exit.
  static ConfigTable* t = new ConfigTable();  // lives until the process ends, never destroyed
  return *t;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file gives empty text, which fails to parse below and so changes nothing.
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace

void loadConfigFile(const std::string& path) {
  std::optional<std::string> text = readWholeFile(path);
  if (!text) return;
  // nlohmann keeps the last of duplicated members, which is the merge rule we want.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return;
  ConfigTable& t = table();
  std::unique_lock lock(t.mutex);
  if (doc.is_null()) {
    t.entries.clear();
  } else if (doc.is_object()) {
    for (auto& [key, value] : doc.items()) t.entries.insert_or_assign(key, std::move(value));
  }
}

void loadConfig() { loadConfigFile(joinPath({settings().configDir, "serverconfig.json"})); }

void startConfigReloadLoop() {
  // The interval is read once, and the first reload comes one interval after start, not at once.
  std::thread([interval = settings().configReloadInterval] {
    for (;;) {
      std::this_thread::sleep_for(interval);
      loadConfig();
    }
  }).detach();
}

std::string getStoragePath(std::string_view user) {
  {
    ConfigTable& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.entries.find("s3_storage_path");
    if (it != t.entries.end() && it->second.is_string()) {
      const std::string& tmpl = it->second.get_ref<const std::string&>();
      if (!tmpl.empty()) {
        static constexpr std::string_view kPlaceholder = "{username}";
        std::string root;
        size_t pos = 0;
        // Searches the template, not the result, so a user name that contains the placeholder is
        // not expanded again: "/srv/{username}/s3" with user u1 gives "/srv/u1/s3".
        for (size_t hit; (hit = tmpl.find(kPlaceholder, pos)) != std::string::npos;) {
          root.append(tmpl, pos, hit - pos);
          root.append(user);
          pos = hit + kPlaceholder.size();
        }
        root.append(tmpl, pos);
        return root;
      }
    }
  }
  return joinPath({"/home", user, ".varnoke", "s3"});
}

bool isCreateBucketAllowed() {
  ConfigTable& t = table();
  std::shared_lock lock(t.mutex);
  auto it = t.entries.find("s3_allow_create_bucket");
  // A value that is not a boolean, such as the string "false", is ignored, and creation stays
  // allowed.
  if (it != t.entries.end() && it->second.is_boolean()) return it->second.get<bool>();
  return true;
}

void resetConfigForTesting() {
  ConfigTable& t = table();
  std::unique_lock lock(t.mutex);
  t.entries.clear();
}

}  // namespace varnoke
