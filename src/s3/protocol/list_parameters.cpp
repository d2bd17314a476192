#include "s3/protocol/list_parameters.h"

#include "core/crypto.h"
#include "s3/protocol/parameters.h"

namespace varnoke::s3 {
namespace {

// Object keys are at most 1024 bytes on S3; a common prefix is never longer than its key. A
// token past this (with room to spare) was not made here.
constexpr size_t kMaxTokenKey = 4096;

bool isTrue(std::string_view text) {
  if (text.size() != 4) return false;
  static constexpr std::string_view kTrue = "true";
  for (size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

}  // namespace

std::string encodeContinuationToken(std::string_view lastReturned) {
  return base64UrlEncode(lastReturned);
}

std::optional<std::string> decodeContinuationToken(std::string_view token) {
  if (token.empty() || token.size() > (kMaxTokenKey / 3 + 1) * 4) return std::nullopt;
  auto key = base64UrlDecode(token);
  // A page always ends on a key or common prefix, never on nothing.
  if (!key || key->empty()) return std::nullopt;
  return key;
}

S3Result<ListParameters> parseListParameters(const http::QueryParams& query) {
  ListParameters p;
  auto maxKeys = intParam(query, "max-keys", 0, kMaxListKeys, kDefaultMaxKeys);
  if (!maxKeys) return std::unexpected(maxKeys.error());
  p.maxKeys = *maxKeys;
  p.v2 = query.get("list-type") == "2";
  p.prefix = query.get("prefix");
  p.delimiter = query.get("delimiter");
  p.urlEncode = query.get("encoding-type") == "url";
  if (!p.v2) {
    p.marker = query.get("marker");
    p.after = p.marker;
    return p;
  }
  p.startAfter = query.get("start-after");
  p.continuationToken = query.get("continuation-token");
  p.fetchOwner = isTrue(query.get("fetch-owner"));
  if (p.continuationToken.empty()) {
    p.after = p.startAfter;
    return p;
  }
  auto resumed = decodeContinuationToken(p.continuationToken);
  if (!resumed) {
    return std::unexpected(
        s3Error(S3Code::InvalidArgument, "The continuation token provided is incorrect"));
  }
  p.after = std::move(*resumed);
  return p;
}

}  // namespace varnoke::s3
