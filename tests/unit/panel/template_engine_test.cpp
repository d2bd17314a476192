/*
 * Checks the HTML template engine. Parsing works out the context of each placeholder and refuses
 * contexts where escaping cannot protect a value, and rendering escapes each value for its
 * context. Also checks the size formatter, the built-in page set, and line includes of shared CSS,
 * JavaScript and SVG files. Parsing takes its function table from templateFunctions, which
 * provides safe, initial and formatSize.
 */
#include "panel/template_engine.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel/context_escape.h"
#include "panel/templates.h"

namespace varnoke::panel {
namespace {

using C = ValueContext;

TEST(TemplateEngine, WorksOutThePlaceOfEachPlaceholder) {
  struct Case {
    const char* text;
    std::vector<C> contexts;
  };
  // Text inside textarea and HTML comments is raw, so markup there starts no tag. In scripts the
  // scanner tells quotes, comments and regular expressions apart: a quote inside a regex or
  // comment opens no string, and a division starts no regex. In a URL attribute, a placeholder at
  // its start is a URL start; any later one is a URL part.
  const Case kCases[] = {
      {"<p>{{A}}</p>", {C::kHtmlText}},
      {"<title>{{A}} - x</title><p>{{A}}", {C::kHtmlText, C::kHtmlText}},
      {"<div title=\"{{A}}\" data-x='{{A}}'>", {C::kAttributeValue, C::kAttributeValue}},
      {"<a href=\"{{A}}\">x</a><img src='/i/{{A}}?s={{A}}'>",
       {C::kUrlStart, C::kUrlPart, C::kUrlPart}},
      {"<textarea><b title=\"</textarea><p>{{A}}", {C::kHtmlText}},
      {"<script>const b = '{{A}}', c = \"{{A}}\";</script>", {C::kJsString, C::kJsString}},
      {"<script>const b = {{A}};</script>", {C::kJsValue}},
      {"<script>const re = /'[/']/g; const b = {{A}};</script>", {C::kJsValue}},
      {"<script>const x = a / 2, y = (b) / 3; const s = '{{A}}';</script>", {C::kJsString}},
      {"<script>// it's\nconst b = {{A}}; /* don't */ c('{{A}}');</script>",
       {C::kJsValue, C::kJsString}},
      {"<script>return /x/.test('{{A}}');</script>", {C::kJsString}},
      {"<!-- it's <b> --><p title=\"{{A}}\">", {C::kAttributeValue}},
      {"<!DOCTYPE html><input value={{safe A}}>", {C::kHtmlText}},
      {"<SCRIPT>var a = '{{A}}'</SCRIPT ><p>{{A}}", {C::kJsString, C::kHtmlText}},
      {"<style>p{}</style><p>{{A}}", {C::kHtmlText}},
  };
  TemplateFunctions functions = templateFunctions();
  for (const Case& c : kCases) {
    auto t = Template::parse("t.html", c.text, functions);
    if (std::string(c.text).find("value={{") != std::string::npos) {
      // Unquoted attribute values take no placeholder, even a trusted one.
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    ASSERT_TRUE(t) << c.text << ": " << t.error().message;
    // contexts() lists one entry per placeholder, in source order.
    EXPECT_EQ(t->contexts(), c.contexts) << c.text;
  }
}

TEST(TemplateEngine, RefusesPlacesNoEscapingMakesSafe) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case kCases[] = {
      {"<{{A}}>", "template: t.html:1: placeholder in a tag name"},
      {"<p></{{A}}>", "placeholder in a tag name"},
      {"<div {{A}}>", "outside a quoted attribute value"},
      {"<div title={{A}}>", "unquoted attribute value"},
      {"<div\n onclick=\"go('{{A}}')\">",
       "template: t.html:2: placeholder in the attribute onclick"},
      {"<div style=\"color: {{A}}\">", "attribute style"},
      {"<img srcset=\"{{A}} 2x\">", "attribute srcset"},
      {"<style>p { color: {{A}} }</style>", "style element"},
      {"<!-- {{A}} -->", "inside a comment"},
      {"<script>`${x} {{A}}`</script>", "template literal"},
      {"<script>// {{A}}\n</script>", "script comment"},
      {"<script>/* {{A}} */</script>", "script comment"},
      {"<script>x = /a{{A}}/</script>", "regular expression"},
      {"<script>x = '\\{{A}}'</script>", "after a backslash"},
      {"<script>x = 'a\nb'</script>", "line break inside a script string"},
      {"<script>x = 'a</script>", "ends inside a string"},
      {"<p>\n\n{{A</p>", "template: t.html:3: unclosed placeholder"},
      {"{{A\n}}", "unclosed placeholder"},
      {"{{nope A}}", "function \"nope\" not defined"},
      {"{{safe A B}}", "{{Name}} or {{function Name}}"},
      {"{{}}", "{{Name}} or {{function Name}}"},
      {"{{.A}}", "is not a value name"},
      {"<div title=\"x", "ends inside a tag"},
      {"<p>\x01</p>", "control character"},
  };
  TemplateFunctions functions = templateFunctions();
  for (const Case& c : kCases) {
    auto t = Template::parse("t.html", c.text, functions);
    ASSERT_FALSE(t) << c.text;
    // Only a substring is required, so the message may carry location and detail around it.
    EXPECT_NE(t.error().message.find(c.error), std::string::npos)
        << c.text << " gave: " << t.error().message;
  }
}

TEST(TemplateEngine, HostileValuesRenderInertInEveryPlace) {
  const std::string kScript = "</script><script>alert(1)</script>";
  const std::string kQuote = "';alert(1);//";
  const std::string kAttr = "\"><img src=x onerror=alert(1)>";
  struct Case {
    const char* text;
    std::string value;
    const char* rendered;
  };
  const Case kCases[] = {
      {"<p>{{V}}</p>", kScript, "<p>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"<p title=\"{{V}}\">", kAttr, "<p title=\"&#34;&gt;&lt;img src=x onerror=alert(1)&gt;\">"},
      {"<p title='{{V}}'>", kQuote, "<p title='&#39;;alert(1);//'>"},
      {"<script>a('{{V}}')</script>", kScript,
       "<script>a('\\u003C\\/script\\u003E\\u003Cscript\\u003Ealert(1)\\u003C\\/script\\u003E')</"
       "script>"},
      {"<script>a('{{V}}')</script>", kQuote, "<script>a('\\u0027;alert(1);\\/\\/')</script>"},
      {"<script>a(\"{{V}}\")</script>", kAttr,
       "<script>a(\"\\u0022\\u003E\\u003Cimg src=x onerror=alert(1)\\u003E\")</script>"},
      {"<script>a({{V}})</script>", kQuote, "<script>a(\"\\u0027;alert(1);\\/\\/\")</script>"},
      {"<script>a('{{V}}')</script>", "line\nbreak\u2028and\\",
       "<script>a('line\\nbreak\\u2028and\\\\')</script>"},
      {"<a href=\"{{V}}\">", "javascript:alert(1)", "<a href=\"#blocked\">"},
      {"<a href=\"{{V}}\">", " JavaScript:alert(1)", "<a href=\"#blocked\">"},
      {"<a href=\"{{V}}\">", "https://x.test/a b\"<>?q=1&r=%41",
       "<a href=\"https://x.test/a%20b%22%3C%3E?q=1&amp;r=%41\">"},
      {"<a href=\"{{V}}\">", "/photos/a:b", "<a href=\"/photos/a:b\">"},
      {"<a href=\"/b/{{V}}\">", "x/../y?&z\"", "<a href=\"/b/x%2F..%2Fy%3F%26z%22\">"},
      {"<p>{{safe V}}</p>", "<b>trusted</b>", "<p><b>trusted</b></p>"},
      {"<p>{{initial V}}</p>", "élan", "<p>é</p>"},
      {"<p>{{initial V}}</p>", "<b", "<p>&lt;</p>"},
  };
  TemplateFunctions functions = templateFunctions();
  for (const Case& c : kCases) {
    auto t = Template::parse("t.html", c.text, functions);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message;
    // render takes named values; only V is supplied here.
    auto page = t->render({{"V", c.value}});
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(*page, c.rendered) << c.text << " with " << c.value;
  }
}

TEST(TemplateEngine, ScriptValuesKeepTheirTypesAndMissingValuesFail) {
  auto t = Template::parse("t.html", "<script>f({{S}}, {{N}}, {{B}}, '{{B}}')</script>",
                           templateFunctions());
  ASSERT_TRUE(t);
  // Values are typed. A string renders in script as a JSON string, an integer and a bool as
  // literals, and a bool inside a quoted string as its text.
  auto page = t->render({{"S", std::string("x")}, {"N", int64_t{42}}, {"B", false}});
  EXPECT_EQ(page.value_or(""), "<script>f(\"x\", 42, false, 'false')</script>");
  auto missing = t->render({{"S", std::string("x")}});
  ASSERT_FALSE(missing);
  // A missing value fails the whole render, naming the template, line and missing name.
  EXPECT_EQ(missing.error().message, "template: t.html:1: no value for N");

  auto sized = Template::parse("t.html", "<p>{{formatSize N}}</p>", templateFunctions());
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->render({{"N", int64_t{1536}}}).value_or(""), "<p>1.5 KB</p>");
  auto wrongType = sized->render({{"N", std::string("big")}});
  ASSERT_FALSE(wrongType);
  // A function given a value of the wrong type fails with the function's name in the message.
  EXPECT_NE(wrongType.error().message.find("formatSize"), std::string::npos);
}

TEST(Templates, FormatSize) {
  // Below 1024 the count is exact in B. From 1024 it is KB with one decimal, and from 1048576 it
  // is MB, with no larger unit, so 5 GiB shows as 5120.0 MB. 1048575 / 1024 is about 1023.999,
  // which rounds to 1024.0 KB without moving to MB. Negative sizes print as bytes.
  const std::pair<int64_t, const char*> kCases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {-5, "-5 B"},
      {5LL * 1024 * 1024 * 1024, "5120.0 MB"},
  };
  for (auto [size, text] : kCases) EXPECT_EQ(formatSize(size), text) << size;
}

