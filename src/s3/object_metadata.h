// What an object keeps of the headers its upload came with: the user metadata (x-amz-meta-*)
// and the standard headers a client sets for later downloads (Content-Type,
// Content-Disposition, Content-Encoding, Content-Language, Cache-Control, Expires). Read from
// a request, stored as one text in the object's row, and given back as reply headers on GET
// and HEAD. Pure: no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

// Most bytes of user metadata one object may carry, as in S3: the names (without the
// "x-amz-meta-" prefix) and the values added up.
inline constexpr size_t kMaxUserMetadataBytes = 2048;

// The stored headers of one object: lower-case header names with their values, in name order.
// User metadata keeps its "x-amz-meta-" prefix.
struct ObjectMetadata {
  std::vector<std::pair<std::string, std::string>> fields;

  bool empty() const { return fields.empty(); }
  // The value of a stored header (lower-case name), empty when absent.
  std::string_view get(std::string_view name) const;
  bool operator==(const ObjectMetadata&) const = default;
};

// Which metadata a copy gives its destination (x-amz-metadata-directive).
enum class MetadataDirective { Copy, Replace };

// "COPY" (also when absent or empty) or "REPLACE", exactly as S3 spells them; anything else:
// 400 InvalidArgument "Unknown metadata directive.".
S3Result<MetadataDirective> parseMetadataDirective(std::string_view header);

// The metadata an upload request sets. Repeated fields of one name are joined with ",", as
// HTTP reads them. Empty standard headers are left out, and so is the "aws-chunked" coding of
// Content-Encoding (it describes the request body, not the object).
// Errors: 400 MetadataTooLarge when the user metadata exceeds kMaxUserMetadataBytes; 400
// InvalidArgument when a name or value holds a control character (CR and LF above all: they
// would split the reply's headers) or is not valid UTF-8.
S3Result<ObjectMetadata> metadataFromRequest(const http::Headers& headers);

// The stored form: a JSON object of the fields; the empty text for no metadata (the row then
// stores NULL).
std::string encodeMetadata(const ObjectMetadata& metadata);

// Reads the stored form back. The empty text (a NULL column, rows from before metadata was
// kept) and text that does not read as stored metadata both give no metadata; fields that the
// request side would have refused are dropped.
ObjectMetadata decodeMetadata(std::string_view stored);

// Sets the stored headers on a reply: standard headers under their usual names, user metadata
// under its lower-case x-amz-meta- names.
void setMetadataHeaders(const ObjectMetadata& metadata, http::Headers& reply);

}  // namespace varnoke::s3
