/*
 * Parses the x-amz-copy-source and x-amz-copy-source-range headers into CopySource and
 * CopySourceRange. parseCopySource rejects control characters across the whole raw header,
 * percent-decodes only the path before the first "?", splits bucket from key, and takes the
 * version id from the query with queryValue. parseCopySourceRange reads both ends of a single
 * range with parseDigits.
 */
#include "s3/protocol/copy_source.h"

#include <charconv>
#include <optional>

#include "http/url.h"

namespace varnoke::s3 {
namespace {

bool hasControlChar(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// The first `name` parameter of a query string; pairs that do not decode are skipped.
std::string queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    std::optional<std::string> key = http::percentDecode(pair.substr(0, eq), true);
    // A pair whose name fails to decode or differs is skipped; a matching name with an undecodable
    // value is skipped too, so a later valid versionId still counts, and "versionId" without "="
    // gives an empty value.
    if (!key || *key != name) continue;
    std::optional<std::string> value = http::percentDecode(
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (value) return *value;
  }
  return {};
}

std::optional<uint64_t> parseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Digits are checked first, so from_chars can fail only on a value beyond 64 bits, such as
  // twenty nines.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

S3Result<CopySource> parseCopySource(std::string_view header) {
  if (hasControlChar(header)) return s3Fail(S3Code::InvalidArgument);
  size_t question = header.find('?');
  std::optional<std::string> path = http::percentDecode(header.substr(0, question), false);
  if (!path) return s3Fail(S3Code::InvalidArgument);

  // Clients send the source both with and without a leading "/"; the key keeps its own "/".
  std::string_view rest = *path;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  size_t slash = rest.find('/');
  CopySource source;
  // Example: "/photos/dir/a.jpg?versionId=v1" gives bucket "photos", key "dir/a.jpg" and version
  // "v1"; "photos" alone leaves the key empty and fails with NoSuchKey below.
  source.bucket = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) source.key = std::string(rest.substr(slash + 1));
  if (question != std::string_view::npos)
    source.versionId = queryValue(header.substr(question + 1), "versionId");

  if (source.bucket.empty()) return s3Fail(S3Code::InvalidBucketName);
  if (source.key.empty()) return s3Fail(S3Code::NoSuchKey);
  return source;
}

S3Result<CopySourceRange> parseCopySourceRange(std::string_view header) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return s3Fail(S3Code::InvalidArgument);
  std::string_view spec = header.substr(kPrefix.size());
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return s3Fail(S3Code::InvalidArgument);
  std::optional<uint64_t> first = parseDigits(spec.substr(0, dash));
  std::optional<uint64_t> last = parseDigits(spec.substr(dash + 1));
  // "bytes=0-99" gives 0..99 (length 100); "bytes=5-", "bytes=-5", "bytes=9-3" and "bytes=0-1,3-4"
  // (the comma makes the last part non-numeric) all fail.
  if (!first || !last || *first > *last) return s3Fail(S3Code::InvalidArgument);
  return CopySourceRange{*first, *last};
}

}  // namespace varnoke::s3
