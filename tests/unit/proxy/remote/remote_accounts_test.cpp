#include "proxy/remote/remote_accounts.h"

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include "core/database/database.h"
#include "core/settings.h"
#include "http/url.h"
#include "proxy/proxy_store.h"
#include "proxy/remote_account_handlers.h"
#include "proxy/remote_browse.h"
#include "store/schema.h"
#include "store/store.h"
#include "support/files.h"
#include "support/recording_response_writer.h"
#include "support/temp_dir.h"

namespace varnoke::proxy {
namespace {

// The configuration directory (account files and the database) of this test process. The
// settings are read once per process, so every test shares it and starts by emptying it.
const std::string& configDir() {
  static testing::TempDir dir;
  return dir.path();
}

// The store the proxy was given (SetUpTestSuite).
Store& store() { return proxyStore(); }

class RemoteAccountsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("VARNOKE_CONFIG_DIR", configDir().c_str(), 1);
    ASSERT_EQ(settings().configDir, configDir());
    // One store for the test process, handed to the proxy as the service does.
    static std::unique_ptr<Store> opened = openStore(configDir(), configDir() + "/users");
    setProxyStore(*opened);
  }

  void SetUp() override {
    ASSERT_TRUE(store().database().exec("DELETE FROM external_accounts", {}));
    ASSERT_TRUE(store().database().exec("DELETE FROM buckets", {}));
    for (const auto& entry : std::filesystem::directory_iterator(configDir())) {
      if (entry.path().extension() == ".json") std::filesystem::remove(entry.path());
    }
  }

  static void addRow(const std::string& name, const std::string& bucket, const std::string& owner) {
    auto added = store().database().exec(
        "INSERT INTO external_accounts (name, bucket, access_key, secret_key, endpoint, token, "
        "owner) VALUES (?, ?, 'AK', 'SK', 'http://row', '', ?)",
        {name, bucket, owner});
    ASSERT_TRUE(added) << added.error().message;
  }
  static void addFile(const std::string& name, const std::string& text) {
    testing::writeFile(configDir() + "/" + name + ".json", text);
  }
};

// The bucket of the account found for `name`, or "-" when there is none.
std::string bucketOf(std::string_view name) {
  auto config = getExternalS3Config(store(), name);
  return config ? config->Bucket : "-";
}

TEST_F(RemoteAccountsTest, LookupFindsRowsThenFilesByTheNameLessOneJpgSuffix) {
  addRow("acme", "row-acme", "alice");
  addRow("pic.jpg", "row-pic", "alice");
  addRow("b.JPG", "row-upper", "alice");
  addRow("a/b", "row-slash", "bob");
  addRow("..", "row-dots", "bob");
  addFile("acme", R"({"s3_bucket": "file-acme"})");
  addFile("fileonly", R"({"s3_bucket": "file-only", "s3_endpoint": "http://f"})");
  addFile("upper", R"({"S3_BUCKET": "from-upper"})");
  addFile("badjson", R"({"s3_bucket": )");
  addFile("number", R"({"s3_bucket": 5})");
  addFile("nulls", R"({"s3_bucket": "b", "s3_token": null, "other": 1})");
  addFile("array", R"(["s3_bucket"])");
  // Files that a name holding "/" or ".." could reach if it were used as a path.
  std::filesystem::create_directories(configDir() + "/a");
  addFile("a/b", R"({"s3_bucket": "file-slash"})");
  addFile("a/c", R"({"s3_bucket": "file-slash"})");
  testing::writeFile(configDir() + "/...json", R"({"s3_bucket": "file-dots"})");

  struct Case {
    const char* name;
    const char* bucket;
  };
  const Case kCases[] = {
      {"acme", "row-acme"},        // a row wins over a file of the same name
      {"acme.jpg", "row-acme"},    // one ".jpg" is dropped
      {"pic.jpg.jpg", "row-pic"},  // only one is
      {"pic.jpg", "-"},            // "pic" has no account
      {"b.JPG", "row-upper"},      // the upper-case suffix stays part of the name
      {"b", "-"},
      {"ACME", "-"},  // names compare exactly
      {"fileonly", "file-only"},
      {"fileonly.jpg", "file-only"},
      {"upper", "from-upper"},  // key names ignore letter case
      {"badjson", "-"},
      {"number", "-"},
      {"array", "-"},
      {"nulls", "b"},
      {"a/b", "row-slash"},  // a row of any name is found
      {"a/c", "-"},          // but such a name never reads a file
      {"..", "row-dots"},
      {".", "-"},
      {"", "-"},
      {".jpg", "-"},
      {"missing", "-"},
  };
  for (const Case& c : kCases) EXPECT_EQ(bucketOf(c.name), c.bucket) << c.name;

  auto upper = getExternalS3Config(store(), "upper");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->AccessKey + upper->SecretKey + upper->Endpoint + upper->Token, "");
  EXPECT_EQ(getExternalS3Config(store(), "missing").error().message,
            "account not found in DB or JSON");

  // The file takes over once the row is gone, and an edited file counts at once.
  ASSERT_TRUE(store().database().exec("DELETE FROM external_accounts WHERE name = 'acme'", {}));
  EXPECT_EQ(bucketOf("acme"), "file-acme");
  addFile("acme", R"({"s3_bucket": "edited"})");
  EXPECT_EQ(bucketOf("acme"), "edited");
}

