/*
 * Runs curl_global_init once, through a function-local static initialized on the first call.
 */
#include "core/curl_handles.h"

namespace varnoke {

void ensureCurlInitialized() {
  static const bool initialized = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialized;
}

}  // namespace varnoke
