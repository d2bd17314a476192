/*
 * Parses a template once into alternating literal text and placeholders, then renders by walking
 * those parts. Parse copies each literal into both the parts list and a marked copy of the text,
 * in which every placeholder becomes one kPlaceholderMark character. scanValueContexts reads that
 * copy, and parse hands its contexts to the placeholders in order. Render looks up each
 * placeholder's value and runs its function, if it has one. It then escapes the result by the
 * stored context, unless the result came back trusted.
 */
#include "panel/template_engine.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/ascii.h"
#include "panel/context_escape.h"
#include "panel/html_context.h"

namespace varnoke::panel {
namespace {

int lineAt(std::string_view text, size_t offset) {
  return 1 + static_cast<int>(
                 std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

bool isValueName(std::string_view name) {
  if (name.empty() || !isAsciiLetter(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; });
}

}  // namespace

std::string textOf(const TemplateValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
  return std::get<bool>(value) ? "true" : "false";
}

Result<Template> Template::parse(std::string_view name, std::string_view text,
                                 const TemplateFunctions& functions) {
  auto parseError = [&](size_t offset, std::string_view what) {
    return fail(fmt::format("template: {}:{}: {}", name, lineAt(text, offset), what));
  };
  // The mark is reserved for placeholders in the marked copy, so a literal one would shift the
  // list of contexts.
  if (size_t bad = text.find(kPlaceholderMark); bad != std::string_view::npos)
    return parseError(bad, "control character U+0001 in the template");

  // Split into literal text and placeholders; the scanner sees a mark for each placeholder.
  Template t;
  t.name_ = std::string(name);
  // Placeholders hold no line break, so a line in `marked` is the same line in `text`.
  std::string marked;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      t.parts_.emplace_back(std::string(text.substr(pos)));
      marked.append(text.substr(pos));
      break;
    }
    if (open > pos) {
      t.parts_.emplace_back(std::string(text.substr(pos, open - pos)));
      marked.append(text.substr(pos, open - pos));
    }
    const size_t close = text.find("}}", open + 2);
    const size_t lineEnd = text.find('\n', open);
    // A "}}" that comes only after a line break still counts as unclosed.
    if (close == std::string_view::npos || (lineEnd != std::string_view::npos && lineEnd < close))
      return parseError(open, "unclosed placeholder");
    std::string_view inside = text.substr(open + 2, close - open - 2);
    std::vector<std::string_view> words;
    // Splits on ASCII blanks, so "{{ fn  Name }}" yields two words, while "{{ }}" yields none and
    // fails below.
    while (!inside.empty()) {
      while (!inside.empty() && isAsciiSpace(inside.front())) inside.remove_prefix(1);
      size_t end = 0;
      while (end < inside.size() && !isAsciiSpace(inside[end])) ++end;
      if (end > 0) words.push_back(inside.substr(0, end));
      inside.remove_prefix(end);
    }
    Placeholder p;
    p.line = lineAt(text, open);
    if (words.size() == 1) {
      p.valueName = std::string(words[0]);
    } else if (words.size() == 2) {
      auto fn = functions.find(words[0]);
      if (fn == functions.end())
        return parseError(open, "function \"" + std::string(words[0]) + "\" not defined");
      p.functionName = std::string(words[0]);
      p.function = fn->second;
      p.valueName = std::string(words[1]);
    } else {
      return parseError(open, "a placeholder is {{Name}} or {{function Name}}");
    }
    // A value name must start with a letter and hold only letters, digits and "_", so "{{1x}}"
    // fails.
    if (!isValueName(p.valueName))
      return parseError(open, "\"" + p.valueName + "\" is not a value name");
    marked += kPlaceholderMark;
    t.parts_.emplace_back(std::move(p));
    pos = close + 2;
  }

  auto contexts = scanValueContexts(marked);
  if (!contexts) {
    return fail(fmt::format("template: {}:{}: {}", name, lineAt(marked, contexts.error().offset),
                            contexts.error().what));
  }
  // Contexts are handed out in placeholder order, one per mark.
  size_t k = 0;
  for (auto& part : t.parts_)
    if (auto* p = std::get_if<Placeholder>(&part)) p->context = (*contexts)[k++];
  return t;
}

// Lists the contexts in part order, skipping literal text.
std::vector<ValueContext> Template::contexts() const {
  std::vector<ValueContext> out;
  for (const auto& part : parts_)
    if (const auto* p = std::get_if<Placeholder>(&part)) out.push_back(p->context);
  return out;
}

Result<std::string> Template::render(const TemplateData& data) const {
  std::string out;
  for (const auto& part : parts_) {
    if (const auto* literal = std::get_if<std::string>(&part)) {
      out += *literal;
      continue;
    }
    const Placeholder& p = std::get<Placeholder>(part);
    auto value = data.find(p.valueName);
    // A missing value stops the whole render rather than leaving a gap.
    if (value == data.end())
      return fail(fmt::format("template: {}:{}: no value for {}", name_, p.line, p.valueName));
    TemplateOutput produced;
    if (p.function) {
      auto result = p.function(value->second);
      if (!result) {
        return fail(fmt::format("template: {}:{}: {}: {}", name_, p.line, p.functionName,
                                result.error().message));
      }
      produced = std::move(*result);
    } else if (p.context == ValueContext::kJsValue &&
               !std::holds_alternative<std::string>(value->second)) {
      produced = {textOf(value->second), true};  // numbers and booleans are literals already
    } else {
      produced = {textOf(value->second), false};
    }
    // Output with the trusted flag set by its function skips escaping entirely, even inside a
    // script or a URL.
    if (produced.trusted) {
      out += produced.text;
      continue;
    }
    switch (p.context) {
      case ValueContext::kHtmlText:
      case ValueContext::kAttributeValue:
        out += escapeHtml(produced.text);
        break;
      case ValueContext::kUrlStart:
        out += escapeUrlStart(produced.text);
        break;
      case ValueContext::kUrlPart:
        out += escapeUrlPart(produced.text);
        break;
      case ValueContext::kJsString:
        out += escapeJsString(produced.text);
        break;
      case ValueContext::kJsValue:
        // Outside a string in a script, the escaped text is wrapped in double quotes so it stays
        // one string literal, e.g. an untrusted function result 1.5 KB becomes "1.5 KB".
        out += '"' + escapeJsString(produced.text) + '"';
        break;
    }
  }
  return out;
}

}  // namespace varnoke::panel
