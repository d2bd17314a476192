// Hashes, HMACs, hex, Base64 and secret random bytes, on top of OpenSSL: request signing and
// payload checks on the S3 side, signed session cookies and keys on the panel side. Digests
// and MACs are returned as raw bytes in a std::string; hexEncode (core/hex.h, included here)
// and base64Encode turn them into the text forms that appear in headers and cookies.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/c_handles.h"
#include "core/error.h"
#include "core/hex.h"

namespace varnoke {

// One-shot digests and MACs (raw bytes). They give an empty text only when OpenSSL itself fails
// (out of memory); no signature or digest comparison accepts an empty value, so such a failure
// refuses the request instead of admitting it.
std::string md5(std::string_view data);
std::string sha1(std::string_view data);
std::string sha256(std::string_view data);
std::string hmacSha1(std::string_view key, std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);

// Lowercase hexadecimal SHA-256 of `data`, as signatures use it.
std::string sha256Hex(std::string_view data);

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64Encode(std::string_view bytes);
// Strict standard Base64: length a multiple of 4, padding only at the end, no white space or
// other characters. Nullopt when the text is not of that form.
std::optional<std::string> base64Decode(std::string_view text);

// Base64 with the URL-safe alphabet ("-" and "_" in place of "+" and "/"), "=" padding kept,
// as cookies carry it. The decoder is as strict as base64Decode and refuses "+" and "/".
std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

// `size` bytes from OpenSSL's cryptographically secure generator, for keys and secrets. Fails
// only when the generator cannot be seeded.
Result<std::string> secureRandomBytes(size_t size);

// Equality of two secrets or signatures in time independent of where they differ. Texts of
// different lengths are unequal; letter case counts.
bool constantTimeEquals(std::string_view a, std::string_view b);

enum class DigestKind { Md5, Sha1, Sha256 };

// A streaming digest (MD5, SHA-1 or SHA-256) that owns its OpenSSL context. Move-only.
class Hasher {
 public:
  explicit Hasher(DigestKind kind);
  void update(std::string_view data);
  void update(const void* data, size_t size);
  // The digest of everything given since construction or the last finish() (raw bytes), and a
  // fresh start. Empty only when OpenSSL failed.
  std::string finish();

 private:
  using CtxPtr = std::unique_ptr<EVP_MD_CTX, CFree<&EVP_MD_CTX_free>>;
  void restart();

  const EVP_MD* md_;
  CtxPtr ctx_;
  bool ok_ = false;
};

}  // namespace varnoke
