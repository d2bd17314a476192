// The page templates of the panel: login.html, s3.html and s3-remote.html from templates/,
// compiled into the program at build time and parsed once at start, and the functions the
// templates may call. The pieces the pages share (ui.css, ui.js, icons.svg) are files of the same
// folder that a page takes in with a line `<!--#include ui.css-->`: one source, compiled into each
// page when the set is parsed.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/request.h"
#include "http/response.h"
#include "panel/template_engine.h"

namespace varnoke::panel {

// A template file as the build embeds it.
struct EmbeddedTemplate {
  std::string_view name;  // the file name, "login.html"
  std::string_view text;
};

// The files of templates/ ending in ".html", ".css", ".js" or ".svg", embedded by the build.
std::span<const EmbeddedTemplate> embeddedTemplates();

// "safe" (the text inserted without escaping), "formatSize" (see formatSize) and "initial"
// (the first character of a text, for avatar letters).
TemplateFunctions templateFunctions();

// The page text with each include line replaced: `<!--#include NAME-->` (alone on its line,
// blanks around it allowed) becomes the file NAME of `files` inside <style> for a ".css" file,
// inside <script> for a ".js" file and as it is for an ".svg" file (the icon sprite). Fails
// for a name that is not among `files` or of another kind. Included files are not searched for
// includes themselves.
Result<std::string> expandIncludes(std::string_view page, std::span<const EmbeddedTemplate> files);

// Parses every ".html" template of `files` (after expandIncludes) with templateFunctions(),
// by file name. Fails with the first parser message.
Result<std::map<std::string, Template, std::less<>>> parseTemplateSet(
    std::span<const EmbeddedTemplate> files);

// Parses the embedded templates into the process-wide set. Called once at start; a failure
// (the parser's message) must stop the start.
Status initTemplates();

// Renders the template `name` of the set with `data` as the reply's body, status 200,
// gzip-compressed when `request` accepts it. A rendering failure is logged and leaves the
// body empty.
void renderTemplate(const http::Request& request, http::ResponseWriter& response,
                    std::string_view name, const TemplateData& data);

// A size in bytes for people: below 1024 "%d B", below 1048576 "%.1f KB" of size/1024,
// else "%.1f MB" of size/1048576. Negative sizes are written as bytes.
std::string formatSize(int64_t size);

}  // namespace varnoke::panel
