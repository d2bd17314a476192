// Form values of a request, as the panel's handlers read them: the first value of a name
// among the fields of an urlencoded body, then those of the query string, then those of a
// multipart body, in that order of precedence; and the file parts of a multipart body.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/multipart_form.h"
#include "http/request.h"

namespace varnoke::http {

struct FormLimits {
  // The most an urlencoded body may hold; a larger one is not read (bodyError says so).
  size_t maxUrlencodedBytes = 1024 * 1024;
  // How a multipart body is read: its bounds, the memory its files may take, and whether
  // its file parts are kept (by default they are read and dropped).
  MultipartFormLimits multipart{};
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

  // The first file part named `field` (kept only when the limits ask for files), or null.
  // Copies of a FormValues share its files; a spill file is removed with the last of them
  // unless taken out before.
  FormFile* file(std::string_view field) const;

  // Why the body's fields could not be read (too large, malformed, not complete, the
  // connection gone); the query's fields are there all the same, and a multipart body that
  // failed contributes no field and no file at all.
  const std::optional<Error>& bodyError() const { return bodyError_; }

 private:
  friend FormValues readForm(Request& request, const FormLimits& limits);
  static FormValues parse(Request& request, const FormLimits& limits);
  std::vector<Field> fields_;
  std::shared_ptr<std::vector<FormFile>> files_;
  std::optional<Error> bodyError_;
};

// The form of `request`. The first call reads it, consuming the body, with `limits`, and keeps
// it in the request; later calls return the same values whatever their limits. An urlencoded
// body (application/x-www-form-urlencoded) is read for POST, PUT and PATCH; a
// multipart/form-data body for any method, as it streams (http/multipart_form.h). A multipart
// body that keeps files and declares a length beyond what files of maxFileBytes can take is
// not read at all: bodyError is then the too-large failure (isFileTooLarge).
FormValues readForm(Request& request, const FormLimits& limits = {});

// The media type of a Content-Type value, lower-cased, without parameters and blanks.
std::string mediaTypeOf(std::string_view contentType);

}  // namespace varnoke::http
