/*
 * Checks readForm, which merges form values from a request body and its query string into a
 * FormValues. formRequest builds each request by hand. The tests fix the precedence rules, which
 * bodies are read at all, and how an oversized or broken body is reported through bodyError while
 * query values survive. They also check that a parsed multipart form stays with the request for
 * later calls.
 */
#include "http/form_values.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/url.h"

namespace varnoke::http {
namespace {

Request formRequest(std::string method, std::string contentType, std::string body,
                    std::string query) {
  Request r;
  r.method = std::move(method);
  if (!contentType.empty()) r.headers.set("Content-Type", std::move(contentType));
  r.replaceBody(std::make_unique<StringBodyReader>(std::move(body)));
  r.rawQuery = std::move(query);
  r.query = parseQuery(r.rawQuery);
  return r;
}

TEST(FormValues, UrlencodedBodyComesBeforeTheQuery) {
  struct Case {
    const char* name;
    const char* method;
    const char* contentType;
    const char* body;
    const char* query;
    const char* a;
    const char* b;
  };
  // A urlencoded body outranks the query, but multipart fields rank after it: in the last row b=1
  // from the body loses to b=2 from the query. The type is matched case-insensitively with its
  // parameters ignored. + and %21 decode to a space and !, the first of repeated names wins, and
  // missing names read as empty.
  const Case kCases[] = {
      {"body wins", "POST", "application/x-www-form-urlencoded", "a=body&b=x+y%21", "a=query",
       "body", "x y!"},
      {"query fills the gaps", "POST", "application/x-www-form-urlencoded", "b=1", "a=q&b=2", "q",
       "1"},
      {"type with parameters and case", "POST", "Application/X-WWW-Form-Urlencoded; charset=UTF-8",
       "a=1", "", "1", ""},
      {"first of repeated names", "POST", "application/x-www-form-urlencoded", "a=1&a=2", "", "1",
       ""},
      {"GET bodies are not forms", "GET", "application/x-www-form-urlencoded", "a=1", "b=2", "",
       "2"},
      {"other types are not read", "POST", "text/plain", "a=1", "", "", ""},
      {"multipart fields come after the query", "POST", "multipart/form-data; boundary=x",
       "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
       "--x\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n1\r\n--x--\r\n",
       "b=2", "1", "2"},
  };
  for (const Case& c : kCases) {
    Request r = formRequest(c.method, c.contentType, c.body, c.query);
    FormValues form = readForm(r);
    EXPECT_EQ(form.get("a"), c.a) << c.name;
    EXPECT_EQ(form.get("b"), c.b) << c.name;
    EXPECT_FALSE(form.bodyError()) << c.name;
  }
}

TEST(FormValues, OversizedBodyIsAnErrorButTheQueryStays) {
  Request r =
      formRequest("POST", "application/x-www-form-urlencoded", "a=" + std::string(100, 'x'), "b=2");
  // The body is 102 bytes (a= plus 100), above the 64-byte limit, so none of its values are kept.
  FormValues form = readForm(r, FormLimits{.maxUrlencodedBytes = 64});
  ASSERT_TRUE(form.bodyError());
  EXPECT_EQ(form.bodyError()->message, "request body too large");
  EXPECT_EQ(form.get("a"), "");
  EXPECT_EQ(form.get("b"), "2");
}

TEST(FormValues, MultipartFormIsReadOnceAndKeptWithTheRequest) {
  Request r = formRequest(
      "POST", "multipart/form-data; boundary=x",
      "--x\r\nContent-Disposition: form-data; name=\"f\"; filename=\"dir/a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nhello\r\n--x--\r\n",
      "");
  FormLimits limits;
  limits.multipart.keepFiles = true;
  FormValues form = readForm(r, limits);
  ASSERT_FALSE(form.bodyError());
  FormFile* file = form.file("f");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fileName, "a.txt");
  EXPECT_EQ(file->contentType, "text/plain");
  EXPECT_EQ(file->memory, "hello");
  // A second reader gets the same form, though the body is gone.
  FormValues again = readForm(r);
  EXPECT_EQ(again.file("f"), file);
  EXPECT_EQ(again.file("other"), nullptr);

  Request bad = formRequest("POST", "multipart/form-data; boundary=x", "--x\r\nbroken", "a=1");
  // A multipart body that breaks off after its first delimiter sets bodyError and yields no files,
  // yet the query value is still read.
  FormValues broken = readForm(bad, limits);
  ASSERT_TRUE(broken.bodyError());
  EXPECT_EQ(broken.file("f"), nullptr);
  EXPECT_EQ(broken.get("a"), "1");
}

}  // namespace
}  // namespace varnoke::http
