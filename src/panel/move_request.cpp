/*
 * Turns the raw move values into a MoveRequest, checking them in a fixed order so that the first
 * failing rule gives the error. movedKeyOf maps each key under the move to its new key by swapping
 * the `from` prefix for `to`.
 */
#include "panel/move_request.h"

#include <charconv>

#include <fmt/format.h>

namespace varnoke::panel {

Result<MoveRequest> moveRequestOf(std::string_view from, std::string_view to,
                                  std::string_view replace, const std::string* limit) {
  if (from.empty() || to.empty()) return fail("from and to required");
  MoveRequest request;
  request.folder = from.back() == '/';
  if (request.folder != (to.back() == '/')) {
    return fail("A file moves to a file name, a folder to a folder name (ending in \"/\")");
  }
  if (from == to) return fail("The new place is the old one");
  // With from "a/" and to "a/b/", to starts with from, so the move is refused.
  if (request.folder && to.starts_with(from)) return fail("A folder cannot move into itself");
  if (replace == "1" || replace == "true") {
    request.replace = true;
  } else if (!replace.empty() && replace != "0" && replace != "false") {
    return fail("replace must be 1 or 0");
  }
  if (limit != nullptr) {
    int64_t value = 0;
    // from_chars takes no leading "+" or blank, and end must reach the last byte, so "+5", " 5"
    // and "12x" all fail.
    auto [end, ec] = std::from_chars(limit->data(), limit->data() + limit->size(), value);
    if (ec != std::errc() || end != limit->data() + limit->size() || value < 1 ||
        value > kMaxMoveBatch) {
      return fail(fmt::format("limit must be a whole number from 1 to {}", kMaxMoveBatch));
    }
    request.limit = value;
  }
  request.from = from;
  request.to = to;
  return request;
}

std::string movedKeyOf(const MoveRequest& request, std::string_view key) {
  if (!request.folder) return request.to;
  std::string moved = request.to;
  // For from "a/", to "b/" and key "a/x/y", this gives "b/" + "x/y" = "b/x/y".
  moved += key.substr(request.from.size());
  return moved;
}

}  // namespace varnoke::panel
