// The single sign-on token file sso_tokens.json: one JSON object mapping one-time tokens to
// the user names they log in. The hosting panel adds tokens; a sign-on takes its token out.
// Both sides change the file under an exclusive flock on sso_tokens.json.lock beside it and
// replace it by renaming a complete new file, so neither loses the other's change and a
// token logs in only once even when used twice at the same moment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varnoke::panel {

inline constexpr const char* kSsoTokenFileName = "sso_tokens.json";

struct ConsumedToken {
  std::string user;  // the member's value; empty when it is not a JSON string
};

// Takes `token` out of the file at `path`: holding the lock, reads the file, removes the
// member and writes the rest back as compact JSON with members in name order and "<", ">"
// and "&" escaped (other non-string values become empty strings), in a new file renamed into
// place with the old file's mode (0644 for a new file). Result: the token's user; nothing
// when the token is not in the file, or the file is missing, unreadable, not JSON or not an
// object. Fails when the lock cannot be taken or the file cannot be rewritten: the token
// stays in the file and must not log anyone in.
Result<std::optional<ConsumedToken>> consumeSsoToken(const std::string& path,
                                                     std::string_view token);

}  // namespace varnoke::panel
