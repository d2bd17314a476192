// The page templates of the panel: login.html, s3.html and s3-remote.html from templates/,
// compiled into the program at build time and parsed once at start, and the functions the
// templates may call.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/response.h"
#include "panel/template_engine.h"

namespace varnoke::panel {

// A template file as the build embeds it.
struct EmbeddedTemplate {
  std::string_view name;  // the file name, "login.html"
  std::string_view text;
};

// The files of templates/ ending in ".html", embedded by the build.
std::span<const EmbeddedTemplate> embeddedTemplates();

// "safe" (the text inserted without escaping), "formatSize" (see formatSize) and "initial"
// (the first character of a text, for avatar letters).
TemplateFunctions templateFunctions();

// Parses every template of `files` with templateFunctions(), by file name. Fails with the
// first parser message.
Result<std::map<std::string, Template, std::less<>>> parseTemplateSet(
    std::span<const EmbeddedTemplate> files);

// Parses the embedded templates into the process-wide set. Called once at start; a failure
// (the parser's message) must stop the start.
Status initTemplates();

// Renders the template `name` of the set with `data` as the reply's body. A rendering
// failure is logged and leaves the body empty.
void renderTemplate(http::ResponseWriter& response, std::string_view name,
                    const TemplateData& data);

// A size in bytes for people: below 1024 "%d B", below 1048576 "%.1f KB" of size/1024,
// else "%.1f MB" of size/1048576. Negative sizes are written as bytes.
std::string formatSize(int64_t size);

}  // namespace varnoke::panel
