// Fuzzes the reading of a move's values (all outside input): any bytes give an answer without
// fault; an accepted request moves a file to a file or a folder to a folder, never a folder
// into itself, within the batch bound; and the key it gives a key below the folder keeps that
// key's path below the new folder.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "panel/move_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Four values separated by NUL bytes: from, to, replace, limit (absent when missing).
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0 && parts.size() < 4) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  parts.resize(std::max<size_t>(parts.size(), 3));
  const std::string* limit = parts.size() > 3 ? &parts[3] : nullptr;
  auto request = varnoke::panel::moveRequestOf(parts[0], parts[1], parts[2], limit);
  if (!request) return 0;
  if (request->from.empty() || request->to.empty() || request->from == request->to) std::abort();
  if (request->folder != (request->from.back() == '/') ||
      request->folder != (request->to.back() == '/')) {
    std::abort();
  }
  if (request->folder && request->to.starts_with(request->from)) std::abort();
  if (request->limit < 1 || request->limit > varnoke::panel::kMaxMoveBatch) std::abort();
  const std::string below = request->from + "x/y";
  const std::string moved = varnoke::panel::movedKeyOf(*request, below);
  if (request->folder && moved != request->to + "x/y") std::abort();
  return 0;
}