TEST(Templates, BuiltInPagesParseAndTakeTheirValuesWhereExpected) {
  auto set = parseTemplateSet(embeddedTemplates());
  ASSERT_TRUE(set) << set.error().message;
  // ui.css and ui.js are among the embedded files, yet the parsed set holds only three pages.
  ASSERT_EQ(set->size(), 3u);
  EXPECT_TRUE(set->at("login.html").contexts().empty()) << "the login page reads no data";
  const auto s3 = set->at("s3.html").contexts();
  EXPECT_NE(std::find(s3.begin(), s3.end(), C::kJsString), s3.end())
      << "InitialBucket goes into a script string";

  const EmbeddedTemplate broken[] = {
      {"ok.html", "<p>{{A}}</p>"}, {"bad.html", "<p>\n<div {{A}}></p>"}, {"notes.txt", "{{"}};
  auto failed = parseTemplateSet(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "template: bad.html:2: placeholder inside a tag outside a quoted attribute value");
}

TEST(Templates, IncludesTakeInTheSharedPieces) {
  const EmbeddedTemplate files[] = {
      {"ui.css", ".btn { color: red; }\n"},
      {"ui.js", "window.UI = 1;\n"},
      {"icons.svg", "<svg id=\"s\"></svg>\n"},
      {"notes.txt", "x"},
  };
  struct Case {
    const char* page;
    const char* expanded;  // nullptr: an error
  };
  // An include line may carry surrounding blanks and a CRLF ending. CSS is wrapped in a style
  // element and JS in a script element, while SVG goes in as it is. An unknown name, or a file of
  // any other kind, is an error.
  const Case kCases[] = {
      {"<head>\n<!--#include ui.css-->\n</head>\n",
       "<head>\n<style>\n.btn { color: red; }\n</style>\n</head>\n"},
      {"  <!--#include ui.js-->  \r\n<p>", "<script>\nwindow.UI = 1;\n</script>\n<p>"},
      {"<!--#include icons.svg-->", "<svg id=\"s\"></svg>\n"},
      // Only a line that holds nothing but the include counts.
      {"<p><!--#include ui.css--></p>\n", "<p><!--#include ui.css--></p>\n"},
      {"<!--#include missing.css-->\n", nullptr},
      {"<!--#include notes.txt-->\n", nullptr},
  };
  for (const Case& c : kCases) {
    auto out = expandIncludes(c.page, files);
    if (c.expanded == nullptr) {
      EXPECT_FALSE(out) << c.page;
    } else {
      ASSERT_TRUE(out) << c.page << ": " << out.error().message;
      EXPECT_EQ(*out, c.expanded) << c.page;
    }
  }
  const EmbeddedTemplate broken[] = {{"page.html", "<!--#include gone.js-->\n"}};
  // parseTemplateSet reports an unknown include by page and file name, with no line number.
  auto failed = parseTemplateSet(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "template: page.html: include of unknown file \"gone.js\"");
}

