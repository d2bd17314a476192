// Object tagging. Objects here carry no tags, and clients ask for them as part of ordinary
// work (the AWS CLI reads a source's tags before every server-side copy): reading the tags of
// an existing object answers an empty tag set, and setting or removing an empty set succeeds.
// Storing tags is not supported: a non-empty set answers NotImplemented.
#include <string_view>

#include "s3/protocol/actions.h"
#include "s3/protocol/body_preread.h"
#include "s3/protocol/documents.h"
#include "s3/protocol/request_documents.h"

namespace varnoke::s3 {
namespace {

// A tag set holds at most 10 tags of 128 + 256 characters; this leaves room for any markup.
constexpr size_t kTaggingDocumentLimit = 64 * 1024;

// The object must exist for the request user, as for a read (its answer otherwise).
S3Status requireObject(S3Exchange& ex) {
  auto object = ex.backend.GetObject(ex.caller, ex.route.bucket, ex.route.key,
                                     ex.request.query.get("versionId"));
  if (!object) return std::unexpected(object.error());
  return {};
}

}  // namespace

void actionObjectTagging(S3Exchange& ex) {
  const std::string_view method = ex.request.method;
  if (method == "PUT") {
    auto body = readDocument(ex.request, kTaggingDocumentLimit);
    if (!body) return sendError(ex, body.error());
    auto tags = parseTaggingTagCount(*body, kTaggingDocumentLimit);
    if (!tags) return sendError(ex, tags.error());
    if (*tags != 0) return sendError(ex, s3Error(S3Code::NotImplemented));
  }
  if (auto st = requireObject(ex); !st) return sendError(ex, st.error());
  if (method == "GET") return sendXml(ex, 200, [](XmlWriter& w) { writeEmptyTagging(w); });
  sendEmpty(ex, method == "PUT" ? 200 : 204);
}

}  // namespace varnoke::s3
