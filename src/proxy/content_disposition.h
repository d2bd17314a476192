// The Content-Disposition of the download route: the key's file name offered as the name to
// save under. Keys are outside input, so the name is made safe to stand in a header first.
#pragma once

#include <string>
#include <string_view>

namespace varnoke::proxy {

// The last element of an object key: its text after the last "/", a trailing "/" ignored
// ("a/b/c.txt" -> "c.txt", "a/b/" -> "b", "c" -> "c", "/" -> "").
std::string_view keyFileName(std::string_view key);

// "attachment; filename=\"<name>\"" for `fileName`, safe in a header: control characters
// (CR, LF, NUL, DEL, ...) are dropped, and '"' and '\' are escaped inside the quotes, so a name
// can neither start a new header nor a second parameter. A name with bytes outside ASCII also
// gets "; filename*=UTF-8''<percent-encoded name>", and each such character is a "_" in the
// plain filename, so browsers show the real name and older clients a readable stand-in.
std::string attachmentDisposition(std::string_view fileName);

}  // namespace varnoke::proxy
