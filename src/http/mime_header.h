// Header values of the MIME form "value; name=param; name=\"quoted param\"", as Content-Type
// and Content-Disposition carry them in request bodies: the multipart boundary of a form, and
// the field and file names of its parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnoke::http {

struct MimeHeader {
  std::string value;  // lower-cased ("multipart/form-data", "form-data")
  // Parameters in the order given, names lower-cased, values unquoted. A name given as
  // name*=charset'language'percent-encoded (UTF-8 or US-ASCII) is decoded and stored under
  // the plain name, replacing a plain value given for it.
  std::vector<std::pair<std::string, std::string>> params;

  // The parameter's value, or nothing when absent.
  const std::string* param(std::string_view name) const;
};

// Parses `text`. Quoted strings may hold any byte but CR and LF; a backslash quotes the
// character after it only when that is a separator character ("\"", "\\", ...), so a Windows
// path sent unescaped by a browser keeps its backslashes. Nothing when the value or a
// parameter is not well formed, a parameter name is given twice, or a quoted string is not
// closed. Extended values in another charset, and continued ones (name*0=), are left out.
std::optional<MimeHeader> parseMimeHeader(std::string_view text);

}  // namespace varnoke::http
