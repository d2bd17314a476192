/*
 * Checks loadSessionKey. It returns the configured key when a setting is given; otherwise it reads
 * session.key in the given directory, generating and writing it when absent. The tests cover file
 * mode, reuse across loads, threads racing to create the file, empty files and the 32-byte
 * minimum.
 */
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
  // A generated key is 64 lower-case hex characters.
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(dir.sub("session.key").c_str(), &st), 0);
  // The created file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(loadSessionKey(std::nullopt, dir.path()).value_or(""), *first)
      << "the same key after a restart";
  // A setting wins over the existing file and comes back exactly as given.
  EXPECT_EQ(
      loadSessionKey(std::string("from the setting, 32 bytes long.."), dir.path()).value_or(""),
      "from the setting, 32 bytes long..");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename());
  // Listing the directory catches any leftover file from writing the key.
  EXPECT_EQ(names, std::vector<std::string>{"session.key"}) << "no temporary file left";
}

TEST(SessionKey, ServicesStartingTogetherAgreeOnOneKey) {
  // Twenty rounds of six threads, each round in a fresh directory, make a creation race likely.
  // Every thread must still end up with the first thread's key.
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
  // A hand-written key is used with its trailing newline removed.
  std::ofstream(dir.sub("session.key")) << "my own key of thirty-two bytes..\n";
  EXPECT_EQ(loadSessionKey(std::nullopt, dir.path()).value_or(""),
            "my own key of thirty-two bytes..");
  // A file holding only a newline is an empty key and an error, and no new key is generated in its
  // place.
  std::ofstream(dir.sub("session.key"), std::ios::trunc) << "\n";
  auto empty = loadSessionKey(std::nullopt, dir.path());
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message.find("is empty"), std::string::npos);
  // A directory that does not exist makes loading fail.
  auto missingDir = loadSessionKey(std::nullopt, dir.sub("nope"));
  EXPECT_FALSE(missingDir);
}

TEST(SessionKey, KeysShorterThan32BytesAreRefusedFromEitherPlace) {
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    std::string file;  // the key file's content; empty: no file
    bool accepted;
  };
  // Length is counted after trailing blanks and newlines are removed. A short setting is refused
  // even beside a good file, so the file never takes over from a bad setting.
  const Case kCases[] = {
      {"one byte setting", "k", "", false},
      {"31 byte setting", std::string(31, 's'), "", false},
      {"32 byte setting", std::string(32, 's'), "", true},
      {"short setting beside a good file", std::string(31, 's'), std::string(64, 'f'), false},
      {"31 byte file", std::nullopt, std::string(31, 'f') + "\n", false},
      {"32 byte file", std::nullopt, std::string(32, 'f') + "\n", true},
      {"short file with trailing blanks", std::nullopt, std::string(30, 'f') + "  \n\n", false},
  };
  for (const Case& c : kCases) {
    testing::TempDir dir;
    if (!c.file.empty()) std::ofstream(dir.sub("session.key")) << c.file;
    auto key = loadSessionKey(c.setting, dir.path());
    EXPECT_EQ(key.has_value(), c.accepted) << c.name;
    if (!key) {
      EXPECT_NE(key.error().message.find("at least 32"), std::string::npos) << c.name;
      // The reason names where the key came from, never the key itself.
      EXPECT_EQ(key.error().message.find("sssss"), std::string::npos) << c.name;
      EXPECT_EQ(key.error().message.find("fffff"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace varnoke::panel
