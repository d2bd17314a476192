// Actions through the whole S3 pipeline (S3Layer) on a temporary storage root and database:
// requests refused before the backend, failures the backend reports, and successes. Requests
// are signed by the outbound signer (aws/request_signer.h) and verified by the S3 side.
#include "s3/protocol/s3_layer.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "aws/request_signer.h"
#include "core/config.h"
#include "core/crypto.h"
#include "core/database/database.h"
#include "core/settings.h"
#include "http/url.h"
#include "s3/backend/s3_backend.h"
#include "store/schema.h"
#include "store/store.h"
#include "support/recording_response_writer.h"
#include "support/temp_dir.h"

namespace varnoke::s3 {
namespace {

// Host header added to every request before signing, so the signer's input includes it.
constexpr const char* kHost = "127.0.0.1:4032";
// Bucket key pairs: access key "s3" + 20 hex digits, as the panel issues them.
constexpr const char* kAliceKey = "s3aaaaaaaaaaaaaaaaaaaa";
constexpr const char* kAliceSecret = "alice-secret";
constexpr const char* kBobKey = "s3bbbbbbbbbbbbbbbbbbbb";
constexpr const char* kBobSecret = "bob-secret";

// Status, headers and body captured from one handled request.
struct Reply {
  int status = 0;
  http::Headers headers;
  std::string body;
};

struct Signer {
  const char* accessKey;  // nullptr: the request goes out unsigned
  const char* secret;
};
constexpr Signer kAlice{kAliceKey, kAliceSecret};
// kUnsigned makes send skip signing, so no signature headers are added.
constexpr Signer kUnsigned{nullptr, nullptr};

class S3LayerTest : public ::testing::Test {
 protected:
  // setenv with overwrite 0 keeps any value the environment already sets.
  static void SetUpTestSuite() {
    // Upload and delete notifications go to a loopback port nobody listens on.
    ::setenv("VARNOKE_NOTIFY_URL", "http://127.0.0.1:9/api/internal/notify", 0);
  }

  // Each test gets a fresh temporary root. It holds a config whose storage path contains
  // {username}, then a store, backend and layer, each built from the one before. Two buckets are
  // added with different owners and key pairs. Finally a.txt is written into photos through the
  // layer itself, and the ASSERT ends the test if that seed write fails.
  void SetUp() override {
    std::ofstream(tmp_.sub("serverconfig.json"))
        << "{\"s3_storage_path\": \"" << tmp_.sub("storage/{username}") << "\"}";
    // TearDown undoes this with resetConfigForTesting so that the next test loads its own file.
    loadConfigFile(tmp_.sub("serverconfig.json"));
    store_ = openStore(tmp_.sub("config"), tmp_.sub("users"));
    backend_ = std::make_unique<S3Backend>(*store_);
    layer_ = std::make_unique<S3Layer>(*backend_);
    addBucket("photos", "alice", kAliceKey, kAliceSecret);
    addBucket("secrets", "bob", kBobKey, kBobSecret);
    ASSERT_EQ(send("PUT", "/photos/a.txt", kAlice, "hello").status, 200);
  }
  void TearDown() override { resetConfigForTesting(); }

  // Inserts the bucket row with its key pair, then creates storage, storage/<owner> and the bucket
  // directory, parents first. mkdir results are not checked, so a directory that already exists,
  // like storage for the second bucket, does not stop it.
  void addBucket(const char* name, const char* owner, const char* key, const char* secret) {
    auto inserted = store().database().exec(
        "INSERT INTO buckets (name, owner, access_key, secret_key) VALUES (?, ?, ?, ?)",
        {std::string_view(name), std::string_view(owner), std::string_view(key),
         std::string_view(secret)});
    ASSERT_TRUE(inserted) << inserted.error().message;
    const std::string home = "storage/" + std::string(owner);
    for (const std::string& dir : {std::string("storage"), home, home + "/" + name})
      ::mkdir(tmp_.sub(dir).c_str(), 0700);
  }

