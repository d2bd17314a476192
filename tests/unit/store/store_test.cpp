// The table families of the store against a real database file: typed rows out, the same
// rows in, and the removal both bucket deletes share.
#include "store/store.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config.h"
#include "core/database/database.h"
#include "store/bucket_removal.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace varnoke {
namespace {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(tmp_.sub("serverconfig.json"),
                       "{\"s3_storage_path\": \"" + tmp_.sub("storage/{username}") + "\"}");
    loadConfigFile(tmp_.sub("serverconfig.json"));
    store_ = openStore(tmp_.sub("config"), tmp_.sub("users"));
  }
  void TearDown() override { resetConfigForTesting(); }

  void addObjectRow(const char* bucket, const char* key, const char* owner) {
    ASSERT_TRUE(store().database().exec(
        "INSERT INTO objects (bucket, key, size, owner) VALUES (?, ?, 1, ?)",
        {std::string_view(bucket), std::string_view(key), std::string_view(owner)}));
  }

  int64_t objectRows(const char* bucket) {
    return store()
        .database()
        .queryInt64("SELECT COUNT(*) FROM objects WHERE bucket = ?", {std::string_view(bucket)})
        .value_or(std::nullopt)
        .value_or(-1);
  }

  Store& store() { return *store_; }

  testing::TempDir tmp_;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, BucketRowsComeBackByName) {
  Buckets& buckets = store().buckets();
  ASSERT_EQ(buckets.create("keyed", "alice", BucketKeys{"s3abc", "secret"}), true);
  ASSERT_EQ(buckets.create("plain", "alice"), true);
  ASSERT_EQ(buckets.create("other", "bob", BucketKeys{"s3bob", ""}), true);
  // A name is made once; the row that was there stays as it was.
  EXPECT_EQ(buckets.create("keyed", "bob", BucketKeys{"s3x", "y"}), false);

  auto keyed = buckets.find("keyed");
  ASSERT_TRUE(keyed && *keyed);
  EXPECT_EQ((*keyed)->name, "keyed");
  EXPECT_EQ((*keyed)->owner, "alice");
  EXPECT_EQ((*keyed)->accessKey, "s3abc");
  EXPECT_EQ((*keyed)->secretKey, "secret");
  EXPECT_TRUE((*keyed)->createdAt.has_value());
  EXPECT_EQ(buckets.find("none").value(), std::nullopt);

  EXPECT_EQ(buckets.ownerOf("plain").value(), "alice");
  EXPECT_EQ(buckets.ownerOf("none").value(), std::nullopt);
  EXPECT_EQ(buckets.lookup("other").value(), "bob");
  EXPECT_EQ(buckets.lookup("none").value(), std::nullopt);
  EXPECT_EQ(buckets.ownedBy("alice").value().size(), 2u);
  auto only = buckets.ownedBy("alice", "plain").value();
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].accessKey, "");  // a bucket without key pair
  EXPECT_EQ(buckets.owners().value(), (std::vector<std::string>{"alice", "bob"}));

  // The pair that can sign, with its bucket's owner, in one lookup.
  auto signing = buckets.signingKeyOf("s3abc").value();
  ASSERT_TRUE(signing.has_value());
  EXPECT_EQ(signing->owner, "alice");
  EXPECT_EQ(signing->secretKey, "secret");
  // A pair with an empty secret cannot sign.
  EXPECT_EQ(buckets.signingKeyOf("s3bob").value(), std::nullopt);
  EXPECT_EQ(buckets.signingKeyOf("s3none").value(), std::nullopt);
  EXPECT_EQ(buckets.findByKeys("s3abc", "secret").value()->name, "keyed");
  EXPECT_EQ(buckets.findByKeys("s3abc", "wrong").value(), std::nullopt);
  EXPECT_EQ(buckets.hasKey("keyed", "alice", "s3abc").value(), true);
  EXPECT_EQ(buckets.hasKey("keyed", "bob", "s3abc").value(), false);
  EXPECT_EQ(buckets.heldByAnotherUser("other", "x", "alice").value(), true);
  EXPECT_EQ(buckets.heldByAnotherUser("keyed", "plain", "alice").value(), false);

  ASSERT_EQ(buckets.setKeys("keyed", BucketKeys{"s3new", "fresh"}), true);
  EXPECT_EQ(buckets.hasKey("keyed", "alice", "s3abc").value(), false);
  EXPECT_EQ(buckets.signingKeyOf("s3new").value()->secretKey, "fresh");
  EXPECT_EQ(buckets.setKeys("none", BucketKeys{"a", "b"}), false);
}

