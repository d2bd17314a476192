// Where each placeholder of a page template stands in its HTML: the tokenizer that decides
// how a value must be escaped (HTML text, attribute, URL, script string or value) and refuses
// the places where no escaping can make a value safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace varnoke::panel {

enum class ValueContext { kHtmlText, kAttributeValue, kUrlStart, kUrlPart, kJsString, kJsValue };

// Stands for a placeholder while the HTML around it is scanned; templates may not hold it.
inline constexpr char kPlaceholderMark = '\x01';

struct ContextScanError {
  size_t offset;  // in the scanned text
  std::string what;
};

// Walks `marked` (template HTML with kPlaceholderMark at each placeholder) the way a browser
// tokenizes it, far enough to tell the place of every mark. Gives the places in order, or the
// first error and where it stands (a mark in a tag or attribute name, an unquoted attribute
// value, an event-handler, style or srcset attribute, a <style> element, a comment, a script
// comment, regular expression or template literal; a text that ends inside a tag, comment or
// script).
std::expected<std::vector<ValueContext>, ContextScanError> scanValueContexts(
    std::string_view marked);

}  // namespace varnoke::panel
