// The query parameters of an object listing (GET on a bucket), version 1 and version 2
// (`list-type=2`), read and checked before the backend is called, and the continuation token
// that version 2 hands to clients between pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

// Bounds of `max-keys` on an object listing.
inline constexpr int64_t kMaxListKeys = 5000;
inline constexpr int64_t kDefaultMaxKeys = 1000;

struct ListParameters {
  bool v2 = false;  // list-type=2
  std::string prefix;
  std::string delimiter;
  int64_t maxKeys = kDefaultMaxKeys;
  bool urlEncode = false;  // encoding-type=url
  // Version 1: the marker as sent. Version 2: start-after and the continuation token as sent.
  std::string marker;
  std::string startAfter;
  std::string continuationToken;
  bool fetchOwner = false;  // version 2 only; version 1 always names owners
  // The page begins after this key (byte order): the decoded continuation token when one is
  // given, else start-after (version 2) or the marker (version 1). Empty: from the start.
  std::string after;
};

// Reads the listing parameters. Fails with 400 InvalidArgument for a `max-keys` that is not a
// decimal integer from 0 to 5000 ("Invalid Argument") and, in version 2, for a continuation
// token this service did not make ("The continuation token provided is incorrect"). A
// missing or empty text parameter is empty; an empty continuation token counts as none.
S3Result<ListParameters> parseListParameters(const http::QueryParams& query);

// The token that resumes a version 2 listing after `lastReturned` (the last key or common
// prefix of a page): opaque to clients, URL-safe Base64 of the bytes.
std::string encodeContinuationToken(std::string_view lastReturned);
// The key a token resumes after; none when the text is not such a token.
std::optional<std::string> decodeContinuationToken(std::string_view token);

}  // namespace varnoke::s3
