/*
 * Tests the process-wide configuration read from a JSON file. loadConfigFile merges the file into
 * shared state that getStoragePath and isCreateBucketAllowed read. The fixture resets that state
 * around each test, and load writes or deletes the file before loading it, so a sequence of load
 * calls plays out a series of reloads. The cases pin the merge rules, how the storage path
 * template is filled, that only a JSON boolean sets the bucket switch, and that readers on other
 * threads never see half of a reload.
 */
#include "core/config.h"

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace varnoke {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  // The configuration is global, so resetting it before and after each test keeps one test's
  // values from leaking into the next.
  void SetUp() override { resetConfigForTesting(); }
  void TearDown() override { resetConfigForTesting(); }

  // Writes the file (or removes it for nullopt) and merges it.
  void load(const std::optional<std::string>& text) {
    std::string path = dir_.sub("serverconfig.json");
    if (text) {
      // Truncating writes exactly the given text, so an empty string yields an empty file rather
      // than leftover content.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << *text;
    } else {
      // The result of remove is ignored, because a missing file is exactly the case being set up.
      std::remove(path.c_str());
    }
    loadConfigFile(path);
  }

  testing::TempDir dir_;
};

TEST_F(ConfigTest, MergeRulesAcrossReloads) {
  struct Step {
    const char* name;
    std::optional<std::string> file;
    const char* root;  // getStoragePath("alice") afterwards
    bool createAllowed;
  };
  // The steps share state in order: only a JSON object changes values, unknown members such as x
  // are ignored, and every other top-level value, invalid text or a missing file leaves the
  // previous values in place.
  const Step kSteps[] = {
      {"missing file: defaults", std::nullopt, "/home/alice/.varnoke/s3", true},
      {"object sets both keys",
       R"({"s3_storage_path":"/srv/{username}","s3_allow_create_bucket":false,"x":1})",
       "/srv/alice", false},
      {"keys removed from the file keep their values", R"({"other":true})", "/srv/alice", false},
      {"array changes nothing", R"([{"s3_allow_create_bucket":true}])", "/srv/alice", false},
      {"number changes nothing", "42", "/srv/alice", false},
      {"string changes nothing", R"("s3_allow_create_bucket")", "/srv/alice", false},
      {"boolean changes nothing", "true", "/srv/alice", false},
      {"invalid JSON changes nothing", R"({"s3_allow_create_bucket": true,)", "/srv/alice", false},
      {"empty file changes nothing", "", "/srv/alice", false},
      {"missing file later keeps values", std::nullopt, "/srv/alice", false},
      {"later duplicate member wins",
       R"({"s3_allow_create_bucket":false,"s3_allow_create_bucket":true})", "/srv/alice", true},
      {"one key replaced, other kept", R"({"s3_storage_path":"/data/{username}"})", "/data/alice",
       true},
      {"null empties the table", "null", "/home/alice/.varnoke/s3", true},
  };
  // There is no reset between steps, so each expectation depends on the steps before it.
  for (const Step& step : kSteps) {
    load(step.file);
    EXPECT_EQ(getStoragePath("alice"), step.root) << step.name;
    EXPECT_EQ(isCreateBucketAllowed(), step.createAllowed) << step.name;
  }
}

TEST_F(ConfigTest, StoragePathFromTemplateOrDefault) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    const char* user;
    const char* root;
  };
  // The default path puts the user between /home and .varnoke/s3, without a doubled slash when the
  // user is empty. Every {username} in a template is replaced, a template without one gives every
  // user the same root, and the result is not normalised. An empty string, a number or null falls
  // back to the default.
  const Case kCases[] = {
      {"no file", nullptr, "alice", "/home/alice/.varnoke/s3"},
      {"no file, empty user", nullptr, "", "/home/.varnoke/s3"},
      {"template", R"({"s3_storage_path":"/srv/s3/{username}/data"})", "alice",
       "/srv/s3/alice/data"},
      {"placeholder twice", R"({"s3_storage_path":"/srv/{username}/{username}"})", "alice",
       "/srv/alice/alice"},
      {"no placeholder: shared root", R"({"s3_storage_path":"/srv/shared"})", "bob", "/srv/shared"},
      {"template result is not cleaned", R"({"s3_storage_path":"/srv//x/../{username}/"})", "alice",
       "/srv//x/../alice/"},
      {"empty string: default", R"({"s3_storage_path":""})", "alice", "/home/alice/.varnoke/s3"},
      {"number: default", R"({"s3_storage_path":42})", "alice", "/home/alice/.varnoke/s3"},
      {"null member: default", R"({"s3_storage_path":null})", "alice", "/home/alice/.varnoke/s3"},
  };
  for (const Case& c : kCases) {
    // Each case resets, because a case without a file would otherwise keep the previous case's
    // path.
    resetConfigForTesting();
    load(c.file ? std::optional<std::string>(c.file) : std::nullopt);
    EXPECT_EQ(getStoragePath(c.user), c.root) << c.name;
  }
}

TEST_F(ConfigTest, CreateBucketAllowedOnlyByJsonBoolean) {
  struct Case {
    const char* name;
    const char* file;
    bool allowed;
  };
  // Only a JSON boolean counts: a missing key, the string "false", the number 0 and null all leave
  // the default, true.
  const Case kCases[] = {
      {"missing key", R"({})", true},
      {"boolean false", R"({"s3_allow_create_bucket":false})", false},
      {"boolean true", R"({"s3_allow_create_bucket":true})", true},
      {"string false", R"({"s3_allow_create_bucket":"false"})", true},
      {"number 0", R"({"s3_allow_create_bucket":0})", true},
      {"null", R"({"s3_allow_create_bucket":null})", true},
  };
  for (const Case& c : kCases) {
    resetConfigForTesting();
    load(std::string(c.file));
    EXPECT_EQ(isCreateBucketAllowed(), c.allowed) << c.name;
  }
}

TEST_F(ConfigTest, ReadersSeeWholeMergesDuringReloads) {
  // Two templates with different shapes mean a read mixing two reloads would match neither full
  // result.
  const std::string kFiles[] = {R"({"s3_storage_path":"/one/{username}"})",
                                R"({"s3_storage_path":"/two/{username}/deeper"})"};
  load(kFiles[0]);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::string root = getStoragePath("alice");
        // Any result other than the two complete paths counts as a torn read.
        if (root != "/one/alice" && root != "/two/alice/deeper") ++torn;
        (void)isCreateBucketAllowed();
      }
    });
  }
  // 100 reloads alternate between the two files while the four readers keep reading.
  for (int i = 0; i < 100; ++i) load(kFiles[i % 2]);
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace varnoke
