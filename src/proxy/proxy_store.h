// The store the proxy's handlers work on. The service builds one store at start and sets it
// here before it serves, as it hands the same store to the other sides; a handler reached
// before that ends the process.
#pragma once

namespace varnoke {
class Store;
}  // namespace varnoke

namespace varnoke::proxy {

// Called once by the service before serving (and by tests that drive the handlers).
void setProxyStore(Store& store);

// The store set above.
Store& proxyStore();

}  // namespace varnoke::proxy
