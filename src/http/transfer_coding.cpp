/*
 * Classifies the combined Transfer-Encoding list by walking every field value element by element,
 * counting the codings and the "chunked" ones, and deciding at the end whether "chunked" alone,
 * "chunked" after other codings, or anything else frames the body.
 */
#include "http/transfer_coding.h"

#include "http/headers.h"

namespace varnoke::http {
namespace {

bool isTchar(char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds upper-case letters onto lower case, so one range test covers both.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isTchar(c)) return false;
  return true;
}

}  // namespace

TransferFraming classifyTransferEncoding(std::span<const std::string_view> values) {
  size_t codings = 0;
  size_t chunkedCount = 0;
  bool lastIsPlainChunked = false;
  for (std::string_view value : values) {
    while (true) {
      const size_t comma = value.find(',');
      const std::string_view element = trimOws(value.substr(0, comma));
      if (!element.empty()) {
        // transfer-coding = token *( OWS ";" OWS transfer-parameter ); only the name matters
        // here, and "chunked" takes no parameters.
        const size_t semicolon = element.find(';');
        const std::string_view name = trimOws(element.substr(0, semicolon));
        // One bad name fails the whole list at once, before later fields are read.
        if (!isToken(name)) return TransferFraming::kMalformed;
        const bool chunked = iequals(name, "chunked");
        ++codings;
        if (chunked) ++chunkedCount;
        // Overwritten for each non-empty element, so only the last one decides; "chunked;x=1"
        // counts as chunked but not as plain.
        lastIsPlainChunked = chunked && semicolon == std::string_view::npos;
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  // Without "chunked" as the final coding, applied once, the body's length is unknowable.
  if (codings == 0 || chunkedCount != 1 || !lastIsPlainChunked) return TransferFraming::kMalformed;
  // Reached only with exactly one plain "chunked" at the end: "gzip, chunked" gives two codings,
  // hence unsupported.
  if (codings > 1) return TransferFraming::kUnsupported;
  return TransferFraming::kChunked;
}

}  // namespace varnoke::http