TEST(AccountFile, DecodesTheFiveStringMembers) {
  auto full = decodeAccountFile(
      R"({"s3_token": "t", "S3_Bucket": "b", "s3_access_key": "ak", "s3_secret_key": "sk",
          "s3_endpoint": "http://e", "comment": {"x": 1}})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->Token, "t");
  EXPECT_EQ(full->Bucket, "b");
  EXPECT_EQ(full->AccessKey, "ak");
  EXPECT_EQ(full->SecretKey, "sk");
  EXPECT_EQ(full->Endpoint, "http://e");
  for (const char* bad : {"", "nope", "[]", "\"text\"", R"({"s3_token": true})",
                          R"({"s3_endpoint": ["x"]})", R"({"s3_access_key": {}})"}) {
    EXPECT_FALSE(decodeAccountFile(bad)) << bad;
  }
}

// --- the account handlers ---

http::Request apiRequest(const std::string& method, const std::string& query,
                         const std::string& formBody = "") {
  http::Request r;
  r.method = method;
  r.rawQuery = query;
  r.query = http::parseQuery(query);
  if (!formBody.empty()) r.headers.set("Content-Type", "application/x-www-form-urlencoded");
  r.replaceBody(std::make_unique<http::StringBodyReader>(formBody));
  return r;
}

nlohmann::json envelopeOf(const testing::RecordingResponseWriter& w) {
  EXPECT_EQ(w.status(), 200);
  return nlohmann::json::parse(w.body);
}

nlohmann::json add(const std::string& owner, const std::string& form) {
  testing::RecordingResponseWriter w;
  http::Request r = apiRequest("POST", "", form);
  handleAddRemoteAccount(w, r, owner);
  return envelopeOf(w);
}

nlohmann::json list(const std::string& owner) {
  testing::RecordingResponseWriter w;
  handleListRemoteAccounts(w, owner);
  return envelopeOf(w);
}

nlohmann::json remove(const std::string& owner, const std::string& query) {
  testing::RecordingResponseWriter w;
  http::Request r = apiRequest("GET", query);
  handleDeleteRemoteAccount(w, r, owner);
  return envelopeOf(w);
}

const std::string kFullForm =
    "name=files&bucket=b1&access_key=AK&secret_key=SK&endpoint=http%3A%2F%2Fe";

