#include "panel/templates.h"

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/log.h"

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
    if (text.empty()) return TemplateOutput{};
    const size_t n = utf8SequenceLength(text);
    return TemplateOutput{n == 0 ? std::string("\xEF\xBF\xBD") : text.substr(0, n), false};
  };
  return functions;
}

Result<TemplateSet> parseTemplateSet(std::span<const EmbeddedTemplate> files) {
  const TemplateFunctions functions = templateFunctions();
  TemplateSet set;
  for (const EmbeddedTemplate& file : files) {
    if (!file.name.ends_with(".html")) continue;
    auto parsed = Template::parse(file.name, file.text, functions);
    if (!parsed) return std::unexpected(parsed.error());
    set.emplace(std::string(file.name), std::move(*parsed));
  }
  return set;
}

Status initTemplates() {
  auto set = parseTemplateSet(embeddedTemplates());
  if (!set) return std::unexpected(set.error());
  templateSet() = std::move(*set);
  return {};
}

void renderTemplate(http::ResponseWriter& response, std::string_view name,
                    const TemplateData& data) {
  auto found = templateSet().find(name);
  if (found == templateSet().end()) {
    logf("[SERVER] template {} is not defined", name);
    return;
  }
  auto page = found->second.render(data);
  if (!page) {
    logf("[SERVER] {}", page.error().message);
    return;
  }
  response.write(*page);
}

}  // namespace varnoke::panel