TEST_F(StoreTest, UsersComeFromTheirFilesByPlainName) {
  std::filesystem::create_directories(tmp_.sub("users/sub"));
  std::filesystem::create_directories(tmp_.sub("users/folder.json"));
  testing::writeFile(tmp_.sub("users/alice.json"), R"({"password": "pw", "other": 1})");
  testing::writeFile(tmp_.sub("users/nopass.json"), R"({"name": "x"})");
  testing::writeFile(tmp_.sub("users/number.json"), R"({"password": 5})");
  testing::writeFile(tmp_.sub("users/broken.json"), "{not json");
  testing::writeFile(tmp_.sub("users/sub/inner.json"), R"({"password": "deep"})");
  testing::writeFile(tmp_.sub("users/huge.json"),
                     R"({"password": "pw", "pad": ")" + std::string(1100 * 1024, 'x') + "\"}");
  testing::writeFile(tmp_.sub("outside.json"), R"({"password": "out"})");

  struct Case {
    const char* name;
    bool found;
    const char* password;
  };
  const Case kCases[] = {
      {"alice", true, "pw"},
      {"nopass", true, ""},  // no password member: a user that cannot sign
      {"number", true, ""},  // a password that is no text
      {"broken", true, ""},  // not JSON
      {"missing", false, ""},
      {"folder", false, ""},      // a directory, not a file
      {"huge", false, ""},        // far larger than any users file
      {"sub/inner", false, ""},   // names below the users directory are refused
      {"../outside", false, ""},  // and so are names outside it
      {"..", false, ""},
  };
  const Users& users = store().users();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<UserRow> user = users.find(c.name);
    ASSERT_EQ(user.has_value(), c.found);
    if (!user) continue;
    EXPECT_EQ(user->name, c.name);
    EXPECT_EQ(user->password, c.password);
  }
  EXPECT_EQ(users.find(std::string_view("alice\0x", 7)), std::nullopt);
  EXPECT_EQ(users.fileOf("alice"), tmp_.sub("users/alice.json"));
}

TEST_F(StoreTest, AUsersFileChangedAfterItsPasswordWasKeptIsReadAgain) {
  std::filesystem::create_directories(tmp_.sub("users"));
  const std::string path = tmp_.sub("users/carol.json");
  testing::writeFile(path, R"({"password": "one"})");
  const Users& users = store().users();
  EXPECT_EQ(users.find("carol")->password, "one");
  // Once the file's times lie in the past its password is kept...
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(users.find("carol")->password, "one");
  // ...and every way of changing the file shows at the next lookup: rewritten in place with
  // the same size, replaced by a rename, removed.
  testing::writeFile(path, R"({"password": "two"})");
  EXPECT_EQ(users.find("carol")->password, "two");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(users.find("carol")->password, "two");
  testing::writeFile(path + ".new", R"({"password": "three"})");
  std::filesystem::rename(path + ".new", path);
  EXPECT_EQ(users.find("carol")->password, "three");
  std::filesystem::remove(path);
  EXPECT_EQ(users.find("carol"), std::nullopt);
}

TEST_F(StoreTest, AccountRowsKeepTheirOwner) {
  Accounts& accounts = store().accounts();
  AccountRow row{"acme", "alice", "b", "ak", "sk", "https://s3.example", "tok", std::nullopt};
  ASSERT_EQ(accounts.save(row), true);
  row.bucket = "changed";
  ASSERT_EQ(accounts.save(row), true);  // the owner's own row is replaced
  AccountRow taken = row;
  taken.owner = "bob";
  EXPECT_EQ(accounts.save(taken), false);  // another owner's name is refused

  auto found = accounts.find("acme").value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->owner, "alice");
  EXPECT_EQ(found->bucket, "changed");
  EXPECT_EQ(found->token, "tok");
  EXPECT_EQ(accounts.findOwned("acme", "bob").value(), std::nullopt);
  EXPECT_EQ(accounts.ownedBy("alice").value().size(), 1u);
  EXPECT_EQ(accounts.heldByAnotherUser("acme", "bob").value(), true);
  EXPECT_EQ(accounts.heldByAnotherUser("acme", "alice").value(), false);

  // Columns other tools left NULL read as nothing.
  ASSERT_TRUE(store().database().exec(
      "INSERT INTO external_accounts (name, owner, bucket) VALUES ('bare', 'alice', 'b')"));
  auto bare = accounts.find("bare").value();
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->bucket, "b");
  EXPECT_FALSE(bare->token.has_value());

  ASSERT_TRUE(accounts.remove("acme", "bob"));  // not bob's: stays
  EXPECT_TRUE(accounts.find("acme").value());
  ASSERT_TRUE(accounts.remove("acme", "alice"));
  EXPECT_FALSE(accounts.find("acme").value());
}

TEST_F(StoreTest, BucketRemovalTakesRowsAndDirectoryOfTheOwnersBucketOnly) {
  ASSERT_TRUE(store().buckets().create("photos", "alice"));
  ASSERT_TRUE(store().buckets().create("keep", "alice"));
  addObjectRow("photos", "a.txt", "alice");
  addObjectRow("photos", "b/c.txt", "alice");
  addObjectRow("keep", "k.txt", "alice");
  const std::string dir = tmp_.sub("storage/alice/photos/b");
  std::filesystem::create_directories(dir);
  testing::writeFile(dir + "/c.txt", "x");
  testing::writeFile(tmp_.sub("storage/alice/photos/unlisted"), "proxy upload");

  // Another user's request removes nothing.
  EXPECT_EQ(removeBucket(store(), "photos", "bob", "[test]"), false);
  EXPECT_EQ(objectRows("photos"), 2);
  EXPECT_TRUE(std::filesystem::exists(tmp_.sub("storage/alice/photos")));

  EXPECT_EQ(removeBucket(store(), "photos", "alice", "[test]"), true);
  EXPECT_EQ(store().buckets().lookup("photos").value(), std::nullopt);
  EXPECT_EQ(objectRows("photos"), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp_.sub("storage/alice/photos")));
  EXPECT_EQ(objectRows("keep"), 1);
  EXPECT_EQ(store().buckets().lookup("keep").value(), "alice");

  // A second removal finds nothing to remove.
  EXPECT_EQ(removeBucket(store(), "photos", "alice", "[test]"), false);
}

}  // namespace
}  // namespace varnoke
