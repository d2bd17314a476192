/*
 * Guards an instance name with heartbeats in the store. A random mark tells this process apart
 * from any other process beating under the same name. claimInstance polls until no other mark has
 * beaten recently, then records a beat and leaves a detached thread beating forever.
 */
#include "service/instance_claim.h"

#include <chrono>
#include <cstdint>

#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/fnv_hash.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/settings.h"
#include "store/store.h"

namespace varnoke::service {
namespace {

using namespace std::chrono_literals;

constexpr auto kBeatInterval = 2s;
constexpr auto kQuietAfter = 6s;
constexpr auto kClaimWait = 12s;

int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whether a process other than `mark` beat under `id` within kQuietAfter.
bool heldByAnother(Store& store, const std::string& id, const std::string& mark) {
  auto last = store.instances().lastBeat(id);
  if (!last) logFatal("[DB] Fatal: " + last.error().message);
  // Example: a last beat at 1000 s with another mark, read at 1004 s, is 4 s old and holds the
  // name; read at 1006 s, it no longer does. No beat at all, or a beat with our own mark, never
  // holds it.
  return *last && (*last)->mark != mark &&
         unixSeconds() - (*last)->at < std::chrono::seconds(kQuietAfter).count();
}

}  // namespace

std::string instanceTag(std::string_view id) { return fmt::format("{:016x}", fnv1a64(id)); }

void claimInstance(Store& store) {
  const std::string& id = settings().instanceId;
  auto random = secureRandomBytes(16);
  if (!random) logFatal("[DB] Fatal: " + random.error().message);
  // These are 32 hex digits from 16 random bytes, fresh for each process, so a restart under the
  // same name counts as a different holder.
  const std::string mark = hexEncode(*random);

  const auto giveUpAt = std::chrono::steady_clock::now() + kClaimWait;
  bool told = false;
  while (heldByAnother(store, id, mark)) {
    if (std::chrono::steady_clock::now() >= giveUpAt) {
      logFatal("[DB] Fatal: another running instance uses the name " + id +
               "; give each instance its own VARNOKE_INSTANCE_ID");
    }
    if (!told) logf("[DB] Waiting for the previous process of instance {} to go quiet", id);
    told = true;
    std::this_thread::sleep_for(500ms);
  }
  if (Status beat = store.instances().beat(id, mark, unixSeconds()); !beat) {
    logFatal("[DB] Fatal: " + beat.error().message);
  }
  // id and mark are copied into the thread, while store is held by reference. A failed beat is
  // only logged, and the thread never ends.
  std::thread([&store, id, mark] {
    for (;;) {
      std::this_thread::sleep_for(kBeatInterval);
      if (Status beat = store.instances().beat(id, mark, unixSeconds()); !beat) {
        logf("[DB] Heartbeat of instance {} failed: {}", id, beat.error().message);
      }
    }
  }).detach();
}

}  // namespace varnoke::service
