// Start-up housekeeping: temporary files that a crash left in the storage roots' staging
// areas (spooled request bodies, objects being written) and the directories of completed
// uploads still waiting to be removed are removed before serving.
#pragma once

namespace varnoke {
class Store;
}  // namespace varnoke

namespace varnoke::service {

// Removes leftover temporary files and retired upload directories from the staging area of
// every user who owns a bucket or has a users file. On a shared database (VARNOKE_DATABASE_URL)
// other instances may be writing to the same tree, so only this instance's own temporary files
// (by their tag, setTempFileTag) and those untouched for two hours go. Failures are logged and otherwise ignored.
void removeLeftoverTempFiles(Store& store);

}  // namespace varnoke::service