TEST_F(RemoteAccountsTest, AddListAndDeleteKeepToTheOwner) {
  EXPECT_EQ(list("alice"),
            (nlohmann::json{{"status", "success"}, {"message", "OK"}, {"data", nullptr}}));

  for (const char* missing :
       {"bucket=b&access_key=a&secret_key=s&endpoint=e",
        "name=n&access_key=a&secret_key=s&endpoint=e", "name=n&bucket=b&secret_key=s&endpoint=e",
        "name=n&bucket=b&access_key=a&endpoint=e",
        "name=n&bucket=b&access_key=a&secret_key=s&token=t"}) {
    auto reply = add("alice", missing);
    EXPECT_EQ(reply["status"], "error") << missing;
    EXPECT_EQ(reply["message"], "All fields except token are required") << missing;
  }
  EXPECT_EQ(list("alice")["data"], nullptr);

  // Blanks count as values; the form values may also come from the query.
  EXPECT_EQ(add("alice", kFullForm)["message"], "Account added/updated");
  EXPECT_EQ(
      add("alice", "name=blank&bucket=%20&access_key=a&secret_key=s&endpoint=e&token=tk")["status"],
      "success");
  auto listed = list("alice");
  ASSERT_EQ(listed["data"].size(), 2u);
  const auto& first = listed["data"][0];
  EXPECT_EQ(first["name"], "files");
  EXPECT_EQ(first["bucket"], "b1");
  EXPECT_EQ(first["endpoint"], "http://e");
  EXPECT_EQ(first["access_key"], "AK");
  EXPECT_EQ(first["secret_key"], "SK");
  EXPECT_EQ(first["token"], "");
  EXPECT_TRUE(std::regex_match(first["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << first["created_at"];
  EXPECT_EQ(listed["data"][1]["bucket"], " ");
  EXPECT_EQ(listed["data"][1]["token"], "tk");

  // Another owner cannot take the name over, and the row stays as it was.
  auto taken = add("bob", "name=files&bucket=evil&access_key=x&secret_key=y&endpoint=z");
  EXPECT_EQ(taken, (nlohmann::json{{"status", "error"},
                                   {"message", "Account name is already taken"},
                                   {"data", nullptr}}));
  EXPECT_EQ(bucketOf("files"), "b1");
  EXPECT_EQ(list("bob")["data"], nullptr);

  // The owner replaces the row whole: an absent token clears the old one.
  add("alice", "name=blank&bucket=b2&access_key=a&secret_key=s&endpoint=e");
  auto replaced = list("alice")["data"];
  ASSERT_EQ(replaced.size(), 2u);
  for (const auto& entry : replaced) {
    if (entry["name"] == "blank") {
      EXPECT_EQ(entry["bucket"], "b2");
      EXPECT_EQ(entry["token"], "");
    }
  }

  // Deleting: another owner's name and an unknown name succeed and change nothing.
  EXPECT_EQ(remove("bob", "name=files")["message"], "Account deleted");
  EXPECT_EQ(remove("alice", "name=unknown")["message"], "Account deleted");
  EXPECT_EQ(remove("alice", "")["status"], "success");
  EXPECT_EQ(list("alice")["data"].size(), 2u);
  EXPECT_EQ(remove("alice", "name=files")["message"], "Account deleted");
  EXPECT_EQ(list("alice")["data"].size(), 1u);
  // Now free, the name can go to bob.
  EXPECT_EQ(add("bob", kFullForm)["status"], "success");
  EXPECT_EQ(list("bob")["data"][0]["name"], "files");
}

TEST_F(RemoteAccountsTest, AnAccountFilesNameIsTakenAndAnOlderRowLeavesTheFileBehind) {
  addFile("files", R"({"s3_bucket": "from-file"})");
  EXPECT_EQ(bucketOf("files"), "from-file");
  EXPECT_EQ(add("alice", kFullForm), (nlohmann::json{{"status", "error"},
                                                     {"message", "Account name is already taken"},
                                                     {"data", nullptr}}));
  EXPECT_EQ(bucketOf("files"), "from-file");
  // A row written before the name was refused still stands in front of the file until it goes.
  addRow("files", "b1", "alice");
  EXPECT_EQ(bucketOf("files"), "b1");
  EXPECT_EQ(remove("alice", "name=files")["status"], "success");
  EXPECT_EQ(bucketOf("files"), "from-file");
}

// --- accounts and buckets share their names on the proxy routes ---

void addBucket(const std::string& name, const std::string& owner) {
  auto added =
      store().database().exec("INSERT INTO buckets (name, owner) VALUES (?, ?)", {name, owner});
  ASSERT_TRUE(added) << added.error().message;
}

TEST_F(RemoteAccountsTest, AnAccountStandsInFrontOfABucketOnlyOfItsOwnOwner) {
  addBucket("shop", "alice");
  addRow("shop", "bobs-shop", "bob");
  addBucket("mine", "alice");
  addRow("mine", "alices-mine", "alice");
  addBucket("logo.jpg", "alice");
  addRow("logo", "bobs-logo", "bob");
  addRow("free", "bobs-free", "bob");
  addBucket("filed", "alice");
  addFile("filed", R"({"s3_bucket": "admins-filed"})");
  addRow("admin", "bobs-admin", "bob");
  addFile("admin", R"({"s3_bucket": "admins-own"})");
  struct Case {
    const char* name;    // as a route gives it: the local bucket it would otherwise be
    const char* bucket;  // the account's bucket, or "-" when the route serves the local bucket
  };
  const Case kCases[] = {
      {"shop", "-"},              // bob's account yields to alice's bucket
      {"shop.jpg", "bobs-shop"},  // no bucket "shop.jpg": bob's account
      {"mine", "alices-mine"},    // both alice's: the account stands in front
      {"logo.jpg", "-"},          // the bucket "logo.jpg" is reached as the account "logo"
      {"logo", "bobs-logo"},
      {"free", "bobs-free"},      // no bucket of that name
      {"filed", "admins-filed"},  // the administrator's file keeps its place
      {"admin", "admins-own"},    // a row never stands in front of the file
      {"admin.jpg", "admins-own"},
      {"missing", "-"},
  };
  for (const Case& c : kCases) {
    auto config = getProxyAccount(store(), c.name);
    EXPECT_EQ(config ? config->Bucket : "-", c.bucket) << c.name;
  }
  // The plain lookup still finds every account.
  EXPECT_EQ(bucketOf("shop"), "bobs-shop");
  EXPECT_EQ(bucketOf("admin"), "bobs-admin");
}

TEST_F(RemoteAccountsTest, AnAccountMayNotTakeAnotherUsersBucketName) {
  addBucket("shop", "alice");
  addBucket("logo.jpg", "alice");
  const std::string form = "&bucket=b&access_key=a&secret_key=s&endpoint=e";
  struct Case {
    const char* owner;
    const char* name;
    const char* message;
  };
  const Case kCases[] = {
      {"bob", "shop", "Account name is already taken"},
      {"bob", "logo", "Account name is already taken"},  // it would stand in front of logo.jpg
      {"bob", "SHOP", "Account added/updated"},          // names compare exactly
      {"bob", "shop.jpg", "Account added/updated"},      // would hide shop.jpg.jpg: none
      {"alice", "shop", "Account added/updated"},        // her own bucket
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(add(c.owner, std::string("name=") + c.name + form)["message"], c.message)
        << c.owner << " " << c.name;
  }
}

TEST_F(RemoteAccountsTest, ConcurrentAddsOfOneNameLeaveOneOwner) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "race" + std::to_string(round);
    std::vector<std::string> statuses(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        const std::string owner = i == 0 ? "alice" : "bob";
        statuses[i] = add(owner, "name=" + name + "&bucket=" + owner +
                                     "&access_key=a&secret_key=s&endpoint=e")["status"];
      });
    }
    for (auto& t : threads) t.join();
    // Exactly one wins, and the row is the winner's own.
    ASSERT_NE(statuses[0], statuses[1]) << name;
    const std::string winner = statuses[0] == "success" ? "alice" : "bob";
    EXPECT_EQ(bucketOf(name), winner) << name;
  }
}

