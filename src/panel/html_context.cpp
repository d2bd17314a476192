/*
 * Tokenizes a marked page template the way a browser would, just far enough to classify each
 * placeholder mark. ContextScanner::run steps through an HTML state machine one byte at a time and
 * passes each byte inside a <script> element to script(), which keeps its own JavaScript state.
 * After a ">" ends a tag, endTag decides whether plain text, raw text, style or script follows.
 * Each mark in an allowed place is appended to found_ in order. The first mark in a refused place,
 * or a template that ends outside plain text, stops the walk with an error that carries the
 * current offset.
 */
#include "panel/html_context.h"

#include <algorithm>

#include "core/ascii.h"

namespace varnoke::panel {
namespace {

// Bytes that can continue a JavaScript identifier or keyword; any byte of 0x80 or above counts, so
// a UTF-8 name stays one word.
bool isIdentifierChar(char c) {
  return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The prefix must already be lower-case, since only s is lowered; for example, "</SCRIPT" matches
// "</script". Callers pass an `at` inside s, so the size subtraction stays in range.
bool startsWithNoCase(std::string_view s, size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k)
    if (asciiLower(s[at + k]) != prefix[k]) return false;
  return true;
}

// kUrl attributes take URL escaping, kUnsafe ones refuse any mark, and kPlain ones take
// attribute-value escaping.
enum class AttributeKind { kPlain, kUrl, kUnsafe };

// The name arrives lower-cased, so "onClick" and "ONLOAD" both fall under the "on" prefix; every
// other name starting with "on" is unsafe too.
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
  // The word is compared whole, and script() extends word_ one byte at a time. So while "return"
  // is being read, "ret" does not match, "return" does, and "returned" no longer does.
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// Walks the HTML (with kPlaceholderMark at each placeholder) the way a browser tokenizes it, far
// enough to tell the place of every placeholder.
class ContextScanner {
 public:
  // Only a view is kept; the text must outlive run().
  explicit ContextScanner(std::string_view text) : s_(text) {}

  // The place of each mark in order, or the first error and where it stands.
  std::expected<std::vector<ValueContext>, ContextScanError> run();

 private:
  enum class Html {
    kText,
    kRawText,  // <title>, <textarea>: text up to the end tag
    // Reading the letters, digits and "-" of a tag name into tag_.
    kTagName,
    kInTag,
    kAttributeName,
    kAfterAttributeName,
    // After "=", before the value's first byte.
    kBeforeAttributeValue,
    kQuotedValue,
    kUnquotedValue,
    kComment,
    kDeclaration,  // <!DOCTYPE ...>, <?...>
    // Inside <style> up to "</style".
    kStyle,
    // Each byte goes to script() up to "</script".
    kScript,
  };
  // Where script() stands in the code; in kRegexClass, inside [...] of a regular expression, a "/"
  // does not end it.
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

  // The offset is i_, the byte being looked at when the error is raised.
  std::unexpected<ContextScanError> error(std::string what) const {
    return std::unexpected(ContextScanError{i_, std::move(what)});
  }
  void endTag();
  std::expected<bool, ContextScanError>
  script();  // one step inside <script>; true: the script element ended

  std::string_view s_;
  size_t i_ = 0;
  Html html_ = Html::kText;
  // Lower-cased name of the tag being read; endTag decides by it.
  std::string tag_;
  // True while reading a closing tag, whose ">" always leads back to plain text.
  bool endTag_ = false;
  // The "</title" or "</textarea" that ends the current raw text.
  std::string rawTag_;
  // Lower-cased name of the attribute whose value is being read.
  std::string attribute_;
  // The quote that opened the value, so the other kind of quote may stand inside it.
  char quote_ = 0;
  // False until any byte or mark has been seen in the current quoted value; it decides between
  // kUrlStart and kUrlPart.
  bool urlStarted_ = false;
  Js js_ = Js::kCode;
  // Whether a "/" in code would start a regular expression rather than divide.
  bool regexAllowed_ = true;
  // The identifier or keyword being read in code, cleared at any other byte.
  std::string word_;
  std::vector<ValueContext> found_;
};

// Called after the ">" has been consumed. Only an opening script, style, title or textarea tag
// leaves plain text. For script, the JavaScript state restarts, so each element's code is scanned
// from its own start.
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
    // For example "</textarea", which run() looks for in any letter case.
    rawTag_ = "</" + tag_;
  }
}

