// The one listener of the service and what sits behind it: the structured logger, the S3
// backend and protocol layer, the panel route table and the front dispatcher.
#pragma once

namespace varnoke {
class Store;
}  // namespace varnoke

namespace varnoke::service {

// Builds everything over `store` (handed to the S3 backend, the panel and the proxy), writes
// the listening line and serves until the listener fails; then ends the process with
// "[SERVER] Fatal: ..." and exit status 1.
[[noreturn]] void startCombinedServer(Store& store);

}  // namespace varnoke::service