// --- browsing needs the owner's own table account ---

TEST_F(RemoteAccountsTest, BrowsingFindsOnlyTheOwnersTableAccounts) {
  addRow("mine", "b", "alice");
  addRow("theirs", "b", "bob");
  addFile("fileonly", R"({"s3_bucket": "b", "s3_endpoint": "http://127.0.0.1:9"})");
  for (const char* account : {"theirs", "fileonly", "missing", ""}) {
    for (int action = 0; action < 2; ++action) {
      testing::RecordingResponseWriter w;
      http::Request r =
          apiRequest("GET", "account=" + http::uriEncode(account, false) + "&key=k&prefix=");
      if (action == 0) {
        handleProxyListObjects(w, r, "alice");
      } else {
        handleProxyDelete(w, r, "alice");
      }
      EXPECT_EQ(envelopeOf(w),
                (nlohmann::json{
                    {"status", "error"}, {"message", "Account not found"}, {"data", nullptr}}))
          << account << " " << action;
    }
  }
  ASSERT_TRUE(findOwnedAccount(store(), "mine.jpg", "alice"));
  EXPECT_FALSE(findOwnedAccount(store(), "mine", "bob"));
}

TEST_F(RemoteAccountsTest, DeleteWithAnEmptyKeyIsRefusedBeforeSending) {
  addRow("mine", "b", "alice");
  testing::RecordingResponseWriter w;
  http::Request r = apiRequest("GET", "account=mine&key=");
  handleProxyDelete(w, r, "alice");
  auto reply = envelopeOf(w);
  EXPECT_EQ(reply["status"], "error");
  EXPECT_TRUE(reply["message"].get<std::string>().starts_with("S3 Delete Error: InvalidParameter"))
      << reply["message"];
}

}  // namespace
}  // namespace varnoke::proxy