// Handles the byte at i_ and advances past it. On "</script" it returns true without advancing,
// and run() then skips "</" and reads the name as a closing tag.
std::expected<bool, ContextScanError> ContextScanner::script() {
  const char c = s_[i_];
  const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
  // Checked before the JavaScript state because the element ends at "</script" wherever it stands.
  // That cuts a string, block comment or regular expression short, which is refused; a line
  // comment simply ends with the element.
  if (startsWithNoCase(s_, i_, "</script")) {
    if (js_ != Js::kCode && js_ != Js::kLineComment)
      return error("script element ends inside a string, comment or regular expression");
    return true;
  }
  switch (js_) {
    case Js::kCode:
      // A mark in code is a whole value, so a "/" right after it divides.
      if (c == kPlaceholderMark) {
        found_.push_back(ValueContext::kJsValue);
        regexAllowed_ = false;
        word_.clear();
      } else if (isIdentifierChar(c)) {
        word_ += c;
        // Recomputed at each byte: after "typeof" a "/" starts a regular expression, after "x" it
        // divides.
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
          // Together with the ++i_ at the end, this skips both bytes of "//".
          ++i_;
        } else if (c == '/' && next == '*') {
          js_ = Js::kBlockComment;
          ++i_;
        } else if (c == '/' && regexAllowed_) {
          js_ = Js::kRegex;
        } else if (!isAsciiSpace(c)) {
          // After ")" or "]" a "/" divides, as in "(a)/2"; after other punctuation such as "=" or
          // "(" it starts a regular expression. Blanks keep the previous decision.
          regexAllowed_ = c != ')' && c != ']';
        }
      }
      break;
    case Js::kSingleQuoted:
    case Js::kDoubleQuoted:
      if (c == kPlaceholderMark) {
        found_.push_back(ValueContext::kJsString);
      } else if (c == '\\') {
        // A mark there would stand as the escaped character, so it is refused. Otherwise ++i_
        // skips the escaped byte, so "\'" does not close the string.
        if (next == kPlaceholderMark) return error("placeholder right after a backslash in a script string");
        ++i_;
      } else if (c == '\n') {
        // A raw line break cannot stand inside a ' or " string literal, so the template is
        // refused.
        return error("line break inside a script string");
      } else if (c == (js_ == Js::kSingleQuoted ? '\'' : '"')) {
        js_ = Js::kCode;
        regexAllowed_ = false;
      }
      break;
    case Js::kTemplate:
      if (c == kPlaceholderMark) return error("placeholder inside a script template literal");
      // A backslash skips the next byte, so "\`" does not end the template literal.
      if (c == '\\') ++i_;
      if (c == '`') {
        js_ = Js::kCode;
        regexAllowed_ = false;
      }
      break;
    case Js::kLineComment:
      if (c == kPlaceholderMark) return error("placeholder inside a script comment");
      // The newline ends the comment and is itself code again.
      if (c == '\n') js_ = Js::kCode;
      break;
    case Js::kBlockComment:
      if (c == kPlaceholderMark) return error("placeholder inside a script comment");
      if (c == '*' && next == '/') {
        js_ = Js::kCode;
        ++i_;
      }
      break;
    case Js::kRegex:
    case Js::kRegexClass:
      if (c == kPlaceholderMark) return error("placeholder inside a regular expression");
      // The escaped byte is skipped, so "\/" does not end the expression and "\]" does not end a
      // class.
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
  // Every path that did not return moves past the current byte.
  ++i_;
  return false;
}

