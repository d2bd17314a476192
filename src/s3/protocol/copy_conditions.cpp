/*
 * Checks a server-side copy source against the x-amz-copy-source-if-* headers and opens it.
 * quoteEtagList normalises the client's tag lists to quoted form before the http list matchers
 * compare them with the source's quoted ETag. openCopySource parses the header, refuses a self
 * copy when asked, fetches the object through the backend as the caller, and only then checks the
 * conditions.
 */
#include "s3/protocol/copy_conditions.h"

#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/http_date.h"
#include "http/preconditions.h"
#include "s3/protocol/etag.h"

namespace varnoke::s3 {
namespace {

// Clients send the copy-condition tags with or without quotes; compare them quoted.
std::string quoteEtagList(std::string_view list) {
  // Example: `abc, "def",W/"g", ,*` becomes `"abc", "def", W/"g", *`; bare tags gain quotes, while
  // quoted tags, weak tags and "*" pass through, and empty items are dropped.
  std::string out;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = http::trimOws(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.empty()) continue;
    if (!out.empty()) out += ", ";
    if (item == "*" || item.front() == '"' || item.starts_with("W/")) {
      out += item;
    } else {
      out += '"';
      out += item;
      out += '"';
    }
  }
  return out;
}

}  // namespace

S3Status checkCopyConditions(const http::Headers& h, const GetObjectResult& source) {
  const std::string etag = quoteEtag(source.etag);
  const bool timeKnown = source.lastModified > 0;
  const std::string ifMatch = h.get("x-amz-copy-source-if-match");
  // If-match uses strong comparison and if-none-match uses weak comparison, so a weak tag in the
  // list can only ever satisfy the latter.
  if (!ifMatch.empty() && !http::etagListMatchesStrong(quoteEtagList(ifMatch), etag)) {
    return s3Fail(S3Code::PreconditionFailed);
  }
  const std::string ifNoneMatch = h.get("x-amz-copy-source-if-none-match");
  if (!ifNoneMatch.empty() && http::etagListMatchesWeak(quoteEtagList(ifNoneMatch), etag)) {
    return s3Fail(S3Code::PreconditionFailed);
  }
  if (auto date = http::parseHttpDate(h.get("x-amz-copy-source-if-unmodified-since"))) {
    if (timeKnown && source.lastModified > *date) return s3Fail(S3Code::PreconditionFailed);
  }
  if (auto date = http::parseHttpDate(h.get("x-amz-copy-source-if-modified-since"))) {
    // Equal times fail: a source last modified exactly at the given date counts as not modified
    // since.
    if (timeKnown && source.lastModified <= *date) return s3Fail(S3Code::PreconditionFailed);
  }
  return {};
}

S3Result<OpenedCopySource> openCopySource(S3Exchange& ex, bool refuseSelfCopy) {
  auto name = parseCopySource(ex.request.headers.get("x-amz-copy-source"));
  if (!name) return std::unexpected(name.error());
  // Compares the decoded bucket and key only, not versionId, so a copy from an older version of
  // the same key is refused as well; nothing has been opened yet.
  if (refuseSelfCopy && name->bucket == ex.route.bucket && name->key == ex.route.key) {
    return s3Fail(S3Code::InvalidRequest);
  }
  auto object = ex.backend.GetObject(ex.caller, name->bucket, name->key, name->versionId);
  if (!object) return std::unexpected(object.error());
  if (auto st = checkCopyConditions(ex.request.headers, *object); !st) {
    return std::unexpected(st.error());
  }
  return OpenedCopySource{std::move(*name), std::move(*object)};
}

}  // namespace varnoke::s3
