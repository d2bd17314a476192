// The `objects` rows a move of files within a bucket (the panel's rename and move) reads and
// changes, behind typed functions over the store they are given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnoke {

class Store;

// The keys of `owner`'s rows in `bucket` that begin with `prefix` (byte for byte, no
// wildcards), in descending byte order (so a folder's contents come before its marker), at
// most `limit`.
Result<std::vector<std::string>> objectKeysUnder(Store& store, std::string_view bucket,
                                                 std::string_view owner, std::string_view prefix,
                                                 int64_t limit);

// How many of `owner`'s rows in `bucket` begin with `prefix` (as above).
Result<int64_t> countObjectKeysUnder(Store& store, std::string_view bucket, std::string_view owner,
                                     std::string_view prefix);

// Whether `bucket` holds a row of `key`, whoever owns it.
Result<bool> objectRowExists(Store& store, std::string_view bucket, std::string_view key);

// Whether `bucket` holds a row of `key` owned by `owner`.
Result<bool> ownsObjectRow(Store& store, std::string_view bucket, std::string_view key,
                           std::string_view owner);

// Gives the row of `from` (owned by `owner`) the key `to`, replacing a row there, in one
// transaction; everything else in the row stays. False, with nothing changed, when there is
// no such row of `from`.
Result<bool> moveObjectRow(Store& store, std::string_view bucket, std::string_view from,
                           std::string_view to, std::string_view owner);

}  // namespace varnoke
