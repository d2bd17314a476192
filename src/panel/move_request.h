// What a move (or rename) asks for, read from the `move` action's values without touching
// anything: the key or folder to move, where to, whether existing files there may be replaced,
// and how many keys one request moves at most. Pure text rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varnoke::panel {

// Most keys one request moves; a bigger folder takes several requests, each reporting what
// is left (the storage page shows that as progress).
inline constexpr int64_t kMaxMoveBatch = 10000;

struct MoveRequest {
  std::string from;  // a key, or a folder ending in "/" (every key below it moves)
  std::string to;    // of the same kind: the new key, or the new folder
  bool folder = false;
  bool replace = false;  // files that exist at the new place are replaced
  int64_t limit = kMaxMoveBatch;
};

// Reads the values `from`, `to`, `replace` ("1" or "true": yes; absent, "", "0" or "false":
// no) and `limit` (absent: kMaxMoveBatch; else a whole number from 1 to kMaxMoveBatch).
// Errors, with texts fit for the caller: a value missing; `from` and `to` not both keys or both
// folders; the same place; a folder moved into itself; a bad `replace` or `limit`. Whether the
// keys name files inside a bucket is the storage layout's to say.
Result<MoveRequest> moveRequestOf(std::string_view from, std::string_view to,
                                  std::string_view replace, const std::string* limit);

// The new key of `key` (which is `from`, or lies below the folder `from`) under the move.
std::string movedKeyOf(const MoveRequest& request, std::string_view key);

}  // namespace varnoke::panel
