// The multipart upload routes: start, part upload (and part copy), completion with keep-alive
// replies while the object is assembled, abort, and the two listings, which are not supported.
#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <vector>

#include "s3/protocol/actions.h"
#include "s3/protocol/body_preread.h"
#include "s3/protocol/copy_conditions.h"
#include "s3/protocol/copy_source.h"
#include "s3/protocol/documents.h"
#include "s3/protocol/etag.h"
#include "s3/protocol/parameters.h"
#include "s3/protocol/request_documents.h"
#include "s3/protocol/request_object_body.h"

namespace varnoke::s3 {
namespace {

// Largest completion document read: kMaxCompletedParts entries of about 100 bytes each.
constexpr size_t kCompleteDocumentLimit = 16 * 1024 * 1024;

// How long a completion waits for the assembly before it sends the client something, so that
// neither the client nor a proxy on the way gives up on a long assembly.
constexpr std::chrono::seconds kKeepAliveRound{10};

constexpr int64_t kMaxPartNumber = 10000;

S3Result<int64_t> partNumberParam(const S3Exchange& ex) {
  return intParam(ex.request.query, "partNumber", 0, kMaxPartNumber, 0);
}

// Part copy: the source read as the request user, under the copy conditions, optionally a
// byte range of it.
void uploadPartCopy(S3Exchange& ex, int64_t partNumber) {
  std::optional<ByteSpan> span;
  const std::string rangeHeader = ex.request.headers.get("x-amz-copy-source-range");
  if (!rangeHeader.empty()) {
    auto range = parseCopySourceRange(rangeHeader);
    if (!range) return sendError(ex, range.error());
    span = ByteSpan{range->first, range->last};
  }
  auto source = openCopySource(ex, /*refuseSelfCopy=*/false);
  if (!source) return sendError(ex, source.error());
  auto result =
      ex.backend.UploadPartCopy(ex.caller, ex.route.bucket, ex.route.key,
                                ex.request.query.get("uploadId"), partNumber, source->object, span);
  if (!result) return sendError(ex, result.error());
  const TimePoint now = std::chrono::system_clock::from_time_t(result->lastModified);
  sendXml(ex, 200, [&](XmlWriter& w) { writeCopyPartResult(w, now, result->etag); });
}

// The part list must name at least one part, in strictly ascending order. Checked before any
// file is touched: a part listed again would be copied again, so a short document naming one
// part many times could make the assembly write far more than was uploaded.
S3Status checkPartOrder(const std::vector<PartListEntry>& entries) {
  if (entries.empty()) return s3Fail(S3Code::InvalidPartOrder);
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].partNumber <= entries[i - 1].partNumber) {
      return s3Fail(S3Code::InvalidPartOrder);
    }
  }
  return {};
}

// Runs the backend's completion on its own thread. Whatever happens there comes back as a
// result: an exception becomes InternalError.
std::future<S3Result<CompleteMultipartResult>> startCompletion(
    S3Exchange& ex, const std::vector<CompletedPart>& parts) {
  return std::async(std::launch::async, [&ex, &parts]() -> S3Result<CompleteMultipartResult> {
    try {
      return ex.backend.CompleteMultipart(ex.caller, ex.route.bucket, ex.route.key,
                                          ex.request.query.get("uploadId"), parts);
    } catch (const std::exception& e) {
      return std::unexpected(s3Error(S3Code::InternalError, e.what()));
    } catch (...) {
      return std::unexpected(s3Error(S3Code::InternalError, "unexpected failure"));
    }
  });
}

// The completion's reply when its status line has already gone out with the declaration:
// the document alone, after the keep-alive whitespace.
void finishStartedReply(S3Exchange& ex, const S3Result<CompleteMultipartResult>& result) {
  std::string body;
  {
    XmlWriter w(body);
    if (result) {
      writeCompleteMultipartUploadResult(w, result->location, ex.route.bucket, ex.route.key,
                                         result->etag);
    } else {
      writeErrorDocument(w, result.error(), ex.request.path, ex.requestId);
    }
    w.endAll();
  }
  ex.response.write(body);
}

}  // namespace

void actionListMultipart(S3Exchange& ex) {
  if (auto n = intParam(ex.request.query, "max-uploads", 0, 1000, 1000); !n) {
    return sendError(ex, n.error());
  }
  auto st = ex.backend.ListMultipart(ex.caller, ex.route.bucket);
  if (!st) return sendError(ex, st.error());
  sendEmpty(ex, 200);
}