TEST(Templates, EveryPageTakesTheOneSharedStylesheetAndScript) {
  auto set = parseTemplateSet(embeddedTemplates());
  ASSERT_TRUE(set) << set.error().message;
  std::string_view css, js;
  for (const EmbeddedTemplate& file : embeddedTemplates()) {
    if (file.name == "ui.css") css = file.text;
    if (file.name == "ui.js") js = file.text;
  }
  ASSERT_FALSE(css.empty());
  ASSERT_FALSE(js.empty());
  for (const char* page : {"login.html", "s3.html", "s3-remote.html"}) {
    // Every value any page may read is supplied, so a page that reads no data still renders.
    auto html = set->at(page).render({{"User", std::string("alice")},
                                      {"Title", std::string("T")},
                                      {"InitialBucket", std::string()},
                                      {"Version", std::string("v")},
                                      {"AllowCreateBucket", true},
                                      {"BucketBound", false}});
    ASSERT_TRUE(html) << page << ": " << html.error().message;
    EXPECT_NE(html->find(css), std::string::npos) << page;
    EXPECT_NE(html->find(js), std::string::npos) << page;
    // No second formatSize function appears after the shared script, so pages rely on the one from
    // ui.js.
    EXPECT_EQ(html->find("function formatSize", html->find(js) + js.size()), std::string::npos)
        << page << " has a size format of its own";
  }
}

}  // namespace
}  // namespace varnoke::panel
