/*
 * Builds a request's form once. parse gathers urlencoded body fields, then query fields, then
 * multipart values into one list whose order is the lookup precedence, and keeps multipart files
 * in a shared vector. readForm caches the result in the request, so only the first call consumes
 * the body.
 */
#include "http/form_values.h"

#include <fmt/format.h>

#include "core/ascii.h"
#include "http/headers.h"
#include "http/multipart_reader.h"
#include "http/url.h"

namespace varnoke::http {
namespace {

// What a multipart body may hold besides its file content: the values, and part heads and
// boundary lines well beyond what any client sends.
constexpr uint64_t kMultipartFramingAllowance = 1024 * 1024;

// Whether a body of `length` cannot be a form whose kept files stay within the limits: it is
// refused as too large before a byte of it is read.
bool declaredTooLarge(std::optional<uint64_t> length, const MultipartFormLimits& limits) {
  // Without a declared length, or when files are dropped anyway, there is nothing to judge before
  // reading.
  if (!length || !limits.keepFiles) return false;
  const uint64_t allowance = limits.valueBytes + kMultipartFramingAllowance;
  // The first test keeps maxFileBytes + allowance from overflowing; with a huge maxFileBytes
  // nothing is refused here. Example: maxFileBytes 10 MiB and valueBytes 64 KiB refuse a declared
  // length above 11 MiB + 64 KiB.
  return limits.maxFileBytes<UINT64_MAX - allowance&& * length> limits.maxFileBytes + allowance;
}

}  // namespace

const std::string* FormValues::find(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (n == name) return &v;
  return nullptr;
}

// Hands out a mutable part from a const method because files sit behind the shared pointer; null
// when no multipart body was read or it failed.
FormFile* FormValues::file(std::string_view field) const {
  if (!files_) return nullptr;
  for (FormFile& f : *files_)
    if (f.field == field) return &f;
  return nullptr;
}

std::string FormValues::get(std::string_view name) const {
  const std::string* v = find(name);
  return v ? *v : std::string();
}

std::string mediaTypeOf(std::string_view contentType) {
  return toLower(trimWhiteSpace(contentType.substr(0, contentType.find(';'))));
}

FormValues FormValues::parse(Request& request, const FormLimits& limits) {
  FormValues form;
  const bool bodyMayHoldForm =
      request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (bodyMayHoldForm &&
      mediaTypeOf(request.headers.get("Content-Type")) == "application/x-www-form-urlencoded") {
    auto body = readAll(request.body(), limits.maxUrlencodedBytes);
    if (body) {
      for (auto& field : parseQuery(*body)) form.fields_.push_back(field);
    } else {
      // The body gives no field, but the query fields below are still added.
      form.bodyError_ = body.error();
    }
  }
  for (const auto& field : request.query) form.fields_.push_back(field);

  const std::string contentType = request.headers.get("Content-Type");
  if (mediaTypeOf(contentType) == "multipart/form-data") {
    auto boundary = multipartBoundary(contentType);
    if (!boundary) {
      form.bodyError_ = Error{"multipart body: no boundary in the Content-Type"};
      return form;
    }
    // Checked before request.body() is touched, so an oversized upload is refused without being
    // consumed.
    if (declaredTooLarge(request.contentLength, limits.multipart)) {
      form.bodyError_ = Error{fmt::format("multipart body: file part larger than {} bytes",
                                          limits.multipart.maxFileBytes),
                              EFBIG};
      return form;
    }
    auto multipart = readMultipartForm(request.body(), *boundary, limits.multipart);
    if (!multipart) {
      form.bodyError_ = multipart.error();
      return form;
    }
    for (auto& field : multipart->values) form.fields_.push_back(std::move(field));
    form.files_ = std::make_shared<std::vector<FormFile>>(std::move(multipart->files));
  }
  return form;
}

FormValues readForm(Request& request, const FormLimits& limits) {
  // Limits matter only for this first call; the copy returned shares files_ with the cached one.
  if (!request.parsedForm)
    request.parsedForm = std::make_shared<FormValues>(FormValues::parse(request, limits));
  return *request.parsedForm;
}

}  // namespace varnoke::http
