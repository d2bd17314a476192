// An instance's name among those sharing one PostgreSQL database (settings().instanceId).
// The name decides whose unfinished writes an instance finishes at start, so two live
// processes must never run under one name.
#pragma once

#include <string>
#include <string_view>

namespace varnoke {
class Store;
}

namespace varnoke::service {

// Takes the name in `store` (which must outlive the process's threads) and keeps it: a
// heartbeat every 2 s from a thread of its own. When another process beat under the name less
// than 6 s ago, waits for it to go quiet (a process that crashed stops beating at once); when
// it still beats after 12 s, ends the start with "[DB] Fatal: ..." asking for a
// VARNOKE_INSTANCE_ID of its own. Call before the unfinished
// writes are finished (reconcileObjectCommits).
void claimInstance(Store& store);

// A short tag of the instance name `id` for file names: 16 hex digits of a hash of it.
std::string instanceTag(std::string_view id);

}  // namespace varnoke::service
