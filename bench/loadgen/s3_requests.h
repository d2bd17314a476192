// The S3 requests the load generator sends: what each operation puts on the wire for object
// number n, signed, and the body bytes that PUT and part uploads repeat.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "http_connection.h"
#include "options.h"
#include "sigv4_signer.h"

namespace varnoke::bench {

// A request before signing; `target()` is what goes on the request line.
struct S3Request {
  std::string method;
  std::string path;   // URI-encoded
  std::string query;  // canonical: encoded pairs sorted by name
  std::string headerLines;
  uint64_t bodySize = 0;
  bool countKeys = false;

  std::string target() const { return query.empty() ? path : path + "?" + query; }
};

// The encoded path of `key` in `bucket`.
std::string objectPath(std::string_view bucket, std::string_view key);

// The key operation number `n` touches: <prefix><offset + n mod keys>.
std::string keyFor(const Options& options, uint64_t n);

// The request of a load operation (get, put, head, delete, list, mkbucket) for number `n`.
S3Request planRequest(const Options& options, uint64_t n);

// Signs `request` with `signer` and sends it over `connection`, the body taken from `body`
// (empty: bodyBytes()). `keepBody` keeps the reply body (for replies the caller parses).
HttpReply sendSigned(HttpConnection& connection, SigV4Signer& signer, const S3Request& request,
                     bool keepBody = false, std::span<const char> body = {});

// Read-only pseudo-random bytes (1 MiB) that every body repeats; safe to share.
std::span<const char> bodyBytes();

bool isSuccess(int status);

}  // namespace varnoke::bench
