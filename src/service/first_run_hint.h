// The hint a new installation needs: without a users file no S3 request can be signed, and
// nothing else would say so.
#pragma once

#include <string>

namespace varnoke::service {

// True when `usersDir` holds no users file (<user>.json), also when it does not exist.
bool hasNoUsersFile(const std::string& usersDir);

// Logs one line saying where a users file goes and what it holds, when the users directory
// holds none.
void logFirstRunHint();

}  // namespace varnoke::service
