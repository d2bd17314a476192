/*
 * Builds the process-wide template set from the embedded files and renders pages from it.
 * parseTemplateSet expands each .html file's include lines against the same file list, parses the
 * result with the shared function table and keys it by file name. initTemplates moves that set
 * into the static map, which renderTemplate then only reads. An error in expansion or parsing
 * stops the whole set, so one bad page keeps every template from being installed.
 */
#include "panel/templates.h"

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/log.h"
#include "http/gzip_body.h"

namespace varnoke::panel {
namespace {

using TemplateSet = std::map<std::string, Template, std::less<>>;

// Written once by initTemplates before the listener opens; only read afterwards.
TemplateSet& templateSet() {
  static TemplateSet set;
  return set;
}

}  // namespace

std::string formatSize(int64_t size) {
  // The boundaries are exclusive: 1023 gives "1023 B", 1024 gives "1.0 KB", 1536 gives "1.5 KB"
  // and 1048576 gives "1.0 MB".
  if (size < 1024) return fmt::format("{} B", size);
  if (size < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(size) / (1024 * 1024));
}

TemplateFunctions templateFunctions() {
  TemplateFunctions functions;
  functions["safe"] = [](const TemplateValue& v) -> Result<TemplateOutput> {
    return TemplateOutput{textOf(v), true};
  };
  functions["formatSize"] = [](const TemplateValue& v) -> Result<TemplateOutput> {
    const auto* size = std::get_if<int64_t>(&v);
    if (!size) return fail("a size in bytes is a number");
    return TemplateOutput{formatSize(*size), false};
  };
  functions["initial"] = [](const TemplateValue& v) -> Result<TemplateOutput> {
    const std::string text = textOf(v);
    // An empty text gives empty, untrusted output.
    if (text.empty()) return TemplateOutput{};
    const size_t n = utf8SequenceLength(text);
    // A zero length from utf8SequenceLength is taken as an unusable first character, and a fixed
    // three-byte string is output in its place.
    return TemplateOutput{n == 0 ? std::string("\xEF\xBF\xBD") : text.substr(0, n), false};
  };
  return functions;
}

Result<std::string> expandIncludes(std::string_view page, std::span<const EmbeddedTemplate> files) {
  constexpr std::string_view kOpen = "<!--#include ";
  constexpr std::string_view kClose = "-->";
  std::string out;
  out.reserve(page.size());
  while (!page.empty()) {
    const size_t eol = page.find('\n');
    // Each line keeps its newline, so lines that are not includes are copied back byte for byte.
    std::string_view line = page.substr(0, eol == std::string_view::npos ? page.size() : eol + 1);
    page.remove_prefix(line.size());
    std::string_view body = line;
    while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ' ||
                             body.back() == '\t')) {
      body.remove_suffix(1);
    }
    if (!body.starts_with(kOpen) || !body.ends_with(kClose)) {
      out += line;
      continue;
    }
    // The name is what lies between the markers with trailing blanks dropped; extra blanks after
    // "#include " stay part of it.
    std::string_view name = body.substr(kOpen.size(), body.size() - kOpen.size() - kClose.size());
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    const EmbeddedTemplate* found = nullptr;
    for (const EmbeddedTemplate& file : files) {
      // When names repeat, the last match wins.
      if (file.name == name) found = &file;
    }
    if (found == nullptr) return fail(fmt::format("include of unknown file \"{}\"", name));
    // SVG goes in bare, without a wrapping element.
    if (name.ends_with(".svg")) {
      out += found->text;
      continue;
    }
    const bool css = name.ends_with(".css");
    if (!css && !name.ends_with(".js")) {
      return fail(fmt::format("include of \"{}\": only .css, .js and .svg files", name));
    }
    out += css ? "<style>\n" : "<script>\n";
    out += found->text;
    out += css ? "</style>\n" : "</script>\n";
  }
  return out;
}

Result<TemplateSet> parseTemplateSet(std::span<const EmbeddedTemplate> files) {
  const TemplateFunctions functions = templateFunctions();
  TemplateSet set;
  for (const EmbeddedTemplate& file : files) {
    // Only .html files become templates; the other files serve only as include sources.
    if (!file.name.ends_with(".html")) continue;
    auto text = expandIncludes(file.text, files);
    if (!text) {
      return fail(fmt::format("template: {}: {}", file.name, text.error().message));
    }
    auto parsed = Template::parse(file.name, *text, functions);
    if (!parsed) return std::unexpected(parsed.error());
    set.emplace(std::string(file.name), std::move(*parsed));
  }
  return set;
}

Status initTemplates() {
  auto set = parseTemplateSet(embeddedTemplates());
  if (!set) return std::unexpected(set.error());
  // The set is replaced only after every page has parsed.
  templateSet() = std::move(*set);
  return {};
}

void renderTemplate(const http::Request& request, http::ResponseWriter& response,
                    std::string_view name, const TemplateData& data) {
  auto found = templateSet().find(name);
  // An unknown name or a render failure writes no body at all, only a log line.
  if (found == templateSet().end()) {
    logf("[SERVER] template {} is not defined", name);
    return;
  }
  auto page = found->second.render(data);
  if (!page) {
    logf("[SERVER] {}", page.error().message);
    return;
  }
  http::writeWholeBody(request, response, *page);
}

}  // namespace varnoke::panel
