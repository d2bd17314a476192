// Owners for libcurl handles and the process-wide libcurl start-up, for every part of the
// service that speaks HTTP outwards (notifications, remote S3 accounts).
#pragma once

#include <memory>

#include <curl/curl.h>

#include "core/c_handles.h"

namespace varnoke {

using CurlPtr = std::unique_ptr<CURL, CFree<&curl_easy_cleanup>>;
using CurlListPtr = std::unique_ptr<curl_slist, CFree<&curl_slist_free_all>>;

// Runs curl_global_init once for the process, however many threads call it; call it before
// the first curl_easy_init. Never undone: handles may live until the process exits.
void ensureCurlInitialized();

}  // namespace varnoke
