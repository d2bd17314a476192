#include "panel/session_key.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace varnoke::panel {
namespace {

TEST(SessionKey, MadeOnceSecretAndKeptAcrossLoads) {
  testing::TempDir dir;
  auto first = loadSessionKey(std::nullopt, dir.path());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(dir.sub("session.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(loadSessionKey(std::nullopt, dir.path()).value_or(""), *first)
      << "the same key after a restart";
  EXPECT_EQ(loadSessionKey(std::string("from the setting"), dir.path()).value_or(""),
            "from the setting");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"session.key"}) << "no temporary file left";
}

TEST(SessionKey, ServicesStartingTogetherAgreeOnOneKey) {
  for (int round = 0; round < 20; ++round) {
    testing::TempDir dir;
    std::vector<Result<std::string>> keys(6);
    std::vector<std::thread> starters;
    for (auto& key : keys)
      starters.emplace_back([&key, &dir] { key = loadSessionKey(std::nullopt, dir.path()); });
    for (auto& t : starters) t.join();
    for (const auto& key : keys) {
      ASSERT_TRUE(key) << key.error().message;
      EXPECT_EQ(*key, *keys[0]);
    }
  }
}

TEST(SessionKey, AdministratorsKeyFileIsUsedAndAnEmptyOneRefused) {
  testing::TempDir dir;
  std::ofstream(dir.sub("session.key")) << "my own key\n";
  EXPECT_EQ(loadSessionKey(std::nullopt, dir.path()).value_or(""), "my own key");
  std::ofstream(dir.sub("session.key"), std::ios::trunc) << "\n";
  auto empty = loadSessionKey(std::nullopt, dir.path());
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message.find("is empty"), std::string::npos);
  auto missingDir = loadSessionKey(std::nullopt, dir.sub("nope"));
  EXPECT_FALSE(missingDir);
}

}  // namespace
}  // namespace varnoke::panel
