// The object routes: read (GET, HEAD), write, server-side copy, delete and multi-object delete.
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"
#include "http/serve_content.h"
#include "http/untrusted_content.h"
#include "s3/auth/checksum.h"
#include "s3/protocol/actions.h"
#include "s3/protocol/body_preread.h"
#include "s3/protocol/copy_conditions.h"
#include "s3/protocol/documents.h"
#include "s3/protocol/etag.h"
#include "s3/protocol/request_documents.h"
#include "s3/protocol/request_id.h"
#include "s3/protocol/request_object_body.h"

namespace varnoke::s3 {
namespace {

// Largest multi-object delete document read (1000 keys of 1024 bytes fit with room to spare).
constexpr size_t kDeleteDocumentLimit = 2 * 1024 * 1024;

bool containsIgnoringCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (http::iequals(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

// An aws-chunked body that declares its decoded length may come without Content-Length (in
// chunked transfer encoding); the body reader checks the decoded length at its end.
bool isDeclaredAwsChunked(const http::Headers& h) {
  if (!h.has("x-amz-decoded-content-length")) return false;
  return containsIgnoringCase(h.get("Content-Encoding"), "aws-chunked") ||
         h.get("x-amz-content-sha256").starts_with("STREAMING-");
}

// A multi-object delete needs no Content-MD5; a client may send a payload checksum in its
// place, which is verified here (the pre-read has already verified a Content-MD5).
S3Status checkDocumentChecksums(const http::Headers& headers, std::string_view body) {
  for (const auto& [name, value] : headers) {
    if (name.size() <= 15 ||
        !http::iequals(std::string_view(name).substr(0, 15), "x-amz-checksum-"))
      continue;
    auto algorithm = auth::parseChecksumAlgorithm(name);
    if (!algorithm) continue;  // x-amz-checksum-type and the like
    if (auth::checksumBase64(*algorithm, body) != http::trimOws(value)) {
      return s3Fail(S3Code::BadDigest);
    }
  }
  return {};
}

}  // namespace

void actionGetObject(S3Exchange& ex) {
  auto result = ex.backend.GetObject(ex.caller, ex.route.bucket, ex.route.key,
                                     ex.request.query.get("versionId"));
  if (!result) {
    // The bucket was not looked up before (see the S3 layer): a miss names the bucket when
    // it is the bucket that is missing.
    if (result.error().code == S3Code::NoSuchKey) {
      auto owner = ex.backend.lookupBucket(ex.route.bucket);
      if (!owner) return sendError(ex, owner.error());
      if (!*owner) return sendError(ex, s3Error(S3Code::NoSuchBucket));
    }
    return sendError(ex, result.error());
  }
  setRequestIdHeaders(ex.response.headers(), ex.requestId);
  // The bytes are the customer's: a browser opening a presigned link on this origin must run
  // nothing from them and guess no other type for them.
  http::markUntrustedContent(ex.response.headers());
  if (!result->etag.empty()) ex.response.headers().set("ETag", quoteEtag(result->etag));
  // A stored Content-Type takes the place of the extension table and sniffing.
  setMetadataHeaders(result->metadata, ex.response.headers());
  http::Content content;
  content.fd = result->file.get();
  content.size = result->size;
  content.name = ex.route.key;
  content.modTime = result->lastModified;
  content.rangeOnEmptyUnsatisfiable = true;
  // S3 clients read the failed condition or range from an error document.
  http::serveContent(ex.request, ex.response, content, [&](int status) {
    sendError(ex, s3Error(status == 412 ? S3Code::PreconditionFailed : S3Code::InvalidRange));
  });
}

void actionPutObject(S3Exchange& ex) {
  // A body of unknown length (chunked transfer encoding: a stream piped to curl -T -, an SDK
  // upload of a stream) is taken as it streams, up to the largest Content-Length accepted.
  if (ex.request.headers.count("Content-Length") != 1 &&
      !ex.request.headers.has("Transfer-Encoding") && !isDeclaredAwsChunked(ex.request.headers)) {
    return sendError(ex, s3Error(S3Code::MissingContentLength));
  }
  auto body = makeObjectBody(ex.request, ex.caller);
  if (!body) return sendError(ex, body.error());
  auto etag =
      ex.backend.PutObject(ex.caller, ex.route.bucket, ex.route.key, ex.request.headers, **body);
  if (!etag) return sendError(ex, etag.error());
  if (!etag->empty()) ex.response.headers().set("ETag", quoteEtag(*etag));
  sendEmpty(ex, 200);
}

void actionCopyObject(S3Exchange& ex) {
  auto directive = parseMetadataDirective(ex.request.headers.get("x-amz-metadata-directive"));
  if (!directive) return sendError(ex, directive.error());
  // A copy onto itself is how clients change an object's metadata; without new metadata it
  // would change nothing and is refused.
  auto source = openCopySource(ex, /*refuseSelfCopy=*/*directive != MetadataDirective::Replace);
  if (!source) return sendError(ex, source.error());
  GetObjectResult& object = source->object;
  auto version = ex.backend.CopyObject(ex.caller, ex.request.headers, source->name.bucket,
                                       source->name.key, object, ex.route.bucket, ex.route.key);
  if (!version) return sendError(ex, version.error());
  if (!version->empty()) ex.response.headers().set("x-amz-version-id", *version);
  // A copy onto itself has just rewritten the object's row: its time is now, not the source's.
  const bool ontoItself =
      source->name.bucket == ex.route.bucket && source->name.key == ex.route.key;
  const TimePoint copyTime = ontoItself
                                 ? std::chrono::system_clock::from_time_t(std::time(nullptr))
                                 : std::chrono::system_clock::from_time_t(object.lastModified);
  sendXml(ex, 200, [&](XmlWriter& w) { writeCopyObjectResult(w, copyTime, object.etag); });
}

void actionDeleteObject(S3Exchange& ex) {
  auto st = ex.backend.DeleteObject(ex.caller, ex.route.bucket, ex.route.key,
                                    ex.request.query.get("versionId"));
  if (!st) return sendError(ex, st.error());
  sendEmpty(ex, 204);
}

void actionDeleteObjects(S3Exchange& ex) {
  auto body = readDocument(ex.request, kDeleteDocumentLimit);
  if (!body) return sendError(ex, body.error());
  if (auto st = checkDocumentChecksums(ex.request.headers, *body); !st) {
    return sendError(ex, st.error());
  }
  auto request = parseDeleteRequest(*body, kDeleteDocumentLimit);
  if (!request) return sendError(ex, request.error());

  std::vector<DeletedObject> deleted;
  std::vector<DeleteFailure> failed;
  for (const ObjectToDelete& object : request->objects) {
    auto st = ex.backend.DeleteObject(ex.caller, ex.route.bucket, object.key, object.versionId);
    if (!st) {
      failed.push_back({object.key, st.error()});
    } else if (!request->quiet) {
      deleted.push_back({object.key, object.versionId});
    }
  }
  sendXml(ex, 200, [&](XmlWriter& w) { writeDeleteResult(w, deleted, failed); });
}

}  // namespace varnoke::s3
