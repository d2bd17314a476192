#include "panel/template_engine.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/ascii.h"
#include "panel/context_escape.h"

namespace varnoke::panel {
namespace {

// Stands for a placeholder while the HTML around it is scanned; templates may not hold it.
constexpr char kMark = '\x01';

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isIdentifierChar(char c) {
  return isAsciiLetter(c) || isDigit(c) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool startsWithNoCase(std::string_view s, size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k)
    if (asciiLower(s[at + k]) != prefix[k]) return false;
  return true;
}

enum class AttributeKind { kPlain, kUrl, kUnsafe };

AttributeKind kindOf(std::string_view attribute) {
  static constexpr std::string_view kUrlAttributes[] = {
      "href", "src", "action", "formaction", "poster", "cite", "background", "xlink:href"};
  if (attribute.starts_with("on") || attribute == "style" || attribute == "srcset")
    return AttributeKind::kUnsafe;
  for (std::string_view url : kUrlAttributes)
    if (attribute == url) return AttributeKind::kUrl;
  return AttributeKind::kPlain;
}

// Words after which a "/" starts a regular expression rather than a division.
bool precedesExpression(std::string_view word) {
  static constexpr std::string_view kWords[] = {"return", "typeof",     "case", "do",     "else",
                                                "in",     "instanceof", "new",  "delete", "void",
                                                "throw",  "yield",      "await"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// Walks the HTML (with kMark at each placeholder) the way a browser tokenizes it, far
// enough to tell the place of every placeholder.
class ContextScanner {
 public:
  explicit ContextScanner(std::string_view text) : s_(text) {}

  struct ScanError {
    size_t offset;
    std::string what;
  };
  // The place of each mark in order, or the first error and where it stands.
  std::expected<std::vector<ValueContext>, ScanError> run();

 private:
  enum class Html {
    kText,
    kRawText,  // <title>, <textarea>: text up to the end tag
    kTagName,
    kInTag,
    kAttributeName,
    kAfterAttributeName,
    kBeforeAttributeValue,
    kQuotedValue,
    kUnquotedValue,
    kComment,
    kDeclaration,  // <!DOCTYPE ...>, <?...>
    kStyle,
    kScript,
  };
  enum class Js {
    kCode,
    kSingleQuoted,
    kDoubleQuoted,
    kTemplate,
    kLineComment,
    kBlockComment,
    kRegex,
    kRegexClass
  };

  std::unexpected<ScanError> error(std::string what) const {
    return std::unexpected(ScanError{i_, std::move(what)});
  }
  void endTag();
  std::expected<bool, ScanError>
  script();  // one step inside <script>; true: the script element ended

  std::string_view s_;
  size_t i_ = 0;
  Html html_ = Html::kText;
  std::string tag_;
  bool endTag_ = false;
  std::string rawTag_;
  std::string attribute_;
  char quote_ = 0;
  bool urlStarted_ = false;
  Js js_ = Js::kCode;
  bool regexAllowed_ = true;
  std::string word_;
  std::vector<ValueContext> found_;
};

void ContextScanner::endTag() {
  html_ = Html::kText;
  if (endTag_) return;
  if (tag_ == "script") {
    html_ = Html::kScript;
    js_ = Js::kCode;
    regexAllowed_ = true;
    word_.clear();
  } else if (tag_ == "style") {
    html_ = Html::kStyle;
  } else if (tag_ == "title" || tag_ == "textarea") {
    html_ = Html::kRawText;
    rawTag_ = "</" + tag_;
  }
}

std::expected<bool, ContextScanner::ScanError> ContextScanner::script() {
  const char c = s_[i_];
  const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
  if (startsWithNoCase(s_, i_, "</script")) {
    if (js_ != Js::kCode && js_ != Js::kLineComment)
      return error("script element ends inside a string, comment or regular expression");
    return true;
  }
  switch (js_) {
    case Js::kCode:
      if (c == kMark) {
        found_.push_back(ValueContext::kJsValue);
        regexAllowed_ = false;
        word_.clear();
      } else if (isIdentifierChar(c)) {
        word_ += c;
        regexAllowed_ = precedesExpression(word_);
      } else {
        word_.clear();
        if (c == '\'') {
          js_ = Js::kSingleQuoted;
        } else if (c == '"') {
          js_ = Js::kDoubleQuoted;
        } else if (c == '`') {
          js_ = Js::kTemplate;
        } else if (c == '/' && next == '/') {
          js_ = Js::kLineComment;
          ++i_;
        } else if (c == '/' && next == '*') {
          js_ = Js::kBlockComment;
          ++i_;
        } else if (c == '/' && regexAllowed_) {
          js_ = Js::kRegex;
        } else if (!isSpace(c)) {
          regexAllowed_ = c != ')' && c != ']';
        }
      }
      break;
    case Js::kSingleQuoted:
    case Js::kDoubleQuoted:
      if (c == kMark) {
        found_.push_back(ValueContext::kJsString);
      } else if (c == '\\') {
        if (next == kMark) return error("placeholder right after a backslash in a script string");
        ++i_;
      } else if (c == '\n') {
        return error("line break inside a script string");
      } else if (c == (js_ == Js::kSingleQuoted ? '\'' : '"')) {
        js_ = Js::kCode;
        regexAllowed_ = false;
      }
      break;
    case Js::kTemplate:
      if (c == kMark) return error("placeholder inside a script template literal");
      if (c == '\\') ++i_;
      if (c == '`') {
        js_ = Js::kCode;
        regexAllowed_ = false;
      }
      break;
    case Js::kLineComment:
      if (c == kMark) return error("placeholder inside a script comment");
      if (c == '\n') js_ = Js::kCode;
      break;
    case Js::kBlockComment:
      if (c == kMark) return error("placeholder inside a script comment");
      if (c == '*' && next == '/') {
        js_ = Js::kCode;
        ++i_;
      }
      break;
    case Js::kRegex:
    case Js::kRegexClass:
      if (c == kMark) return error("placeholder inside a regular expression");
      if (c == '\\') {
        ++i_;
      } else if (js_ == Js::kRegex && c == '[') {
        js_ = Js::kRegexClass;
      } else if (js_ == Js::kRegexClass && c == ']') {
        js_ = Js::kRegex;
      } else if (js_ == Js::kRegex && c == '/') {
        js_ = Js::kCode;
        regexAllowed_ = false;
      } else if (c == '\n') {
        return error("line break inside a regular expression");
      }
      break;
  }
  ++i_;
  return false;
}

std::expected<std::vector<ValueContext>, ContextScanner::ScanError> ContextScanner::run() {
  while (i_ < s_.size()) {
    const char c = s_[i_];
    const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    switch (html_) {
      case Html::kText:
      case Html::kRawText:
        if (c == kMark) {
          found_.push_back(ValueContext::kHtmlText);
        } else if (html_ == Html::kRawText) {
          if (startsWithNoCase(s_, i_, rawTag_)) {
            html_ = Html::kTagName;
            tag_.clear();
            endTag_ = true;
            i_ += 2;
            continue;
          }
        } else if (c == '<' &&
                   (next == kMark || (next == '/' && i_ + 2 < s_.size() && s_[i_ + 2] == kMark))) {
          // A value right after "<" would name the tag.
          return error("placeholder in a tag name");
        } else if (c == '<' && s_.substr(i_, 4) == "<!--") {
          html_ = Html::kComment;
          i_ += 4;
          continue;
        } else if (c == '<' && isAsciiLetter(next)) {
          html_ = Html::kTagName;
          tag_.clear();
          endTag_ = false;
        } else if (c == '<' && next == '/' && i_ + 2 < s_.size() && isAsciiLetter(s_[i_ + 2])) {
          html_ = Html::kTagName;
          tag_.clear();
          endTag_ = true;
          ++i_;
        } else if (c == '<' && (next == '!' || next == '?')) {
          html_ = Html::kDeclaration;
        }
        ++i_;
        continue;
      case Html::kTagName:
        if (c == kMark) return error("placeholder in a tag name");
        if (isAsciiLetter(c) || isDigit(c) || c == '-') {
          tag_ += asciiLower(c);
          ++i_;
        } else {
          html_ = Html::kInTag;
        }
        continue;
      case Html::kInTag:
        if (c == kMark) return error("placeholder inside a tag outside a quoted attribute value");
        if (c == '>') {
          ++i_;
          endTag();
        } else if (isSpace(c) || c == '/') {
          ++i_;
        } else {
          attribute_.clear();
          html_ = Html::kAttributeName;
        }
        continue;
      case Html::kAttributeName:
        if (c == kMark) return error("placeholder in an attribute name");
        if (isSpace(c) || c == '=' || c == '>' || c == '/') {
          html_ = Html::kAfterAttributeName;
        } else {
          attribute_ += asciiLower(c);
          ++i_;
        }
        continue;
      case Html::kAfterAttributeName:
        if (c == kMark) return error("placeholder inside a tag outside a quoted attribute value");
        if (isSpace(c)) {
          ++i_;
        } else if (c == '=') {
          html_ = Html::kBeforeAttributeValue;
          ++i_;
        } else {
          html_ = Html::kInTag;
        }
        continue;
      case Html::kBeforeAttributeValue:
        if (c == kMark) return error("placeholder in an unquoted attribute value");
        if (isSpace(c)) {
          ++i_;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
          urlStarted_ = false;
          html_ = Html::kQuotedValue;
          ++i_;
        } else if (c == '>') {
          html_ = Html::kInTag;
        } else {
          html_ = Html::kUnquotedValue;
        }
        continue;
      case Html::kUnquotedValue:
        if (c == kMark) return error("placeholder in an unquoted attribute value");
        if (isSpace(c) || c == '>')
          html_ = Html::kInTag;
        else
          ++i_;
        continue;
      case Html::kQuotedValue:
        if (c == quote_) {
          html_ = Html::kInTag;
        } else if (c == kMark) {
          switch (kindOf(attribute_)) {
            case AttributeKind::kUnsafe:
              return error("placeholder in the attribute " + attribute_ +
                           ", which holds script or style");
            case AttributeKind::kUrl:
              found_.push_back(urlStarted_ ? ValueContext::kUrlPart : ValueContext::kUrlStart);
              break;
            case AttributeKind::kPlain:
              found_.push_back(ValueContext::kAttributeValue);
              break;
          }
          urlStarted_ = true;
        } else {
          urlStarted_ = true;
        }
        ++i_;
        continue;
      case Html::kComment:
        if (c == kMark) return error("placeholder inside a comment");
        if (s_.substr(i_, 3) == "-->") {
          html_ = Html::kText;
          i_ += 3;
        } else {
          ++i_;
        }
        continue;
      case Html::kDeclaration:
        if (c == kMark) return error("placeholder inside a declaration");
        if (c == '>') html_ = Html::kText;
        ++i_;
        continue;
      case Html::kStyle:
        if (c == kMark) return error("placeholder inside a style element");
        if (startsWithNoCase(s_, i_, "</style")) {
          html_ = Html::kTagName;
          tag_.clear();
          endTag_ = true;
          i_ += 2;
        } else {
          ++i_;
        }
        continue;
      case Html::kScript: {
        auto ended = script();
        if (!ended) return std::unexpected(ended.error());
        if (*ended) {
          html_ = Html::kTagName;
          tag_.clear();
          endTag_ = true;
          i_ += 2;
        }
        continue;
      }
    }
  }
  if (html_ != Html::kText) return error("template ends inside a tag, comment or element");
  return found_;
}

int lineAt(std::string_view text, size_t offset) {
  return 1 + static_cast<int>(
                 std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

bool isValueName(std::string_view name) {
  if (name.empty() || !isAsciiLetter(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return isAsciiLetter(c) || isDigit(c) || c == '_'; });
}

std::string textOf(const TemplateValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
  return std::get<bool>(value) ? "true" : "false";
}

}  // namespace

Result<Template> Template::parse(std::string_view name, std::string_view text,
                                 const TemplateFunctions& functions) {
  auto parseError = [&](size_t offset, std::string_view what) {
    return fail(fmt::format("template: {}:{}: {}", name, lineAt(text, offset), what));
  };
  if (size_t bad = text.find(kMark); bad != std::string_view::npos)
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
    if (close == std::string_view::npos || (lineEnd != std::string_view::npos && lineEnd < close))
      return parseError(open, "unclosed placeholder");
    std::string_view inside = text.substr(open + 2, close - open - 2);
    std::vector<std::string_view> words;
    while (!inside.empty()) {
      while (!inside.empty() && isSpace(inside.front())) inside.remove_prefix(1);
      size_t end = 0;
      while (end < inside.size() && !isSpace(inside[end])) ++end;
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
    if (!isValueName(p.valueName))
      return parseError(open, "\"" + p.valueName + "\" is not a value name");
    marked += kMark;
    t.parts_.emplace_back(std::move(p));
    pos = close + 2;
  }

  auto contexts = ContextScanner(marked).run();
  if (!contexts) {
    return fail(fmt::format("template: {}:{}: {}", name, lineAt(marked, contexts.error().offset),
                            contexts.error().what));
  }
  size_t k = 0;
  for (auto& part : t.parts_)
    if (auto* p = std::get_if<Placeholder>(&part)) p->context = (*contexts)[k++];
  return t;
}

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
        out += '"' + escapeJsString(produced.text) + '"';
        break;
    }
  }
  return out;
}

}  // namespace varnoke::panel
