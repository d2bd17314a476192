// The XML documents S3 clients send in request bodies: the multi-object delete list, the part
// list of a multipart completion, the bucket versioning configuration and an object's tag set. Element names match
// by local name, so namespace prefixes and a default namespace are accepted; unknown elements
// are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "s3/s3_error.h"

namespace varnoke::s3 {

// Most keys one multi-object delete may name, as in S3.
inline constexpr size_t kMaxDeleteKeys = 1000;
// Most Part entries one completion may list (a guard against unbounded lists; S3 itself allows
// 10000 distinct parts, and repeated entries are legal here).
inline constexpr size_t kMaxCompletedParts = 100000;

struct ObjectToDelete {
  std::string key;
  std::string versionId;
};

struct DeleteRequest {
  bool quiet = false;
  std::vector<ObjectToDelete> objects;
};

// One Part entry of a multipart completion's part list, as sent (the layer quotes the tags).
struct PartListEntry {
  int64_t partNumber = 0;
  std::string etag;  // as sent
};

// Deepest element nesting a request document may have (the documents themselves are three
// levels deep; unknown elements are ignored, but not without bound).
inline constexpr size_t kMaxDocumentDepth = 64;

// Common failure for all the readers: 400 MalformedXML when the body is longer than
// `maxBytes`, is not well-formed XML (invalid UTF-8, characters or references XML does not
// allow included), holds a DOCTYPE, nests elements deeper than kMaxDocumentDepth, or has
// another root element than expected.

// Root Delete: Quiet (boolean: 1/t/T/TRUE/true/True or 0/f/F/FALSE/false/False, surrounding
// spaces ignored, empty is false) and Object entries, each with Key and VersionId (texts as
// sent, missing ones empty). More than kMaxDeleteKeys entries: MalformedXML.
S3Result<DeleteRequest> parseDeleteRequest(std::string_view body, size_t maxBytes);

// Root CompleteMultipartUpload: Part entries in document order, each with PartNumber (a decimal
// integer, surrounding spaces ignored, empty or missing is 0; anything else MalformedXML) and
// ETag. More than kMaxCompletedParts entries: MalformedXML. An empty list is not a failure here.
S3Result<std::vector<PartListEntry>> parseCompleteMultipartUpload(std::string_view body,
                                                                  size_t maxBytes);

// Root VersioningConfiguration: the Status text ("" when missing). A status other than "",
// "Enabled" or "Suspended": 400 IllegalVersioningConfigurationException.
S3Result<std::string> parseVersioningConfiguration(std::string_view body, size_t maxBytes);

// Root Tagging: the number of Tag entries of its TagSet (a missing TagSet counts none).
S3Result<size_t> parseTaggingTagCount(std::string_view body, size_t maxBytes);

}  // namespace varnoke::s3
