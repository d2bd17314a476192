/*
 * Scans the text once, copying ordinary characters as they are. Each absolute path is replaced by
 * "..." plus its last element, and punctuation peeled off the path's end is kept after the
 * replacement.
 */
#include "core/path_redaction.h"

namespace varnoke {
namespace {

// What may stand before a path, what ends one, and what stays after it at its end.
constexpr std::string_view kBeforePath = " \t\n\"'([=,";
constexpr std::string_view kPathEnd = " \t\n\r\"'";
constexpr std::string_view kTrailing = ":,;)";

bool startsPath(std::string_view text, size_t i) {
  return text[i] == '/' && (i == 0 || kBeforePath.find(text[i - 1]) != std::string_view::npos);
}

}  // namespace

std::string redactAbsolutePaths(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!startsPath(text, i)) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() && kPathEnd.find(text[end]) == std::string_view::npos) ++end;
    size_t pathEnd = end;
    while (pathEnd > i && kTrailing.find(text[pathEnd - 1]) != std::string_view::npos) --pathEnd;
    const std::string_view path = text.substr(i, pathEnd - i);
    // The path starts with '/', which is never trailing punctuation, so rfind always finds at
    // least that slash.
    const std::string_view last = path.substr(path.rfind('/') + 1);
    out += "...";
    if (!last.empty()) out.append("/").append(last);
    out.append(text.substr(pathEnd, end - pathEnd));
    i = end;
  }
  return out;
}

}  // namespace varnoke
