/*
 * Wraps OpenSSL digests and HMAC behind string-returning helpers, and adds lowercase hex and
 * padded standard Base64 codecs plus a length-checked constant-time comparison. When an OpenSSL
 * call fails, the helper returns an empty string instead of an error, so any later comparison with
 * a real digest fails. Hasher keeps one EVP context per object and restarts it after each
 * finish(), so one Hasher can hash several messages in turn.
 */
#include "s3/auth/crypto.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>

namespace varnoke::s3::auth {
namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
    return {};
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Sha256 and any value outside the listed cases fall through to SHA-256.
const EVP_MD* mdOf(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5:
      return EVP_md5();
    case DigestKind::Sha1:
      return EVP_sha1();
    case DigestKind::Sha256:
      break;
  }
  return EVP_sha256();
}

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Accepts both letter cases, while hexEncode emits only lowercase.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string md5(std::string_view data) { return digest(EVP_md5(), data); }
std::string sha1(std::string_view data) { return digest(EVP_sha1(), data); }
std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }
std::string hmacSha1(std::string_view key, std::string_view data) {
  return hmac(EVP_sha1(), key, data);
}
std::string hmacSha256(std::string_view key, std::string_view data) {
  return hmac(EVP_sha256(), key, data);
}
std::string sha256Hex(std::string_view data) { return hexEncode(sha256(data)); }

std::string hexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xf];
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexValue(hex[i]);
    int lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Reserves four characters per started group of three bytes: 32 bytes reserve 11 * 4 = 44.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // Leftover bytes are zero-filled into one group, and '=' replaces the characters that carry no
  // input: "ab" gives v = 0x616200, indices 24, 22 and 8, so "YWI=".
  if (rest == 1) {
    uint32_t v = at(i) << 16;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // Only padded input is accepted; the empty string decodes to an empty string, not nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // '=' counts as padding only in the final group at positions 2 and 3; anywhere else it fails
      // base64Value.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // A data character after padding ("A=B=") is malformed.
      if (pad > 0) return std::nullopt;
      v[k] = base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t word = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out += static_cast<char>(word >> 16);
    // Each '=' removes one output byte: "YWI=" has pad 1 and yields two bytes.
    if (pad < 2) out += static_cast<char>((word >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(word & 0xff);
  }
  return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // Differing lengths return false at once; only equal-length contents reach CRYPTO_memcmp, whose
  // time does not depend on where they differ.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// restart() performs the first initialisation; a failed EVP_MD_CTX_new leaves ok_ false.
Hasher::Hasher(DigestKind kind) : md_(mdOf(kind)), ctx_(EVP_MD_CTX_new()) { restart(); }

void Hasher::restart() { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), md_, nullptr) == 1; }

void Hasher::update(std::string_view data) { update(data.data(), data.size()); }

void Hasher::update(const void* data, size_t size) {
  // Once ok_ is false, later updates are ignored and finish() returns an empty string.
  if (ok_ && size > 0) ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
}

std::string Hasher::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool done = ok_ && EVP_DigestFinal_ex(ctx_.get(), out, &len) == 1;
  // Restarting before returning lets the same Hasher take the next message, as the chunk decoder
  // does for each chunk.
  restart();
  if (!done) return {};
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace varnoke::s3::auth
