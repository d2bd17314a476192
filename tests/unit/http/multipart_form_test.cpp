/*
 * Tests the multipart/form-data reader: readMultipartForm turning a body into values and files,
 * MultipartFormReader handing out parts one at a time, and the boundary, file-name and MIME header
 * helpers. Bodies arrive through SteppedReader in small pieces, so delimiters and headers get
 * split at many points. summary flattens a result into strings, reading spilled files back from
 * their descriptors, so one comparison covers values, files and errors. Limit tests cover part and
 * value caps, the memory budget that moves files into a caller-given spill directory, the per-file
 * size bound and the free-space floor. They also check that spill files go away with the form.
 */
#include "http/multipart_form.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "http/mime_header.h"
#include "support/temp_dir.h"

namespace varnoke::http {
namespace {

// Hands out `data` in pieces of at most `step` bytes, as a socket may.
class SteppedReader : public BodyReader {
 public:
  SteppedReader(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
  // Copies min(size, step_, bytes left), so once pos_ reaches the end every further call returns
  // 0.
  Result<size_t> read(char* buf, size_t size) override {
    size_t n = std::min({size, step_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t step_;
};

std::string readSpill(const FormFile& f) {
  std::string out(f.size, '\0');
  // pread at offset 0 reads the whole spill file regardless of the descriptor's current position.
  EXPECT_EQ(::pread(f.spill.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(f.size));
  return out;
}

std::string contentOf(const FormFile& f) { return f.spilled() ? readSpill(f) : f.memory; }

// What a form came to: "name=value" for values, "field:file:type=content" for files; or
// "error: <message>".
std::vector<std::string> summary(const Result<MultipartForm>& form) {
  // Values are listed before files, whatever their order in the body.
  if (!form) return {"error: " + form.error().message};
  std::vector<std::string> out;
  for (const auto& [name, value] : form->values) out.push_back(name + "=" + value);
  for (const FormFile& f : form->files) {
    out.push_back(f.field + ":" + f.fileName + ":" + f.contentType + "=" + contentOf(f));
  }
  return out;
}

MultipartFormLimits keepingFiles() {
  MultipartFormLimits limits;
  limits.keepFiles = true;
  return limits;
}

TEST(MultipartForm, ReadsValuesAndFilesWhateverThePieces) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> want;
  };
  const std::string curl =  // as curl -F sends it
      "--------------------------d74496d66958873e\r\n"
      "Content-Disposition: form-data; name=\"bucket\"\r\n\r\n"
      "photos\r\n"
      "--------------------------d74496d66958873e\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "line one\r\nline two\r\n\r\n"
      "--------------------------d74496d66958873e--\r\n";
  // A delimiter is -- followed by the boundary, and the line break before it belongs to it, so the
  // curl file keeps one of its two trailing CRLFs. --bx and --b- are content, not delimiters.
  // Header names match in any case, folded lines are joined, and file names are cut to their last
  // path element. filename* is percent-decoded and preferred, an empty filename makes a value, and
  // parts that are not form-data or lack a name are skipped.
  const Case kCases[] = {
      {"curl", curl, {"bucket=photos", "file:a.txt:text/plain=line one\r\nline two\r\n"}},
      {"preamble, padding, epilogue and LF line ends",
       "ignored preamble\n--b  \nContent-Disposition: form-data; name=v\n\nx\n--b--\nepilogue",
       {"v=x"}},
      {"content that looks like a boundary",
       "--b\r\nContent-Disposition: form-data; name=v\r\n\r\n\r\n--bx\r\n--b-\r\n--b\r\n"
       "Content-Disposition: form-data; name=w\r\n\r\n\r\n--b--",
       {"v=\r\n--bx\r\n--b-", "w="}},
      {"windows path, empty file, header case and folding",
       "--b\r\ncontent-disposition: form-data;\r\n name=\"f\"; filename=\"C:\\dir\\x.bin\"\r\n"
       "\r\n\r\n--b--\r\n",
       {"f:x.bin:="}},
      {"unix path and traversal",
       "--b\r\nContent-Disposition: form-data; name=f; "
       "filename=\"../../etc/passwd\"\r\n\r\nz\r\n--b--\r\n",
       {"f:passwd:=z"}},
      {"RFC 5987 file name",
       "--b\r\nContent-Disposition: form-data; name=f; filename=\"fallback\"; "
       "filename*=UTF-8''%C3%A9t%C3%A9.txt\r\n\r\nz\r\n--b--\r\n",
       {"f:\xC3\xA9t\xC3\xA9.txt:=z"}},
      {"empty file name is a value and parts without a name are skipped",
       "--b\r\nContent-Disposition: form-data; name=f; filename=\"\"\r\n\r\nv\r\n"
       "--b\r\nContent-Disposition: attachment; name=g\r\n\r\nskip\r\n"
       "--b\r\nContent-Disposition: form-data\r\n\r\nskip\r\n--b--",
       {"f=v"}},
      {"no parts", "--b--\r\n", {}},
      {"no opening boundary", "just text", {"error: multipart body: no opening boundary"}},
      {"cut short",
       "--b\r\nContent-Disposition: form-data; name=v\r\n\r\nabc",
       {"error: multipart body: body ended before the closing boundary"}},
      {"cut inside the header",
       "--b\r\nContent-Disposition: form-da",
       {"error: multipart body: body ended inside a part header"}},
      {"not a header",
       "--b\r\nno colon here\r\n\r\nx\r\n--b--",
       {"error: multipart body: part header line is not a header"}},
      {"header too large",
       "--b\r\nX: " + std::string(20000, 'a') + "\r\n\r\nx\r\n--b--",
       {"error: multipart body: part header too large"}},
  };
  for (const Case& c : kCases) {
    // Steps of 1 and 3 bytes split every delimiter and header across reads, while 64 KiB hands
    // over each body in one read.
    for (size_t step : {size_t{1}, size_t{3}, size_t{64 * 1024}}) {
      SteppedReader body(c.body, step);
      // Bodies written with --b use boundary b. The curl body's delimiter lines put -- before
      // their boundary, so the boundary passed is that line without its first two dashes.
      const std::string boundary =
          c.body.starts_with("--b") || c.body.starts_with("ignored") || c.body == "just text"
              ? "b"
              : "------------------------d74496d66958873e";
      auto form = readMultipartForm(body, boundary, keepingFiles());
      EXPECT_EQ(summary(form), c.want) << c.name << " in pieces of " << step;
    }
  }
}

TEST(MultipartForm, BoundsPartsAndValues) {
  std::string many;
  for (int i = 0; i < 5; ++i) many += "--b\r\nContent-Disposition: form-data; name=v\r\n\r\nx\r\n";
  many += "--b--";
  MultipartFormLimits limits;
  // The body holds five one-byte values named v. A cap of 4 parts fails, and once 5 parts are
  // allowed the values exceed a 4-byte budget.
  limits.framing.maxParts = 4;
  SteppedReader body(many, 100);
  EXPECT_EQ(summary(readMultipartForm(body, "b", limits)),
            std::vector<std::string>{"error: multipart body: more than 4 parts"});

  limits.framing.maxParts = 5;
  limits.valueBytes = 4;
  SteppedReader again(many, 100);
  EXPECT_EQ(summary(readMultipartForm(again, "b", limits)),
            std::vector<std::string>{"error: multipart body: form values too large"});
}

TEST(MultipartForm, FilesBeyondTheBudgetSpillAndAreRemovedWithTheForm) {
  testing::TempDir dir;
  const std::string big(5000, 'B');
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=small; filename=s\r\n\r\nsmall\r\n"
      "--b\r\nContent-Disposition: form-data; name=big; filename=b\r\n\r\n" +
      big + "\r\n--b--\r\n";
  MultipartFormLimits limits = keepingFiles();
  // The 5-byte file fits the 1000-byte memory budget. The 5000-byte one exceeds it and is moved to
  // a file in the directory that spillDirectory opens.
  limits.fileMemoryBytes = 1000;
  // Each call opens a fresh descriptor to the temporary directory, owned by the returned UniqueFd.
  limits.spillDirectory = [&]() -> Result<UniqueFd> {
    return UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  };
  {
    SteppedReader reader(body, 777);
    auto form = readMultipartForm(reader, "b", limits);
    ASSERT_TRUE(form) << form.error().message;
    ASSERT_EQ(form->files.size(), 2u);
    EXPECT_FALSE(form->files[0].spilled());
    EXPECT_EQ(form->files[0].memory, "small");
    ASSERT_TRUE(form->files[1].spilled());
    EXPECT_TRUE(form->files[1].memory.empty());
    EXPECT_EQ(form->files[1].size, big.size());
    EXPECT_EQ(readSpill(form->files[1]), big);
    // While the form lives exactly one spill file exists; leaving the block destroys the form and
    // removes the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);

  // Files that are not kept are read through and never stored.
  limits.keepFiles = false;
  // The same body is read again with files discarded, so files stays empty and nothing appears in
  // the directory.
  SteppedReader reader(body, 777);
  auto form = readMultipartForm(reader, "b", limits);
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->files.empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

// A kept file beyond maxFileBytes fails the form as too large; a spill that would take the
// file system below its floor fails it as having no room; both leave no spill file behind.
TEST(MultipartForm, KeptFilesStayWithinTheSizeBoundAndTheFloor) {
  testing::TempDir dir;
  const std::string body = "--b\r\nContent-Disposition: form-data; name=f; filename=f\r\n\r\n" +
                           std::string(5000, 'F') + "\r\n--b--\r\n";
  MultipartFormLimits limits = keepingFiles();
  limits.fileMemoryBytes = 1000;
  limits.spillDirectory = [&]() -> Result<UniqueFd> {
    return UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  };
  struct Case {
    const char* name;
    uint64_t maxFileBytes;
    FreeSpaceFloor floor;
    int sysErrno;  // 0: read whole
  };
  // 5000 bytes pass a 5000 bound and fail 4999, so the bound is inclusive. With 999 the file
  // breaks its bound while still under the 1000-byte memory budget, so EFBIG comes before any
  // spill and the floor never matters. With a 5000 bound the same floor makes the spill fail with
  // ENOSPC.
  const Case kCases[] = {
      {"within both", 5000, {0, 0}, 0},
      {"one byte too large", 4999, {0, 0}, EFBIG},
      {"too large while still in memory", 999, {0, 100}, EFBIG},
      {"no room to spill", 5000, {0, 100}, ENOSPC},
  };
  for (const Case& c : kCases) {
    limits.maxFileBytes = c.maxFileBytes;
    limits.spillFloor = c.floor;
    SteppedReader reader(body, 700);
    auto form = readMultipartForm(reader, "b", limits);
    if (c.sysErrno == 0) {
      ASSERT_TRUE(form) << c.name << ": " << form.error().message;
      EXPECT_EQ(form->files.at(0).size, 5000u) << c.name;
    } else {
      ASSERT_FALSE(form) << c.name;
      EXPECT_EQ(form.error().sysErrno, c.sysErrno) << c.name << ": " << form.error().message;
      EXPECT_EQ(isFileTooLarge(form.error()), c.sysErrno == EFBIG) << c.name;
      EXPECT_EQ(isNoRoomToSpill(form.error()), c.sysErrno == ENOSPC) << c.name;
    }
  }
  // Each form is destroyed at the end of its iteration, so no spill file remains from either a
  // successful or a failed read.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

// Part by part: values come whole, a file part as its head, its content left to the caller.
TEST(MultipartFormReader, HandsOutFileHeadsBeforeTheirContent) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=account\r\n\r\nphotos\r\n"
      "--b\r\nContent-Disposition: form-data; name=file; filename=\"x/a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nfile content\r\n"
      "--b\r\nContent-Disposition: form-data; name=skipped; filename=s\r\n\r\nnever read\r\n"
      "--b\r\nContent-Disposition: form-data; name=token\r\n\r\nsecret\r\n--b--\r\n";
  SteppedReader reader(body, 9);
  MultipartFormReader form(reader, "b", keepingFiles());
  std::vector<std::string> seen;
  for (;;) {
    // next gives an error, an empty optional at the end, or a part.
    auto part = form.next();
    ASSERT_TRUE(part) << part.error().message;
    if (!*part) break;
    if (!(*part)->fileName) {
      seen.push_back((*part)->field + "=" + (*part)->value);
    } else if ((*part)->field == "file") {
      // readFile takes the part by value and reads its content through the same reader, cutting
      // x/a.txt to a.txt. The skipped file's content is never read, and the following next call
      // still reaches token.
      auto file = form.readFile(std::move(**part));
      ASSERT_TRUE(file) << file.error().message;
      seen.push_back(file->field + ":" + file->fileName + ":" + file->contentType + "=" +
                     file->memory);
    } else {
      seen.push_back("head of " + (*part)->field);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"account=photos", "file:a.txt:text/plain=file content",
                                            "head of skipped", "token=secret"}));
}

TEST(MultipartForm, BoundaryAndFileNameHelpers) {
  // The type name matches in any case, and a quoted boundary may hold spaces and colons. A missing
  // boundary, a non-multipart type, a 201-character boundary and an empty quoted one are all
  // refused.
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(multipartBoundary("Multipart/Form-Data; charset=x; boundary=\"a b:c\""), "a b:c");
  EXPECT_EQ(multipartBoundary("multipart/form-data"), std::nullopt);
  EXPECT_EQ(multipartBoundary("text/plain; boundary=abc"), std::nullopt);
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=" + std::string(201, 'x')),
            std::nullopt);
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=\"\""), std::nullopt);

  // Both slash kinds split, nothing is percent-decoded, and a trailing separator leaves an empty
  // name. .. on its own is returned unchanged.
  const std::pair<const char*, const char*> kNames[] = {
      {"a.txt", "a.txt"}, {"../x", "x"}, {"..\\x", "x"},   {"a/b\\c", "c"},
      {"dir/", ""},       {"..", ".."},  {"%2e%2e/x", "x"}};
  for (const auto& [in, want] : kNames) EXPECT_EQ(lastPathElement(in), want) << in;

  // Inside quotes a backslash escapes a quote. An unclosed quote and a repeated parameter fail the
  // parse.
  auto h = parseMimeHeader("form-data; name=\"a\\\"b\"; filename=\"C:\\x\"");
  ASSERT_TRUE(h);
  EXPECT_EQ(*h->param("name"), "a\"b");
  EXPECT_EQ(*h->param("filename"), "C:\\x");  // a lone backslash stays
  EXPECT_FALSE(parseMimeHeader("form-data; name=\"unclosed"));
  EXPECT_FALSE(parseMimeHeader("form-data; name=a; name=b"));
}

}  // namespace
}  // namespace varnoke::http