void actionListMultipartChunks(S3Exchange& ex) {
  if (auto n = intParam(ex.request.query, "max-parts", 0, 1000, 1000); !n) {
    return sendError(ex, n.error());
  }
  if (auto n = intParam(ex.request.query, "part-number-marker", 0, kMaxPartNumber, 0); !n) {
    return sendError(ex, n.error());
  }
  auto st = ex.backend.ListMultipartChunks(ex.caller, ex.route.bucket, ex.route.key,
                                           ex.request.query.get("uploadId"));
  if (!st) return sendError(ex, st.error());
  sendEmpty(ex, 200);
}

void actionInitMultipart(S3Exchange& ex) {
  auto id = ex.backend.InitMultipart(ex.caller, ex.route.bucket, ex.route.key, ex.request.headers);
  if (!id) return sendError(ex, id.error());
  sendXml(ex, 200, [&](XmlWriter& w) {
    writeInitiateMultipartUploadResult(w, ex.route.bucket, ex.route.key, *id);
  });
}

void actionUploadMultipartChunk(S3Exchange& ex) {
  auto partNumber = partNumberParam(ex);
  if (!partNumber) return sendError(ex, partNumber.error());
  if (ex.request.headers.has("x-amz-copy-source")) return uploadPartCopy(ex, *partNumber);

  // No Content-Length is required: a part may arrive in chunked transfer encoding.
  auto body = makeObjectBody(ex.request, ex.caller);
  if (!body) return sendError(ex, body.error());
  auto etag =
      ex.backend.UploadMultipartChunk(ex.caller, ex.route.bucket, ex.route.key,
                                      ex.request.query.get("uploadId"), *partNumber, **body);
  if (!etag) return sendError(ex, etag.error());
  if (!etag->empty()) ex.response.headers().set("ETag", quoteEtag(*etag));
  sendEmpty(ex, 200);
}

void actionCompleteMultipart(S3Exchange& ex) {
  if (ex.request.headers.count("Content-Length") != 1) {
    return sendError(ex, s3Error(S3Code::MissingContentLength));
  }
  auto document = readDocument(ex.request, kCompleteDocumentLimit);
  if (!document) return sendError(ex, document.error());
  auto entries = parseCompleteMultipartUpload(*document, kCompleteDocumentLimit);
  if (!entries) return sendError(ex, entries.error());
  if (auto st = checkPartOrder(*entries); !st) return sendError(ex, st.error());
  std::vector<CompletedPart> parts;
  parts.reserve(entries->size());
  for (const PartListEntry& entry : *entries) {
    parts.push_back({entry.partNumber, quoteEtag(entry.etag)});
  }

  // The task reads the exchange: this thread waits for it on every way out (the future's
  // destructor waits too), even when the client has gone away.
  auto task = startCompletion(ex, parts);
  bool started = false;
  bool clientThere = true;
  while (task.wait_for(kKeepAliveRound) != std::future_status::ready) {
    if (!clientThere) continue;
    if (!started) {
      setXmlHeaders(ex);
      ex.response.headers().remove("Content-Length");
      clientThere = ex.response.writeHead(200) && ex.response.write(kXmlDeclaration);
      started = true;
    } else {
      clientThere = ex.response.write(" ");
    }
    clientThere = clientThere && ex.response.flush();
  }
  S3Result<CompleteMultipartResult> result = task.get();

  if (started) {
    if (clientThere) finishStartedReply(ex, result);
    return;
  }
  if (!result) return sendError(ex, result.error());
  if (!result->versionId.empty()) ex.response.headers().set("x-amz-version-id", result->versionId);
  sendXml(ex, 200, [&](XmlWriter& w) {
    writeCompleteMultipartUploadResult(w, result->location, ex.route.bucket, ex.route.key,
                                       result->etag);
  });
}

void actionAbortMultipart(S3Exchange& ex) {
  auto st = ex.backend.AbortMultipart(ex.caller, ex.route.bucket, ex.route.key,
                                      ex.request.query.get("uploadId"));
  if (!st) return sendError(ex, st.error());
  sendEmpty(ex, 204);
}

}  // namespace varnoke::s3
