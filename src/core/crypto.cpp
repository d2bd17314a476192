/*
 * Wraps OpenSSL digests for one-shot hashes, HMAC and a streaming Hasher, and implements Base64 in
 * two alphabets without OpenSSL. mdOf fetches each digest once into function statics. digestInto
 * hashes a list of parts with one reused context per thread, and digest and hmac build every
 * one-shot result on it, so an OpenSSL failure anywhere shows as a zero length and an empty
 * result. Hasher owns its own context instead, because its data arrives over several calls.
 */
#include "core/crypto.h"

#include <cstring>
#include <initializer_list>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace varnoke {
namespace {

// Digest implementations fetched once. The legacy handles (EVP_sha256() and the like) make
// OpenSSL 3 look the implementation up again, under its locks, on every use, which costs
// more than hashing a request's few hundred bytes.
// The fetched implementation of `name`, or the legacy handle when fetching fails.
const EVP_MD* fetchedOr(const char* name, const EVP_MD* legacy) {
  // A fetched digest holds a reference that is not released here; mdOf keeps it in statics for the
  // life of the process.
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md != nullptr ? md : legacy;
}

const EVP_MD* mdOf(DigestKind kind) {
  // Function statics are initialized once even when first calls run at the same time, so each name
  // is fetched once per process.
  static const EVP_MD* const md5 = fetchedOr("MD5", EVP_md5());
  static const EVP_MD* const sha1 = fetchedOr("SHA1", EVP_sha1());
  static const EVP_MD* const sha256 = fetchedOr("SHA256", EVP_sha256());
  switch (kind) {
    case DigestKind::Md5:
      return md5;
    case DigestKind::Sha1:
      return sha1;
    case DigestKind::Sha256:
      // Falls through to SHA-256, which is also what any value outside the enum gets.
      break;
  }
  return sha256;
}

// The digest of the concatenated parts into `out` (EVP_MAX_MD_SIZE bytes); its length, 0 on
// failure. One context per thread, reused.
unsigned digestInto(const EVP_MD* md, std::initializer_list<std::string_view> parts,
                    unsigned char* out) {
  // Created once per thread. If the allocation failed, the null context makes every digest on that
  // thread fail with length 0.
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                           &EVP_MD_CTX_free);
  // Init resets the context, so state left by an earlier digest that failed midway does not carry
  // into this one.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return 0;
  for (std::string_view p : parts) {
    // Empty parts are skipped, so an empty string still hashes to the digest of no input.
    if (!p.empty() && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) != 1) return 0;
  }
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) return 0;
  return len;
}

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  const unsigned len = digestInto(md, {data}, out);
  return std::string(reinterpret_cast<const char*>(out), len);
}

// HMAC (RFC 2104) over the fetched digest: H((K ^ opad) || H((K ^ ipad) || data)).
std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  constexpr size_t kMaxBlock = 144;  // the largest digest block size (SHA3-224)
  const int blockSize = EVP_MD_get_block_size(md);
  // The key buffers are fixed arrays, so a digest that reports a larger block gets an empty MAC
  // instead of writing past them.
  if (blockSize <= 0 || static_cast<size_t>(blockSize) > kMaxBlock) return {};
  const size_t block = static_cast<size_t>(blockSize);
  unsigned char k[kMaxBlock] = {};
  // Keys longer than a block are hashed first; shorter ones stay zero-padded from k's initializer.
  // With SHA-256 (64-byte block), a 100-byte key becomes its 32-byte digest followed by 32 zero
  // bytes.
  if (key.size() > block) {
    if (digestInto(md, {key}, k) == 0) return {};
  } else if (!key.empty()) {
    std::memcpy(k, key.data(), key.size());
  }
  unsigned char ipad[kMaxBlock];
  unsigned char opad[kMaxBlock];
  for (size_t i = 0; i < block; ++i) {
    ipad[i] = static_cast<unsigned char>(k[i] ^ 0x36);
    opad[i] = static_cast<unsigned char>(k[i] ^ 0x5c);
  }
  unsigned char inner[EVP_MAX_MD_SIZE];
  unsigned char out[EVP_MAX_MD_SIZE];
  const unsigned innerLen =
      digestInto(md, {std::string_view(reinterpret_cast<char*>(ipad), block), data}, inner);
  // A failed inner digest skips the outer one. Either failure leaves len at 0 and the result
  // empty, but the buffers are still wiped.
  const unsigned len =
      innerLen == 0 ? 0
                    : digestInto(md,
                                 {std::string_view(reinterpret_cast<char*>(opad), block),
                                  std::string_view(reinterpret_cast<char*>(inner), innerLen)},
                                 out);
  // The pads are the key in disguise.
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(ipad, sizeof ipad);
  OPENSSL_cleanse(opad, sizeof opad);
  return std::string(reinterpret_cast<const char*>(out), len);
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64UrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of a Base64 character in the alphabet whose last two characters are given.
int base64Value(char c, const char* alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == alphabet[62]) return 62;
  if (c == alphabet[63]) return 63;
  return -1;
}