  // Sends one request through the layer, signed with SigV4 by `signer` unless unsigned.
  Reply send(const std::string& method, const std::string& target, Signer signer,
             const std::string& body = "") {
    // Builds the request the way a parsed one would look: the target splits at its first '?', the
    // path is percent-decoded and the query parsed.
    http::Request request;
    request.method = method;
    request.target = target;
    const size_t question = target.find('?');
    request.rawPath = target.substr(0, question);
    request.rawQuery = question == std::string::npos ? "" : target.substr(question + 1);
    // A path that fails to decode becomes empty.
    request.path = http::percentDecode(request.rawPath, false).value_or("");
    request.query = http::parseQuery(request.rawQuery);
    request.headers.add("Host", kHost);
    // Content-Length is set for any body and for every PUT, so an empty PUT still declares length
    // 0.
    if (!body.empty() || method == "PUT") {
      request.headers.add("Content-Length", std::to_string(body.size()));
      request.contentLength = body.size();
    }
    request.replaceBody(std::make_unique<http::StringBodyReader>(body));
    if (signer.accessKey) {
      // The signature covers the SHA-256 hex of the exact body. The signing time is floored to
      // whole seconds.
      const std::string payloadHash = sha256Hex(body);
      auto signature = aws::signRequest(
          {request.method, request.path, request.query, request.headers, payloadHash},
          {signer.accessKey, signer.secret},
          std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
      // EXPECT rather than ASSERT: a signing failure is recorded and the request still goes out
      // without signature headers.
      EXPECT_TRUE(signature) << signature.error().message;
      if (signature) aws::addSignatureHeaders(request.headers, *signature);
    }

    // The writer records what the layer sends so the reply can be returned by value.
    testing::RecordingResponseWriter writer;
    layer_->handle(request, writer);
    return {writer.status(), writer.sentHeaders, writer.body};
  }

  ::varnoke::testing::TempDir tmp_;
  Store& store() { return *store_; }

  std::unique_ptr<Store> store_;
  std::unique_ptr<S3Backend> backend_;
  std::unique_ptr<S3Layer> layer_;
};

// The S3 error code of an error document, or "" for any other body.
std::string errorCodeOf(const std::string& body) {
  // The code is the text between the first <Code> and the first </Code>, and 6 is the length of
  // "<Code>".
  const size_t start = body.find("<Code>");
  const size_t end = body.find("</Code>");
  if (start == std::string::npos || end == std::string::npos) return {};
  return body.substr(start + 6, end - start - 6);
}

// Each refusal comes back as an XML error document. No signature gives AccessDenied, a wrong
// secret SignatureDoesNotMatch, and an unknown key InvalidAccessKeyId. Another key pair's bucket
// gives AccessDenied, a method with no route 405, and a '$' in the bucket name 400.
TEST_F(S3LayerTest, RefusesBeforeTheBackend) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    Signer signer;
    int status;
    const char* code;
  };
  const Case kCases[] = {
      {"unsigned read", "GET", "/photos/a.txt", kUnsigned, 403, "AccessDenied"},
      {"wrong secret", "GET", "/photos/a.txt", {kAliceKey, "guess"}, 403, "SignatureDoesNotMatch"},
      {"unknown access key",
       "GET",
       "/photos/a.txt",
       {"s3cccccccccccccccccccc", "x"},
       403,
       "InvalidAccessKeyId"},
      {"another user's bucket", "GET", "/secrets", kAlice, 403, "AccessDenied"},
      {"method no route takes", "PATCH", "/photos/a.txt", kAlice, 405, "MethodNotAllowed"},
      {"bucket name out of range", "GET", "/bad$name/x", kAlice, 400, "InvalidBucketName"},
  };
  for (const Case& c : kCases) {
    Reply reply = send(c.method, c.target, c.signer);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(errorCodeOf(reply.body), c.code) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.headers.get("Content-Type"), "application/xml") << c.name;
  }
  // Nothing reached the file that the refused requests named.
  EXPECT_EQ(send("GET", "/photos/a.txt", kAlice).body, "hello");
}

