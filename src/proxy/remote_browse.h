// Browsing a remote account from the panel: list its objects, delete one. The panel JSON API
// calls these for external/objects and external/delete with the logged-in user as `owner`;
// only that user's own table accounts count (account files and other users' accounts are
// "Account not found"). Both answer with a JSON envelope (HTTP 200).
#pragma once

#include <string>

#include "http/request.h"
#include "http/response.h"

namespace varnoke::proxy {

// Query `account`, `prefix`. "OK" with the first page of ListObjectsV2 for the prefix as
// {key, size, last_modified} entries in the order received (data null when none); errors
// "Account not found" and "S3 List Error: " + the client's error text.
// With `paged=1` the data is {objects: that list, next: the token of the following page (empty
// on the last page), truncated: whether the remote holds more}, and `continuation` names the
// page to list (the first when empty); without `paged` a `continuation` is ignored.
void handleProxyListObjects(http::ResponseWriter& response, http::Request& request,
                            const std::string& owner);

// Query `account`, `key`. "Object deleted"; errors "Account not found" and
// "S3 Delete Error: " + the client's error text (an empty key is refused by the client).
void handleProxyDelete(http::ResponseWriter& response, http::Request& request,
                       const std::string& owner);

}  // namespace varnoke::proxy
