// Signs the load generator's requests with AWS Signature Version 4 (header form). Bodies are
// declared UNSIGNED-PAYLOAD so that signing costs two hashes and five HMACs whatever the size.
#pragma once

#include <string>
#include <string_view>

namespace varnoke::bench {

// URI-encodes `text` as SigV4 wants it: every byte except A-Z a-z 0-9 - . _ ~ becomes %XX;
// '/' is kept when `keepSlash` (object paths) and encoded otherwise (query values).
std::string uriEncode(std::string_view text, bool keepSlash);

// One signer per worker thread (not thread-safe: it caches the day's signing key).
class SigV4Signer {
 public:
  // `hostHeader` is the Host header value the requests carry, e.g. "127.0.0.1:4032".
  SigV4Signer(std::string accessKey, std::string secretKey, std::string region,
              std::string hostHeader);

  // The header lines (each ending in CRLF) that sign a request: x-amz-date,
  // x-amz-content-sha256 and Authorization. `path` is already URI-encoded; `query` is the
  // canonical query string (encoded pairs sorted by name, "name=" for empty values).
  std::string sign(std::string_view method, std::string_view path, std::string_view query);

 private:
  std::string accessKey_;
  std::string secretKey_;
  std::string region_;
  std::string hostHeader_;
  std::string keyDay_;      // yyyymmdd the cached key belongs to
  std::string signingKey_;  // raw 32 bytes
};

}  // namespace varnoke::bench
