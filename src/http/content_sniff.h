// Content sniffing: guesses a media type from the first bytes of a content, for replies
// whose name has no known extension (the browser MIME sniffing rules for unknown types).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnoke::http {

// Sniffing looks at no more than this many leading bytes.
inline constexpr size_t kSniffLength = 512;

// The media type guessed from `head` (only its first kSniffLength bytes are looked at):
// HTML and XML documents, PDF, PostScript, text with a byte-order mark, common pictures,
// audio and video containers, fonts, archives and WebAssembly by their signatures; then
// "text/plain; charset=utf-8" when no byte is one that never occurs in text, otherwise
// "application/octet-stream". Never empty.
std::string sniffContentType(std::string_view head);

}  // namespace varnoke::http