std::string base64EncodeWith(std::string_view bytes, const char* alphabet) {
  std::string out;
  // Exact output size: every started group of 3 bytes becomes 4 characters, so 4 bytes give 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // A tail of 1 byte gives 2 characters and "==", and a tail of 2 bytes gives 3 characters and
  // "="; so "ab" encodes to 4 characters ending in one "=".
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = at(i) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64DecodeWith(std::string_view text, const char* alphabet) {
  // Empty text passes this check and decodes to empty bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding is accepted only in the last quartet and only in its last two places; a "="
      // anywhere else reaches base64Value, which refuses it.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // A data character after padding ("A=B=") is malformed.
      if (pad > 0) return std::nullopt;
      v[k] = base64Value(c, alphabet);
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t word = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out += static_cast<char>(word >> 16);
    // One pad drops the last byte and two pads drop the last two, so "QQ==" yields 1 byte.
    if (pad < 2) out += static_cast<char>((word >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(word & 0xff);
  }
  return out;
}

}  // namespace

std::string md5(std::string_view data) { return digest(mdOf(DigestKind::Md5), data); }
std::string sha1(std::string_view data) { return digest(mdOf(DigestKind::Sha1), data); }
std::string sha256(std::string_view data) { return digest(mdOf(DigestKind::Sha256), data); }
std::string hmacSha1(std::string_view key, std::string_view data) {
  return hmac(mdOf(DigestKind::Sha1), key, data);
}
std::string hmacSha256(std::string_view key, std::string_view data) {
  return hmac(mdOf(DigestKind::Sha256), key, data);
}
std::string sha256Hex(std::string_view data) { return hexEncode(sha256(data)); }

std::string base64Encode(std::string_view bytes) {
  return base64EncodeWith(bytes, kBase64Alphabet);
}
std::optional<std::string> base64Decode(std::string_view text) {
  return base64DecodeWith(text, kBase64Alphabet);
}
std::string base64UrlEncode(std::string_view bytes) {
  return base64EncodeWith(bytes, kBase64UrlAlphabet);
}
std::optional<std::string> base64UrlDecode(std::string_view text) {
  return base64DecodeWith(text, kBase64UrlAlphabet);
}

Result<std::string> secureRandomBytes(size_t size) {
  std::string out(size, '\0');
  // A zero size returns the empty string without asking the generator.
  if (size > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size)) != 1) {
    return fail("random source unavailable");
  }
  return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Lengths are compared first, so timing can reveal only the length. Empty inputs return before
  // their data pointers are used.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A failed context allocation leaves ok_ false through restart, so update does nothing and finish
// returns empty.
Hasher::Hasher(DigestKind kind) : md_(mdOf(kind)), ctx_(EVP_MD_CTX_new()) { restart(); }

void Hasher::restart() { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), md_, nullptr) == 1; }

void Hasher::update(std::string_view data) { update(data.data(), data.size()); }

void Hasher::update(const void* data, size_t size) {
  // Once a step fails, ok_ stays false until finish restarts the context, so a partial digest is
  // never returned.
  if (ok_ && size > 0) ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
}

std::string Hasher::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool done = ok_ && EVP_DigestFinal_ex(ctx_.get(), out, &len) == 1;
  // Restarting before returning makes the Hasher reusable for a new digest, whether or not this
  // one succeeded.
  restart();
  if (!done) return {};
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace varnoke
