/*
 * Tests readUploadForm, which reads a multipart body with boundary "b" into an UploadForm seeded
 * from the request's query, and asks a gate callback to accept or refuse the upload.
 * CountingReader feeds the body in bounded pieces and records how much was consumed, so a test can
 * tell whether reading stopped after a refusal. field, filePart and kEnd build the body text. The
 * first test checks when the gate is asked. The second checks that a file arriving before the
 * credentials is held only within a per-upload byte bound and a SharedBudget shared with other
 * uploads.
 */
#include "proxy/upload_form.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/url.h"

namespace varnoke::proxy {
namespace {

// Hands out a body in pieces and counts what was taken.
class CountingReader : public http::BodyReader {
 public:
  explicit CountingReader(std::string data) : data_(std::move(data)) {}
  // Each call copies min(size, 4096, bytes left) and returns 0 once the body is used up; a 300 KiB
  // body with a large buffer therefore takes 75 calls to drain.
  Result<size_t> read(char* buf, size_t size) override {
    const size_t n = std::min({size, size_t{4096}, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t taken() const { return pos_; }
  size_t total() const { return data_.size(); }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// A plain form-data part: the "--b" delimiter, an unquoted name in Content-Disposition, a blank
// line, the value, then CRLF.
std::string field(std::string_view name, std::string_view value) {
  return "--b\r\nContent-Disposition: form-data; name=" + std::string(name) + "\r\n\r\n" +
         std::string(value) + "\r\n";
}

// The filename parameter makes this a file part; the default name "file" is the part the form
// keeps, while other names are dropped.
std::string filePart(std::string_view content, std::string_view name = "file") {
  return "--b\r\nContent-Disposition: form-data; name=" + std::string(name) +
         "; filename=f.bin\r\n\r\n" + std::string(content) + "\r\n";
}

constexpr std::string_view kEnd = "--b--\r\n";

// The gate is asked once, as soon as both credentials are known: from the query before the
// body, from the fields before the file part, or at the end of the body when the file came
// first. What it saw, and what is left unread after a refusal, show when that was.
TEST(ReadUploadForm, AsksTheGateAsSoonAsTheCredentialsAreKnown) {
  // Far larger than the 4096-byte pieces, so a refusal right after the fields leaves most of it
  // unread.
  const std::string big(300 * 1024, 'x');
  struct Case {
    const char* name;
    std::string query;
    std::string body;
    bool accept;
    std::string gateSaw;  // "account token file?" when asked
    bool refused;
    bool wholeBodyRead;
    std::string file;  // the file's content afterwards ("-": none)
  };
  const Case kCases[] = {
      {"fields first, accepted", "",
       field("account", "a") + field("token", "t") + filePart(big) + std::string(kEnd), true,
       "a t no", false, true, big},
      {"fields first, refused: the file is never read", "",
       field("account", "a") + field("token", "t") + filePart(big) + std::string(kEnd), false,
       "a t no", true, false, "-"},
      {"query decides before the body", "account=q&token=qt",
       field("account", "a") + filePart(big) + std::string(kEnd), false, "q qt no", true, false,
       "-"},
      {"the query wins over a field", "token=qt",
       field("account", "a") + field("token", "t") + filePart("f") + std::string(kEnd), true,
       "a qt no", false, true, "f"},
      {"file first: asked at the end", "",
       filePart("early") + field("account", "a") + field("token", "t") + std::string(kEnd), true,
       "a t yes", false, true, "early"},
      {"no token at all: asked at the end with what there is", "",
       field("account", "a") + filePart("f") + std::string(kEnd), false, "a  yes", true, true, "f"},
      {"other file parts are dropped", "",
       field("account", "a") + field("token", "t") + filePart("other", "pic") + filePart("mine") +
           filePart("second") + std::string(kEnd),
       true, "a t no", false, true, "mine"},
  };
  for (const Case& c : kCases) {
    http::Request request;
    request.query = http::QueryParams(http::parseQuery(c.query));
    // The raw pointer is kept before ownership moves to the request, so the counts can be read
    // after the body is consumed.
    auto reader = std::make_unique<CountingReader>(c.body);
    CountingReader* counting = reader.get();
    request.replaceBody(std::move(reader));
    UploadForm form(request.query);
    std::string saw;
    int asked = 0;
    // Records the credentials and whether a file is already held at the moment of the call; an
    // absent token shows as an empty string between two spaces.
    auto gate = [&](const UploadForm& known) {
      ++asked;
      saw = known.get("account") + " " + known.get("token") + " " + (known.file ? "yes" : "no");
      return c.accept;
    };
    UploadFormOutcome outcome = readUploadForm(request, "b", UploadFormLimits{}, gate, form);
    EXPECT_FALSE(outcome.failure) << c.name << ": " << outcome.failure->message;
    EXPECT_EQ(asked, 1) << c.name;
    EXPECT_EQ(saw, c.gateSaw) << c.name;
    EXPECT_EQ(outcome.refused, c.refused) << c.name;
    // True only when every byte was taken, so a false value shows that reading stopped at the
    // refusal.
    EXPECT_EQ(counting->taken() == counting->total(), c.wholeBodyRead)
        << c.name << ": " << counting->taken() << " of " << counting->total();
    EXPECT_EQ(form.file ? form.file->memory : "-", c.file) << c.name;
  }
}

TEST(ReadUploadForm, HoldsAFileBeforeTheCredentialsOnlyWithinItsBounds) {
  UploadFormLimits limits;
  limits.earlyFileBytes = 1000;
  SharedBudget budget(1500);
  limits.earlyFileBudget = &budget;
  struct Case {
    const char* name;
    size_t fileBytes;
    uint64_t budgetTaken;  // bytes of the budget already used by other uploads
    int sysErrno;          // -1: read whole
  };
  const Case kCases[] = {
      {"within both", 1000, 0, -1},
      {"past the per-upload bound", 1001, 0, 0},
      {"the shared budget has no room", 900, 1000, EBUSY},
  };
  for (const Case& c : kCases) {
    // Stands for other uploads: in the third case 1000 of 1500 are taken, leaving 500 for a
    // 900-byte file, which fails with EBUSY; the second case passes the 1000-byte per-upload bound
    // and fails with errno 0.
    auto others = budget.tryReserve(c.budgetTaken);
    ASSERT_TRUE(others);
    http::Request request;
    request.replaceBody(std::make_unique<CountingReader>(filePart(std::string(c.fileBytes, 'e')) +
                                                         field("account", "a") +
                                                         field("token", "t") + std::string(kEnd)));
    UploadForm form(request.query);
    bool asked = false;
    UploadFormOutcome outcome = readUploadForm(
        request, "b", limits, [&](const UploadForm&) { return asked = true; }, form);
    if (c.sysErrno < 0) {
      EXPECT_FALSE(outcome.failure) << c.name;
      EXPECT_TRUE(asked) << c.name;
      // Counted until the form goes.
      EXPECT_EQ(budget.available(), 1500 - c.budgetTaken - c.fileBytes) << c.name;
    } else {
      ASSERT_TRUE(outcome.failure) << c.name;
      EXPECT_EQ(outcome.failure->sysErrno, c.sysErrno) << c.name << outcome.failure->message;
      // A failure while holding the early file ends reading before both credentials are known.
      EXPECT_FALSE(asked) << c.name;
    }
  }
  // Both the other uploads' reservation and each form's hold are back once they go out of scope.
  EXPECT_EQ(budget.available(), 1500u);
}

}  // namespace
}  // namespace varnoke::proxy
