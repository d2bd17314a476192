// Page templates: HTML with placeholders, each escaped for the place where it stands.
//
// A placeholder is {{Name}} or {{function Name}}: the page data's value Name, passed through
// a template function when one is named. Where it stands is worked out once, when the
// template is parsed, from the HTML around it:
//   - HTML text (also inside <title> and <textarea>) and quoted attribute values: HTML
//     escaping;
//   - a quoted URL attribute (href, src, action, ...): at the start of the URL a scheme
//     filter and URL normalising, later in it component encoding;
//   - inside a '...' or "..." string of a <script> element: JavaScript string escaping;
//   - elsewhere in a script: a JavaScript literal (a string in double quotes, a number, true
//     or false).
// A placeholder where no escaping can make a value safe (a tag or attribute name, an
// unquoted attribute value, an event-handler, style or srcset attribute, a <style> element,
// a comment, a JavaScript comment, regular expression or template literal) is a parse error,
// as are an unclosed placeholder, an unknown function and a template that ends inside a tag,
// a comment or a script. There are no conditionals or loops: pages build their repeated
// parts in their own scripts. A literal "{{" cannot be written; "{ {" serves in scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "panel/html_context.h"

namespace varnoke::panel {

using TemplateValue = std::variant<std::string, int64_t, bool>;
using TemplateData = std::map<std::string, TemplateValue, std::less<>>;

// The text of a value before any escaping: a string as it is, a number in decimal, a boolean
// as "true" or "false".
std::string textOf(const TemplateValue& value);

// What a template function gives: text that is escaped for its place like any value, or,
// when `trusted`, inserted as it is.
struct TemplateOutput {
  std::string text;
  bool trusted = false;
};
using TemplateFunction = std::function<Result<TemplateOutput>(const TemplateValue&)>;
using TemplateFunctions = std::map<std::string, TemplateFunction, std::less<>>;

class Template {
 public:
  // Parses `text`. Errors read "template: <name>:<line>: <what>". The functions are copied
  // into the template.
  static Result<Template> parse(std::string_view name, std::string_view text,
                                const TemplateFunctions& functions);

  // The page for `data`. Fails when a placeholder's value is missing or a function fails.
  Result<std::string> render(const TemplateData& data) const;

  const std::string& name() const { return name_; }
  // The place of each placeholder, in order of appearance.
  std::vector<ValueContext> contexts() const;

 private:
  struct Placeholder {
    std::string functionName;  // empty: none
    TemplateFunction function;
    std::string valueName;
    ValueContext context;
    int line;
  };
  std::string name_;
  std::vector<std::variant<std::string, Placeholder>> parts_;
};

}  // namespace varnoke::panel
