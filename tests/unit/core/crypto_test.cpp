/*
 * Checks the hash, MAC, encoding, random-byte and comparison helpers against fixed vectors.
 * Digests and HMACs return raw bytes, which are hex-encoded for comparison. Hasher is fed the same
 * data in uneven pieces and must match the one-shot digest, and it can be reused after finish. The
 * base64 tests pin a strict decoder that refuses missing padding, stray characters and the other
 * alphabet, with standard and URL-safe encodings that both keep padding.
 */
#include "core/crypto.h"

#include <string>

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(Crypto, DigestsAndMacsMatchPublishedVectors) {
  const std::string kJefeData = "what do ya want for nothing?";
  const std::string kLongKeyData = "Test Using Larger Than Block-Size Key - Hash Key First";
  struct Case {
    const char* name;
    std::string actual;
    const char* hex;
  };
  // Each actual value holds raw digest bytes, which is why the loop below hex-encodes it before
  // comparing.
  const Case kCases[] = {
      {"md5 empty", md5(""), "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5 abc", md5("abc"), "900150983cd24fb0d6963f7d28e17f72"},
      {"sha1 abc", sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256 abc", sha256("abc"),
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"hmac-sha1 rfc2202 #2", hmacSha1("Jefe", kJefeData),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"hmac-sha256 rfc4231 #2", hmacSha256("Jefe", kJefeData),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // Keys longer than the block are hashed first.
      {"hmac-sha256 rfc4231 #6", hmacSha256(std::string(131, '\xaa'), kLongKeyData),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"hmac-sha1 rfc2202 #6", hmacSha1(std::string(80, '\xaa'), kLongKeyData),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"hmac-sha256 empty key and data", hmacSha256("", ""),
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : kCases) EXPECT_EQ(hexEncode(c.actual), c.hex) << c.name;
  // sha256Hex returns lower-case hex directly, without a separate hexEncode step.
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crypto, HasherStreamsLikeOneShotAndRestartsAfterFinish) {
  std::string data(100000, 'x');
  // Bytes follow i * 31 mod 251, so the data varies and a misplaced chunk boundary would change
  // the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  Hasher hasher(DigestKind::Sha256);
  // Steps grow as 1, 3, 7, 15 and so on, wrapping by 9973, so chunks of many sizes are fed; substr
  // clips the last chunk at the end of the data.
  for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 2 % 9973 + 1)
    hasher.update(std::string_view(data).substr(pos, step));
  EXPECT_EQ(hasher.finish(), sha256(data));
  // finish leaves the hasher ready for new input, so "abc" alone gives the one-shot digest of
  // "abc".
  hasher.update("abc");
  EXPECT_EQ(hasher.finish(), sha256("abc"));

  Hasher md5Hasher(DigestKind::Md5);
  md5Hasher.update("a");
  md5Hasher.update("bc");
  EXPECT_EQ(md5Hasher.finish(), md5("abc"));
}

TEST(Crypto, Base64RoundTripsRfc4648Vectors) {
  const std::pair<const char*, const char*> kVectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  // Padding appears as == or = when one or two bytes are left over, and each vector decodes back
  // to its plain text.
  for (const auto& [plain, encoded] : kVectors) {
    EXPECT_EQ(base64Encode(plain), encoded) << plain;
    EXPECT_EQ(base64Decode(encoded), std::optional<std::string>(plain)) << encoded;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // All 256 byte values survive a round trip.
  EXPECT_EQ(base64Decode(base64Encode(all)), std::optional<std::string>(all));
}

TEST(Crypto, Base64DecodeRefusesAnythingButStrictForm) {
  // These are refused: missing or surplus padding, padding only, a newline, a space, data after
  // padding, padding inside the data, a character after padding, and any character outside the
  // alphabet, including the URL-safe - and _.
  const char* kBad[] = {"Zg",       "Zg=",  "Z===", "====",  "Zm9v\n", "Zm 9v",
                        "Zg==Zg==", "Z=g=", "Zg=A", "Zm9v!", "Zm9-",   "Zm9_"};
  for (const char* text : kBad) EXPECT_FALSE(base64Decode(text).has_value()) << text;
}

TEST(Crypto, UrlSafeBase64UsesItsOwnAlphabetWithPadding) {
  // These bytes encode to the two characters on which the alphabets differ, so the two encodings
  // differ only there.
  const std::string kBytes("\xfb\xff\xbf\x01", 4);
  EXPECT_EQ(base64Encode(kBytes), "+/+/AQ==");
  EXPECT_EQ(base64UrlEncode(kBytes), "-_-_AQ==");
  EXPECT_EQ(base64UrlDecode("-_-_AQ=="), std::optional<std::string>(kBytes));
  // The URL-safe decoder refuses standard characters, missing or short padding, padding inside the
  // data, and a newline.
  const char* kBad[] = {"+/+/AQ==", "-_-_AQ", "-_-_AQ=", "-_=_AQ==", "Zm9v\n"};
  for (const char* text : kBad) EXPECT_FALSE(base64UrlDecode(text).has_value()) << text;
}

TEST(Crypto, SecureRandomBytesHaveTheAskedLengthAndDiffer) {
  // Two 32-byte draws must differ, and a length of zero succeeds with an empty string rather than
  // an error.
  auto a = secureRandomBytes(32);
  auto b = secureRandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(secureRandomBytes(0).value(), "");
}

TEST(Crypto, HexAndConstantTimeEquality) {
  // Encoding gives lower-case hex, while decoding accepts either case. Odd length and non-hex
  // characters are refused.
  EXPECT_EQ(hexEncode(std::string("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(hexDecode("007FfF"), std::optional<std::string>(std::string("\x00\x7f\xff", 3)));
  EXPECT_FALSE(hexDecode("abc").has_value());
  EXPECT_FALSE(hexDecode("zz").has_value());

  EXPECT_TRUE(constantTimeEquals("abc123", "abc123"));
  EXPECT_FALSE(constantTimeEquals("abc123", "ABC123")) << "letter case counts";
  // Strings of different lengths compare unequal, including an empty string against a non-empty
  // one.
  EXPECT_FALSE(constantTimeEquals("abc", "abc1"));
  EXPECT_FALSE(constantTimeEquals("", "a"));
}

}  // namespace
}  // namespace varnoke