// Each state either consumes bytes or switches state without moving, so the same byte is read
// again in the new state.
std::expected<std::vector<ValueContext>, ContextScanError> ContextScanner::run() {
  while (i_ < s_.size()) {
    const char c = s_[i_];
    const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    switch (html_) {
      case Html::kText:
      case Html::kRawText:
        // A mark in plain text or in title or textarea content is HTML text.
        if (c == kPlaceholderMark) {
          found_.push_back(ValueContext::kHtmlText);
        } else if (html_ == Html::kRawText) {
          // The end tag is then read as a closing tag: i_ skips "</" and the name is read into
          // tag_.
          if (startsWithNoCase(s_, i_, rawTag_)) {
            html_ = Html::kTagName;
            tag_.clear();
            endTag_ = true;
            i_ += 2;
            continue;
          }
        } else if (c == '<' &&
                   (next == kPlaceholderMark || (next == '/' && i_ + 2 < s_.size() && s_[i_ + 2] == kPlaceholderMark))) {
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
          // With the ++i_ below, this skips "</" and leaves i_ on the name.
          ++i_;
        } else if (c == '<' && (next == '!' || next == '?')) {
          html_ = Html::kDeclaration;
        }
        ++i_;
        continue;
      case Html::kTagName:
        if (c == kPlaceholderMark) return error("placeholder in a tag name");
        // Name bytes are lower-cased, so "<SCRIPT>" is recognized as a script element.
        if (isAsciiLetter(c) || isAsciiDigit(c) || c == '-') {
          tag_ += asciiLower(c);
          ++i_;
        } else {
          // The byte that ends the name is not consumed; kInTag reads it.
          html_ = Html::kInTag;
        }
        continue;
      case Html::kInTag:
        if (c == kPlaceholderMark) return error("placeholder inside a tag outside a quoted attribute value");
        if (c == '>') {
          ++i_;
          endTag();
        } else if (isAsciiSpace(c) || c == '/') {
          ++i_;
        } else {
          attribute_.clear();
          html_ = Html::kAttributeName;
        }
        continue;
      case Html::kAttributeName:
        if (c == kPlaceholderMark) return error("placeholder in an attribute name");
        // The ending byte is not consumed; kAfterAttributeName reads it.
        if (isAsciiSpace(c) || c == '=' || c == '>' || c == '/') {
          html_ = Html::kAfterAttributeName;
        } else {
          attribute_ += asciiLower(c);
          ++i_;
        }
        continue;
      case Html::kAfterAttributeName:
        if (c == kPlaceholderMark) return error("placeholder inside a tag outside a quoted attribute value");
        if (isAsciiSpace(c)) {
          ++i_;
        } else if (c == '=') {
          html_ = Html::kBeforeAttributeValue;
          ++i_;
        } else {
          // An attribute without "=", such as "disabled", is complete; the byte is read again in
          // kInTag.
          html_ = Html::kInTag;
        }
        continue;
      case Html::kBeforeAttributeValue:
        if (c == kPlaceholderMark) return error("placeholder in an unquoted attribute value");
        if (isAsciiSpace(c)) {
          ++i_;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
          urlStarted_ = false;
          html_ = Html::kQuotedValue;
          ++i_;
        } else if (c == '>') {
          html_ = Html::kInTag;
        } else {
          // The value starts at this byte, which kUnquotedValue reads.
          html_ = Html::kUnquotedValue;
        }
        continue;
      case Html::kUnquotedValue:
        if (c == kPlaceholderMark) return error("placeholder in an unquoted attribute value");
        if (isAsciiSpace(c) || c == '>')
          html_ = Html::kInTag;
        else
          ++i_;
        continue;
      case Html::kQuotedValue:
        // The ++i_ below consumes the closing quote after the state moves back to kInTag.
        if (c == quote_) {
          html_ = Html::kInTag;
        } else if (c == kPlaceholderMark) {
          switch (kindOf(attribute_)) {
            case AttributeKind::kUnsafe:
              return error("placeholder in the attribute " + attribute_ +
                           ", which holds script or style");
            case AttributeKind::kUrl:
              // A mark that comes first in href gives kUrlStart; after "/a/" in the same value it
              // gives kUrlPart.
              found_.push_back(urlStarted_ ? ValueContext::kUrlPart : ValueContext::kUrlStart);
              break;
            case AttributeKind::kPlain:
              found_.push_back(ValueContext::kAttributeValue);
              break;
          }
          // A second mark in the same value is a later URL part, even when it follows the first
          // directly.
          urlStarted_ = true;
        } else {
          urlStarted_ = true;
        }
        ++i_;
        continue;
      case Html::kComment:
        if (c == kPlaceholderMark) return error("placeholder inside a comment");
        // Only "-->" closes the comment; everything before it is skipped.
        if (s_.substr(i_, 3) == "-->") {
          html_ = Html::kText;
          i_ += 3;
        } else {
          ++i_;
        }
        continue;
      case Html::kDeclaration:
        if (c == kPlaceholderMark) return error("placeholder inside a declaration");
        if (c == '>') html_ = Html::kText;
        ++i_;
        continue;
      case Html::kStyle:
        if (c == kPlaceholderMark) return error("placeholder inside a style element");
        // "</style" ends the element the way "</title" ends raw text: it is read as a closing tag.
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
        // A script error passes up unchanged, keeping its offset.
        if (!ended) return std::unexpected(ended.error());
        if (*ended) {
          html_ = Html::kTagName;
          tag_.clear();
          endTag_ = true;
          // script() stopped on the "<", so skipping "</" leaves i_ on "script" for kTagName.
          i_ += 2;
        }
        continue;
      }
    }
  }
  // Any state but plain text at the end is refused, raw text, style and script included, so no tag
  // or element is left open.
  if (html_ != Html::kText) return error("template ends inside a tag, comment or element");
  return found_;
}

}  // namespace

// Each call runs a fresh scanner, and the returned contexts follow the order of the marks in
// `marked`.
std::expected<std::vector<ValueContext>, ContextScanError> scanValueContexts(
    std::string_view marked) {
  return ContextScanner(marked).run();
}

}  // namespace varnoke::panel
