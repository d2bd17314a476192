// The panel's remote-account actions: list, add and delete the caller's remote accounts. The
// panel JSON API calls them after authenticating the caller, with the logged-in user as
// `owner`; each answers with a JSON envelope (HTTP 200) and writes no log line.
#pragma once

#include <string>

#include "http/request.h"
#include "http/response.h"

namespace varnoke::proxy {

inline constexpr const char* kNameTakenMessage = "Account name is already taken";

// "OK" with the owner's account entries ({name, bucket, endpoint, access_key, secret_key,
// token, created_at}, in the database's order; data null when there are none), or "error"
// with the database's text.
void handleListRemoteAccounts(http::ResponseWriter& response, const std::string& owner);

// Form values name, bucket, access_key, secret_key, endpoint (required, not trimmed) and
// token (optional). Writes the row, replacing the owner's own row of that name whole (fresh
// created_at). Errors: "All fields except token are required"; kNameTakenMessage when
// another owner holds the name (tested and written in one statement, so a concurrent add of
// the same name cannot slip between), when the name is another user's bucket (see
// store/shared_names.h) and when an account file of that name exists; the database's text.
void handleAddRemoteAccount(http::ResponseWriter& response, http::Request& request,
                            const std::string& owner);

// Deletes the owner's row named by the query parameter `name` (the body is not read);
// "Account deleted" also when there was none. An account file of that name stays.
void handleDeleteRemoteAccount(http::ResponseWriter& response, http::Request& request,
                               const std::string& owner);

}  // namespace varnoke::proxy
