#include "s3/protocol/s3_layer.h"

#include <chrono>
#include <exception>

#include "core/structured_log.h"
#include "http/url.h"
#include "s3/backend/object_store.h"
#include "s3/protocol/actions.h"
#include "s3/protocol/authenticate.h"
#include "s3/protocol/body_preread.h"
#include "s3/protocol/path_clean.h"
#include "s3/protocol/request_id.h"
#include "s3/protocol/s3_exchange.h"
#include "s3/request_vars.h"

namespace varnoke::s3 {
namespace {

// How long a body may take to arrive for the bucket lookup made before it to stand for the
// action that follows.
constexpr auto kBucketLookupFreshness = std::chrono::milliseconds(500);

void redirectToCleanPath(http::Request& request, http::ResponseWriter& response,
                         const std::string& cleaned) {
  std::string location = http::escapePathForLocation(cleaned);
  if (!request.rawQuery.empty()) location += "?" + request.rawQuery;
  response.headers().set("Location", location);
  response.headers().set("Content-Length", "0");
  response.writeHead(301);
}

// Clients send entity tags with or without quotes; the stored tags are compared quoted. "*"
// (any entity tag) is no tag and stays as it is.
void quoteEntityTagHeaders(http::Headers& headers) {
  for (std::string_view name : {"ETag", "If-Match", "If-None-Match"}) {
    const std::string* value = headers.find(name);
    if (value && !value->empty() && value->front() != '"' && http::trimOws(*value) != "*")
      headers.set(name, "\"" + *value + "\"");
  }
}

std::string headersForLog(const http::Headers& headers) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, value] : headers) {
    if (!first) out += ' ';
    first = false;
    out += name;
    out += ":[";
    // Credentials never reach the log.
    out += http::iequals(name, "Authorization") ? std::string("<redacted>") : value;
    out += ']';
  }
  out += ']';
  return out;
}

// Every operation on a bucket needs its row, except creating one and the location, which
// answers for any name. Checked before the body is read, so nothing is uploaded in vain.
// A read of an object (GET, HEAD) looks the bucket up only when the object is not found: its
// own row is read only while the bucket's row stands, and a miss still tells NoSuchBucket
// from NoSuchKey (actionGetObject).
S3Status requireBucket(S3Exchange& ex) {
  const S3Action action = ex.route.action;
  if (ex.route.bucket.empty() || action == S3Action::CreateBucket ||
      action == S3Action::GetLocation || action == S3Action::GetObject) {
    return {};
  }
  auto owner = ex.backend.lookupBucket(ex.route.bucket);
  if (!owner) return std::unexpected(owner.error());
  if (!*owner) return s3Fail(S3Code::NoSuchBucket);
  ex.caller.bucket = S3Caller::Bucket{ex.route.bucket, std::move(**owner)};
  return {};
}

void runPipeline(S3Exchange& ex) {
  http::Request& r = ex.request;

  if (auto cleaned = cleanS3Path(r.path)) {
    redirectToCleanPath(r, ex.response, *cleaned);
    return;
  }

  ex.route = routeS3(r.method, r.path, r.query, r.headers);
  if (!ex.route.routed()) {
    if (*ex.route.unroutable == S3Code::MethodNotAllowed)
      slog::info("method not allowed: " + r.method + " " + r.path);
    else
      slog::info("not found: " + r.path);
    sendError(ex, s3Error(*ex.route.unroutable));
    return;
  }

  auto id = newRequestId();
  if (!id) {
    sendError(
        ex, s3Error(S3Code::InternalError, "could not generate request ID: " + id.error().message));
    return;
  }
  ex.requestId = *id;
  r.vars[var::kRequestId] = ex.requestId;
  r.vars[var::kBucket] = ex.route.bucket;
  r.vars[var::kKey] = ex.route.key;

  if (auto st = authenticate(ex); !st) {
    sendError(ex, st.error());
    return;
  }

  if (auto st = requireBucket(ex); !st) {
    sendError(ex, st.error());
    return;
  }

  quoteEntityTagHeaders(r.headers);
  if (slog::debugEnabled()) slog::debug("Headers: " + headersForLog(r.headers));

  // Bodies too large for memory are spooled into the request user's staging area, on the
  // same file system as their buckets.
  auto spoolDir = [&]() -> Result<UniqueFd> {
    auto root = openUserRoot(ex.caller.user, true);
    if (!root) return std::unexpected(root.error());
    return root->openStaging(true);
  };
  BodyUse use = BodyUse::kOther;
  if (ex.route.action == S3Action::PutObject) use = BodyUse::kObjectWrite;
  if (ex.route.action == S3Action::UploadMultipartChunk) {
    // A part copy reads no body; what it has is pre-read as before.
    use = r.headers.has("x-amz-copy-source") ? BodyUse::kObjectWrite : BodyUse::kPartUpload;
  }
  const auto readStart = std::chrono::steady_clock::now();
  if (auto st = preReadBody(r, ex.caller, spoolDir, use); !st) {
    sendError(ex, st.error());
    return;
  }
  // The action checks the bucket's owner with the lookup above when the body came at once;
  // after a long upload, or for a body left on the connection to arrive during the action (a
  // large part), the bucket may have gone (or changed hands) meanwhile, so it looks again.
  if (bodyStreamed(r) || std::chrono::steady_clock::now() - readStart > kBucketLookupFreshness) {
    ex.caller.bucket.reset();
  }

  runAction(ex);
}

}  // namespace

void S3Layer::handle(http::Request& request, http::ResponseWriter& response) {
  S3Exchange ex{request, response, backend_, {}, {}, {}};
  try {
    runPipeline(ex);
  } catch (const std::exception& e) {
    sendError(ex, s3Error(S3Code::InternalError, e.what()));
  } catch (...) {
    sendError(ex, s3Error(S3Code::InternalError, "unexpected failure"));
  }
}

}  // namespace varnoke::s3
