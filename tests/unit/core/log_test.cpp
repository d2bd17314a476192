#include "core/log.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/structured_log.h"
#include "support/temp_dir.h"

namespace varnoke {
namespace {

// Points standard error at a file for the life of the object.
class CapturedStderr {
 public:
  explicit CapturedStderr(std::string path) : path_(std::move(path)) {
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
  int saved_;
};

// Whether the text holds the parts in this order.
bool inOrder(const std::string& text, std::initializer_list<std::string_view> parts) {
  size_t at = 0;
  for (std::string_view p : parts) {
    at = text.find(p, at);
    if (at == std::string::npos) return false;
    at += p.size();
  }
  return true;
}

TEST(LogBatch, HoldsLinesUntilFlushedAndKeepsTheirOrder) {
  testing::TempDir tmp;
  CapturedStderr err(tmp.sub("stderr"));

  logLine("[S3] before any batch");
  EXPECT_TRUE(inOrder(err.text(), {"[S3] before any batch\n"}));  // written at once

  {
    LogBatch batch;
    logLine("[S3] first");
    slog::info("second");
    {
      LogBatch inner;  // joins the outer batch: its end writes nothing
      logLine("[S3] third");
    }
    EXPECT_EQ(err.text().find("first"), std::string::npos);
    flushLogBatch();
    EXPECT_TRUE(inOrder(err.text(), {"[S3] first\n", "level=info msg=second\n", "[S3] third\n"}));
    logLine("[S3] fourth");
    EXPECT_EQ(err.text().find("fourth"), std::string::npos);
  }
  EXPECT_TRUE(inOrder(err.text(), {"[S3] third\n", "[S3] fourth\n"}));  // the batch's end

  // A long run of lines goes out in pieces of at most logBatchBytes(), each of whole lines.
  const std::string filler(90, 'x');
  const int lines = static_cast<int>(3 * logBatchBytes() / filler.size());
  {
    LogBatch batch;
    for (int i = 0; i < lines; ++i) logLine("[S3] line " + std::to_string(i) + " " + filler);
    const std::string partial = err.text();
    EXPECT_TRUE(partial.find("line 0 ") != std::string::npos);
    EXPECT_EQ(partial.find("line " + std::to_string(lines - 1) + " "), std::string::npos);
    EXPECT_EQ(partial.back(), '\n');
  }
  const std::string all = err.text();
  EXPECT_TRUE(
      inOrder(all, {"line 0 ", "line 1 ", "line 100 ", "line " + std::to_string(lines - 1) + " "}));
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5 + lines);
}

}  // namespace
}  // namespace varnoke
