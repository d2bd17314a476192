// Reading the XML documents that S3 services answer with: the error document and the
// ListObjectsV2 result. Pure functions over the reply body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnoke::proxy {

// An S3 error document's fields (<Error><Code/><Message/><RequestId/><HostId/></Error>).
struct ErrorDocument {
  std::string code;
  std::string message;
  std::string requestId;
  std::string hostId;
};

// The body read as an error document; nothing when it is not XML or its root is not Error.
// CopyObject can answer 200 with such a document, so success replies are checked too.
std::optional<ErrorDocument> parseErrorDocument(std::string_view body);

struct RemoteObject {
  std::string key;  // decoded when the reply says EncodingType url
  int64_t size = 0;
  std::string lastModified;  // as the remote wrote it
  std::string etag;
};

struct ListObjectsV2Page {
  std::vector<RemoteObject> contents;  // in the order of the reply
  bool isTruncated = false;
  std::string nextContinuationToken;
};

// The body read as a ListBucketResult. Fails with the parser's text for a body that is not
// XML, a root other than ListBucketResult, and a Contents entry without Key or with a Size
// that is not a whole number.
Result<ListObjectsV2Page> parseListObjectsV2(std::string_view body);

}  // namespace varnoke::proxy
