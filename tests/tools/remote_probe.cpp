// varnoke-remote-probe: runs the remote-account code of the service from the command line, so
// the integration tests can drive it against real remote services (s3rver, a second instance
// of this service, remotes that misbehave) without going through the panel's login.
//
//   varnoke-remote-probe action NAME OWNER [QUERY [FORM]]
//       Runs the panel action NAME (s3-remote, s3-remote/add, s3-remote/delete,
//       external/objects, external/delete) for OWNER against the database of
//       $VARNOKE_CONFIG_DIR; QUERY is the URL query and FORM an urlencoded body. Prints the
//       reply body.
//   varnoke-remote-probe OP ENDPOINT BUCKET ACCESS_KEY SECRET_KEY ARGS...
//       One call of the account client:
//         get KEY                    the body to stdout as it arrives, the head to stderr
//         put KEY FILE [TYPE] [hash] the file as the body; "hash" signs its SHA-256
//         delete KEY
//         copy KEY SOURCE_BUCKET SOURCE_KEY
//         list PREFIX                one line per object: key TAB size TAB last modified
//       A failure prints "ERROR " and the client's error text to stdout and exits 1.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/c_handles.h"
#include "core/database/database.h"
#include "core/settings.h"
#include "http/url.h"
#include "proxy/proxy_store.h"
#include "proxy/remote/s3_client.h"
#include "proxy/remote_account_handlers.h"
#include "proxy/remote_browse.h"
#include "store/schema.h"
#include "store/store.h"
#include "support/recording_response_writer.h"

namespace {

using namespace varnoke;

int usage() {
  std::cerr << "usage: varnoke-remote-probe action NAME OWNER [QUERY [FORM]]\n"
               "       varnoke-remote-probe get|put|delete|copy|list ENDPOINT BUCKET ACCESS SECRET "
               "ARGS...\n";
  return 2;
}

int runAction(const std::vector<std::string>& args) {
  // NAME OWNER [QUERY [FORM]]
  if (args.size() < 2) return usage();
  // The store of the service's configuration, handed to the proxy as the service does.
  static std::unique_ptr<Store> store = openStore(settings().configDir, settings().usersDir);
  proxy::setProxyStore(*store);
  const bool hasForm = args.size() > 3;
  http::Request request;
  request.method = hasForm ? "POST" : "GET";
  request.rawQuery = args.size() > 2 ? args[2] : "";
  request.query = http::parseQuery(request.rawQuery);
  if (hasForm) request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.replaceBody(std::make_unique<http::StringBodyReader>(hasForm ? args[3] : std::string()));
  testing::RecordingResponseWriter response;
  const std::string& name = args[0];
  const std::string& owner = args[1];
  if (name == "s3-remote") {
    proxy::handleListRemoteAccounts(response, owner);
  } else if (name == "s3-remote/add") {
    proxy::handleAddRemoteAccount(response, request, owner);
  } else if (name == "s3-remote/delete") {
    proxy::handleDeleteRemoteAccount(response, request, owner);
  } else if (name == "external/objects") {
    proxy::handleProxyListObjects(response, request, owner);
  } else if (name == "external/delete") {
    proxy::handleProxyDelete(response, request, owner);
  } else {
    return usage();
  }
  std::cout << response.body << "\n";
  return 0;
}

int failed(const proxy::S3ClientError& error) {
  std::cout << "ERROR " << error.text() << "\n";
  return 1;
}

int runClient(const std::vector<std::string>& args) {
  if (args.size() < 6) return usage();
  const std::string& op = args[0];
  proxy::S3Config account;
  account.Endpoint = args[1];
  account.Bucket = args[2];
  account.AccessKey = args[3];
  account.SecretKey = args[4];
  auto client = proxy::S3Client::make(account);
  if (!client) {
    std::cout << "ERROR " << client.error().message << "\n";
    return 1;
  }
  const std::string& key = args[5];
  if (op == "get") {
    proxy::ObjectSink sink{
        [](const proxy::ObjectHead& head) {
          std::cerr << "status " << head.status << "\ntype " << head.contentType << "\nlength "
                    << (head.contentLength ? std::to_string(*head.contentLength) : "-") << "\n";
          return true;
        },
        [](std::string_view bytes) {
          std::fwrite(bytes.data(), 1, bytes.size(), stdout);
          std::fflush(stdout);
          return true;
        }};
    auto got = client->GetObject(account.Bucket, key, sink);
    if (!got) return failed(got.error());
    return 0;
  }
  if (op == "put") {
    if (args.size() < 7) return usage();
    UniqueFd fd(::open(args[6].c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
      std::cout << "ERROR cannot open " << args[6] << "\n";
      return 1;
    }
    proxy::FileUploadBody body(fd.get(), 0, static_cast<uint64_t>(st.st_size));
    std::string hash;
    if (args.size() > 8 && args[8] == "hash") {
      auto digest = proxy::sha256HexOf(body);
      if (!digest) {
        std::cout << "ERROR " << digest.error().message << "\n";
        return 1;
      }
      hash = *digest;
    }
    proxy::PutObjectInput input;
    input.bucket = account.Bucket;
    input.key = key;
    input.body = &body;
    if (args.size() > 7) input.contentType = args[7];  // a view: never of a temporary
    input.payloadSha256 = hash;
    auto put = client->PutObject(input);
    if (!put) return failed(put.error());
    std::cout << "etag " << put->etag << "\n";
    return 0;
  }
  if (op == "delete") {
    auto deleted = client->DeleteObject(account.Bucket, key);
    if (!deleted) return failed(deleted.error());
    std::cout << "deleted\n";
    return 0;
  }
  if (op == "copy") {
    if (args.size() < 8) return usage();
    auto copied = client->CopyObject(account.Bucket, key, args[6], args[7]);
    if (!copied) return failed(copied.error());
    std::cout << "copied\n";
    return 0;
  }
  if (op == "list") {
    auto page = client->ListObjectsV2(account.Bucket, key);
    if (!page) return failed(page.error());
    for (const auto& object : page->contents)
      std::cout << object.key << "\t" << object.size << "\t" << object.lastModified << "\n";
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args[0] == "action") return runAction({args.begin() + 1, args.end()});
  return runClient(args);
}
