/*
 * Checks the template data built for the storage page and the remote-accounts page from the
 * caller's identity, the request path and the setting that allows bucket creation.
 */
#include "panel/pages.h"

#include <gtest/gtest.h>

namespace varnoke::panel {
namespace {

TEST(Pages, StoragePageDataFollowsTheLogin) {
  struct Case {
    const char* name;
    Identity caller;
    const char* path;
    bool createAllowed;
    const char* initialBucket;
    bool allowCreate;
  };
  // A login tied to a bucket fixes InitialBucket to that bucket whatever the path, and never
  // allows creating buckets. Otherwise the path, stripped of every leading and trailing slash,
  // names the bucket. Creation then follows the setting, except that root may always create.
  const Case kCases[] = {
      {"bucket login, configuration allows", {"alice", "photos", true}, "/", true, "photos", false},
      {"bucket login wins over the path",
       {"alice", "photos", true},
       "/docs",
       true,
       "photos",
       false},
      {"trusted header alice, restricted", {"alice", "", true}, "/", false, "", false},
      {"root may always create", {"root", "", true}, "/", false, "", true},
      {"alice, allowed", {"alice", "", true}, "/", true, "", true},
      {"root tied to a bucket may not", {"root", "b", true}, "/", true, "b", false},
      {"path names the bucket", {"alice", "", true}, "/photos", true, "photos", true},
      {"every leading and trailing slash", {"alice", "", true}, "//photos//", true, "photos", true},
      {"/login/ reaches the page", {"alice", "", true}, "/login/", true, "login", true},
      {"/favicon.ico", {"alice", "", true}, "/favicon.ico", true, "favicon.ico", true},
      {"inner slashes stay", {"alice", "", true}, "/a/b/", true, "a/b", true},
  };
  for (const Case& c : kCases) {
    // Values are read with std::get, so a value stored under a different type throws and fails the
    // test.
    TemplateData data = storagePageData(c.caller, c.path, c.createAllowed);
    EXPECT_EQ(std::get<std::string>(data.at("InitialBucket")), c.initialBucket) << c.name;
    EXPECT_EQ(std::get<bool>(data.at("AllowCreateBucket")), c.allowCreate) << c.name;
    EXPECT_EQ(std::get<bool>(data.at("BucketBound")), !c.caller.bucket.empty()) << c.name;
    EXPECT_EQ(std::get<std::string>(data.at("User")), c.caller.user) << c.name;
    EXPECT_EQ(std::get<std::string>(data.at("Title")), "Varnoke S3 Storage");
    EXPECT_EQ(std::get<std::string>(data.at("Version")), "0.0.193");
  }
  // The remote page gets its own title and carries no InitialBucket entry at all.
  TemplateData remote = remotePageData({"bob", "", true});
  EXPECT_EQ(std::get<std::string>(remote.at("Title")), "Remote S3 Accounts");
  EXPECT_EQ(remote.count("InitialBucket"), 0u);
}

}  // namespace
}  // namespace varnoke::panel
