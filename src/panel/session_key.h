// The key that signs session cookies. It must stay the same for the life of the process,
// and across restarts if logins are to survive them: the VARNOKE_SESSION_KEY setting when
// given, else the file session.key in the config directory, made once from random bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/error.h"

namespace varnoke::panel {

// The file name of the key in the config directory.
inline constexpr const char* kSessionKeyFileName = "session.key";
// The shortest key accepted, in bytes (the file made here holds 64).
inline constexpr size_t kMinSessionKeyBytes = 32;

// The signing key: `setting` when given and not empty; otherwise the content of
// <configDir>/session.key (trailing white space removed). A missing file is created with
// 64 hexadecimal digits of secret random bytes, mode 0600, written under a temporary name
// and moved into place only if no other process has made the file meanwhile, in which case
// that file is read instead: services starting together agree on one key. Fails when the
// file cannot be read or made, or is empty, and when the key, from either place, is shorter
// than kMinSessionKeyBytes (the reason names where it came from, never the key).
Result<std::string> loadSessionKey(const std::optional<std::string>& setting,
                                   const std::string& configDir);

}  // namespace varnoke::panel