// Each backend failure maps to its HTTP status and code. Every reply carries a 36-character
// request id, repeated in X-Amz-Id-2 and in the body's RequestId.
TEST_F(S3LayerTest, AnswersBackendFailuresWithTheirCodes) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    int status;
    const char* code;
  };
  // The bucket is not empty because SetUp wrote a.txt. An upload id that was never issued is
  // InvalidArgument. Listing versions is answered with 501.
  const Case kCases[] = {
      {"missing key", "GET", "/photos/missing.txt", 404, "NoSuchKey"},
      {"bucket that still holds objects", "DELETE", "/photos", 409, "BucketNotEmpty"},
      {"upload id never issued", "DELETE", "/photos/a.txt?uploadId=nonsense", 400,
       "InvalidArgument"},
      {"versions are not kept", "GET", "/photos?versions", 501, "NotImplemented"},
  };
  for (const Case& c : kCases) {
    Reply reply = send(c.method, c.target, kAlice);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(errorCodeOf(reply.body), c.code) << c.name << ": " << reply.body;
    const std::string id = reply.headers.get("X-Amz-Request-Id");
    EXPECT_EQ(id.size(), 36u) << c.name;
    EXPECT_EQ(reply.headers.get("X-Amz-Id-2"), id) << c.name;
    EXPECT_NE(reply.body.find("<RequestId>" + id + "</RequestId>"), std::string::npos) << c.name;
  }
}

// Cases run in order and depend on each other. The read after the write must see "second", and
// deleting a.txt comes last so that the later GET finds 404.
TEST_F(S3LayerTest, ServesSuccessfulActions) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* replyContains;  // "" : an empty reply body
  };
  // %20 in the write target is decoded, so the stored key is "dir/b c.txt", which the stat below
  // finds on disk.
  const Case kCases[] = {
      {"read", "GET", "/photos/a.txt", "", 200, "hello"},
      {"head", "HEAD", "/photos/a.txt", "", 200, ""},
      {"list buckets", "GET", "/", "", 200, "<Name>photos</Name>"},
      {"list objects", "GET", "/photos?prefix=a", "", 200, "<Key>a.txt</Key>"},
      {"location", "GET", "/photos?location", "", 200, "LocationConstraint"},
      {"write", "PUT", "/photos/dir/b%20c.txt", "second", 200, ""},
      {"read what was written", "GET", "/photos/dir/b%20c.txt", "", 200, "second"},
      {"delete", "DELETE", "/photos/a.txt", "", 204, ""},
  };
  for (const Case& c : kCases) {
    Reply reply = send(c.method, c.target, kAlice, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    // *c.replyContains is false only for the empty string, which selects the empty-body check.
    if (*c.replyContains)
      EXPECT_NE(reply.body.find(c.replyContains), std::string::npos)
          << c.name << ": " << reply.body;
    else
      EXPECT_EQ(reply.body, "") << c.name;
    EXPECT_EQ(reply.headers.get("X-Amz-Request-Id").size(), 36u) << c.name;
  }
  // a.txt was removed by the last case, so reading it now gives 404.
  EXPECT_EQ(send("GET", "/photos/a.txt", kAlice).status, 404);
  // The other user's listing never shows alice's bucket.
  Reply bobs = send("GET", "/", {kBobKey, kBobSecret});
  EXPECT_EQ(bobs.status, 200);
  EXPECT_EQ(bobs.body.find("photos"), std::string::npos);
  EXPECT_NE(bobs.body.find("<Name>secrets</Name>"), std::string::npos);
  // On disk, {username} in s3_storage_path became alice, the key's slash became a directory, and
  // the file holds the 6 bytes of "second".
  struct stat st {};
  EXPECT_EQ(::stat(tmp_.sub("storage/alice/photos/dir/b c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 6);
}

}  // namespace
}  // namespace varnoke::s3
