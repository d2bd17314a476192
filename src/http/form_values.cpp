#include "http/form_values.h"

#include "core/ascii.h"
#include "http/headers.h"
#include "http/url.h"

namespace varnoke::http {

const std::string* FormValues::find(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (n == name) return &v;
  return nullptr;
}

std::string FormValues::get(std::string_view name) const {
  const std::string* v = find(name);
  return v ? *v : std::string();
}

std::string mediaTypeOf(std::string_view contentType) {
  return toLower(trimWhiteSpace(contentType.substr(0, contentType.find(';'))));
}

FormValues readForm(Request& request, const FormLimits& limits) {
  FormValues form;
  const bool bodyMayHoldForm =
      request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (bodyMayHoldForm &&
      mediaTypeOf(request.headers.get("Content-Type")) == "application/x-www-form-urlencoded") {
    auto body = readAll(request.body(), limits.maxUrlencodedBytes);
    if (body) {
      for (auto& field : parseQuery(*body)) form.fields_.push_back(field);
    } else {
      form.bodyError_ = body.error();
    }
  }
  for (const auto& field : request.query) form.fields_.push_back(field);
  return form;
}

}  // namespace varnoke::http
