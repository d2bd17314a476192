/*
 * Builds the one-line text of a failed client call: the code (UnknownError when empty) and the
 * message, then the status, request id and host id in parentheses, each only when known.
 */
#include "proxy/remote/s3_client_error.h"

#include <string_view>

namespace varnoke::proxy {
namespace {

// Longer remote messages (an HTML error page, say) are cut to this many bytes.
constexpr size_t kMaxMessageBytes = 512;

// Cuts before cleaning, so the limit counts input bytes; bytes below 0x20 and 0x7f become blanks,
// while bytes from 0x80 up pass unchanged.
void appendOneLine(std::string& out, std::string_view text, size_t limit) {
  if (text.size() > limit) text = text.substr(0, limit);
  for (unsigned char c : text) out.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
}

}  // namespace

std::string S3ClientError::text() const {
  std::string out;
  appendOneLine(out, code.empty() ? std::string_view("UnknownError") : code, kMaxMessageBytes);
  out += ": ";
  appendOneLine(out, message, kMaxMessageBytes);
  std::string details;
  auto add = [&](std::string_view label, std::string_view value) {
    if (value.empty()) return;
    if (!details.empty()) details += ", ";
    details += label;
    appendOneLine(details, value, kMaxMessageBytes);
  };
  // A status of 0 means no reply came, so it is left out like an empty id.
  if (httpStatus != 0) add("status code: ", std::to_string(httpStatus));
  add("request id: ", requestId);
  add("host id: ", hostId);
  if (!details.empty()) out += " (" + details + ")";
  return out;
}

}  // namespace varnoke::proxy
