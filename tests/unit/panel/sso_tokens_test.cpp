/*
 * Checks consumeSsoToken, which removes one token from a JSON token file and returns the user it
 * named, leaving the other tokens in place. The tests cover the rewritten file, files that hold no
 * usable object, and many threads taking tokens at once.
 */
#include "panel/sso_tokens.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace varnoke::panel {
namespace {

// Reads the whole file as text so its exact bytes can be compared.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SsoTokens, TakesTheTokenOutAndRewritesTheRest) {
  testing::TempDir dir;
  const std::string path = dir.sub("sso_tokens.json");
  std::ofstream(path) << R"({"t2": "bob", "t1": "alice", "<x>": 7, "t3": null})";
  ::chmod(path.c_str(), 0640);

  auto first = consumeSsoToken(path, "t1");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->user, "alice");
  EXPECT_EQ(readFile(path), R"({"\u003cx\u003e":"","t2":"bob","t3":""})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";

  // A taken token is gone for good. A token whose value was not a string still logs in, with an
  // empty user.
  auto again = consumeSsoToken(path, "t1");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value()) << "a token logs in once";
  auto nonString = consumeSsoToken(path, "<x>");
  ASSERT_TRUE(nonString && nonString->has_value());
  EXPECT_EQ((*nonString)->user, "");
}

TEST(SsoTokens, UnreadableOrForeignFilesHoldNoTokens) {
  testing::TempDir dir;
  const std::string path = dir.sub("sso_tokens.json");
  // None of these is a JSON object, so no token is found and the file is not rewritten. A missing
  // file likewise means no token rather than an error.
  const char* kContents[] = {"", "not json", R"(["t1"])", R"("t1")", "null"};
  EXPECT_FALSE(consumeSsoToken(path, "t1").value().has_value()) << "missing file";
  for (const char* content : kContents) {
    std::ofstream(path, std::ios::trunc) << content;
    auto taken = consumeSsoToken(path, "t1");
    ASSERT_TRUE(taken) << content;
    EXPECT_FALSE(taken->has_value()) << content;
    EXPECT_EQ(readFile(path), content) << "left as it was";
  }
}

TEST(SsoTokens, ConcurrentSignOnsEachTakeTheirOwnTokenOnce) {
  testing::TempDir dir;
  const std::string path = dir.sub("sso_tokens.json");
  std::string json = "{";
  for (int i = 0; i < 40; ++i)
    json += (i ? "," : "") + std::string("\"t") + std::to_string(i) + "\":\"u\"";
  std::ofstream(path) << json + "}";
  std::vector<int> wins(80, 0);
  std::vector<std::thread> threads;
  // Forty tokens are each sought by two of eighty threads. Exactly one of each pair must win, and
  // the file must end as an empty object, so no rewrite may lose another thread's removal.
  for (int i = 0; i < 80; ++i) {
    // Every token is tried by two threads at once.
    threads.emplace_back([&, i] {
      auto taken = consumeSsoToken(path, "t" + std::to_string(i % 40));
      wins[i] = taken && taken->has_value();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(wins[i] + wins[i + 40], 1) << "t" << i;
  EXPECT_EQ(readFile(path), "{}");
}

}  // namespace
}  // namespace varnoke::panel
