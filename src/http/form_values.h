// Form values of a request, as the panel's handlers read them: the first value of a name
// among the fields of an urlencoded body, then those of the query string, then those of a
// multipart body, in that order of precedence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/request.h"

namespace varnoke::http {

struct FormLimits {
  // The most an urlencoded body may hold; a larger one is not read (bodyError says so).
  size_t maxUrlencodedBytes = 1024 * 1024;
};

class FormValues {
 public:
  using Field = QueryParams::Param;

  // The first value of `name` in order of precedence, or the empty text.
  std::string get(std::string_view name) const;
  const std::string* find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }

  // Every field in order of precedence: urlencoded body, query, multipart body.
  const std::vector<Field>& fields() const { return fields_; }

  // Why the body's fields could not be read (too large, not complete, the connection gone);
  // the query's fields are there all the same.
  const std::optional<Error>& bodyError() const { return bodyError_; }

 private:
  friend FormValues readForm(Request& request, const FormLimits& limits);
  std::vector<Field> fields_;
  std::optional<Error> bodyError_;
};

// Reads the form of `request`. The body is read (and so consumed) only for POST, PUT and
// PATCH with Content-Type application/x-www-form-urlencoded; read it once and hand the
// values on. Multipart bodies are not read here: their fields are absent.
FormValues readForm(Request& request, const FormLimits& limits = {});

// The media type of a Content-Type value, lower-cased, without parameters and blanks.
std::string mediaTypeOf(std::string_view contentType);

}  // namespace varnoke::http
