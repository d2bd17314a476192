#include "s3/auth/chunked_payload.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aws_chunked_encoder.h"
#include "s3/auth/sigv4_verifier.h"

namespace varnoke::s3::auth {
namespace {

using testing::drain;
using testing::encodeSignedChunks;
using testing::encodeUnsignedTrailer;
using testing::FailingReader;
using testing::TrickleReader;

constexpr const char* kSeed = "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9";
constexpr const char* kSig1 = "ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648";
constexpr const char* kSig2 = "0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497";
constexpr const char* kSig3 = "b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9";

ChunkSigningKey publishedKey() {
  return ChunkSigningKey{
      aws::signingKey("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "20130524", "us-east-1"),
      "20130524T000000Z", "20130524/us-east-1/s3/aws4_request", kSeed};
}

// The published example body: 65,536 and 1,024 bytes of "a", then the final chunk.
std::string publishedBody() {
  return std::string("10000;chunk-signature=") + kSig1 + "\r\n" + std::string(65536, 'a') +
         "\r\n400;chunk-signature=" + kSig2 + "\r\n" + std::string(1024, 'a') +
         "\r\n0;chunk-signature=" + kSig3 + "\r\n\r\n";
}

struct Decoded {
  Result<std::string> data;
  std::unique_ptr<AwsChunkedReader> reader;
};

Decoded decode(std::string body, PayloadEncoding encoding,
               std::optional<ChunkSigningKey> key = publishedKey(), bool trickle = false) {
  std::unique_ptr<http::BodyReader> inner;
  if (trickle) {
    inner = std::make_unique<TrickleReader>(std::move(body));
  } else {
    inner = std::make_unique<http::StringBodyReader>(std::move(body));
  }
  auto reader = std::make_unique<AwsChunkedReader>(std::move(inner), encoding, std::move(key));
  auto data = drain(*reader);
  return Decoded{std::move(data), std::move(reader)};
}

TEST(ChunkedPayload, PublishedChunkSignaturesAndBody) {
  ChunkSigningKey key = publishedKey();
  EXPECT_EQ(chunkSignature(key, kSeed, sha256Hex(std::string(65536, 'a'))), kSig1);
  EXPECT_EQ(chunkSignature(key, kSig1, sha256Hex(std::string(1024, 'a'))), kSig2);
  EXPECT_EQ(chunkSignature(key, kSig2, sha256Hex("")), kSig3);

  std::string body = publishedBody();
  ASSERT_EQ(body.size(), 66824u);
  for (bool trickle : {false, true}) {
    auto decoded = decode(body, PayloadEncoding::SignedChunks, key, trickle);
    ASSERT_TRUE(decoded.data.has_value()) << decoded.data.error().message;
    EXPECT_EQ(*decoded.data, std::string(66560, 'a'));
    EXPECT_TRUE(decoded.reader->atEnd());
    EXPECT_EQ(decoded.reader->decodedSize(), 66560u);
    EXPECT_TRUE(decoded.reader->trailers().empty());
  }
}

TEST(ChunkedPayload, SignedChunkFailuresAreInvalidChunk) {
  const std::string good = publishedBody();
  const size_t firstData = good.find("\r\n") + 2;
  auto replaced = [&](size_t pos, size_t len, const std::string& with) {
    return std::string(good).replace(pos, len, with);
  };
  std::string upperSig = kSig1;
  for (char& c : upperSig) c = static_cast<char>(toupper(c));
  struct Case {
    const char* name;
    std::string body;
    const char* messagePart;
  };
  const Case kCases[] = {
      {"tampered data", replaced(firstData + 100, 1, "b"), "chunk signature does not match"},
      {"upper-case signature", replaced(22, 64, upperSig), "chunk signature does not match"},
      {"truncated chunk", good.substr(0, firstData + 1000), "body ends inside a chunk"},
      {"missing CR after data", replaced(firstData + 65536, 1, ""), "missing CRLF"},
      {"oversized size", replaced(0, 5, "100000000"), "larger than 32 bits"},
      {"size not hex", replaced(0, 5, "zz"), "hexadecimal size"},
      {"no chunk-signature", replaced(5, 1, ","), "without chunk-signature"},
      {"empty signature", replaced(22, 64, ""), "without chunk-signature"},
      {"line too long", std::string(5000, '0') + good, "longer than 4096"},
      {"final chunk tampered", replaced(good.size() - 5, 1, "0"), "chunk signature does not match"},
      {"chunks swapped",
       std::string("400;chunk-signature=") + kSig2 + "\r\n" + std::string(1024, 'a') + "\r\n",
       "chunk signature does not match"},
  };
  for (const Case& c : kCases) {
    for (bool trickle : {false, true}) {
      auto decoded = decode(c.body, PayloadEncoding::SignedChunks, publishedKey(), trickle);
      ASSERT_FALSE(decoded.data.has_value()) << c.name;
      EXPECT_TRUE(isInvalidChunk(decoded.data.error())) << c.name;
      EXPECT_NE(decoded.data.error().message.find(c.messagePart), std::string::npos)
          << c.name << ": " << decoded.data.error().message;
      // The failure sticks.
      char buf[16];
      EXPECT_FALSE(decoded.reader->read(buf, sizeof buf).has_value()) << c.name;
    }
  }
}

TEST(ChunkedPayload, SignedChunksEndOnlyWithTheFinalChunk) {
  const std::string good = publishedBody();
  const size_t secondLine = good.find("400;");
  const size_t finalLine = good.find("0;chunk-signature");
  struct Case {
    const char* name;
    std::string body;
    const char* messagePart;  // nullptr: decodes to all 66,560 bytes
  };
  const Case kCases[] = {
      {"complete", good, nullptr},
      {"data after the final chunk is not read", good + "garbage", nullptr},
      {"empty body", "", "before the final chunk"},
      {"after the first chunk", good.substr(0, secondLine), "before the final chunk"},
      {"inside the second chunk line", good.substr(0, secondLine + 10), "before the final chunk"},
      {"after the last data chunk", good.substr(0, finalLine), "before the final chunk"},
      {"inside the final chunk line", good.substr(0, finalLine + 20), "before the final chunk"},
      {"final chunk without its CRLF", good.substr(0, good.size() - 2), "missing CRLF"},
  };
  for (const Case& c : kCases) {
    for (bool trickle : {false, true}) {
      auto decoded = decode(c.body, PayloadEncoding::SignedChunks, publishedKey(), trickle);
      if (!c.messagePart) {
        ASSERT_TRUE(decoded.data.has_value()) << c.name << ": " << decoded.data.error().message;
        EXPECT_EQ(decoded.data->size(), 66560u) << c.name;
        EXPECT_TRUE(decoded.reader->atEnd()) << c.name;
        continue;
      }
      ASSERT_FALSE(decoded.data.has_value()) << c.name;
      EXPECT_TRUE(isInvalidChunk(decoded.data.error())) << c.name;
      EXPECT_NE(decoded.data.error().message.find(c.messagePart), std::string::npos)
          << c.name << ": " << decoded.data.error().message;
      EXPECT_FALSE(decoded.reader->atEnd()) << c.name;
    }
  }
}

// Every form refuses a body cut off at any chunk boundary before its final chunk.
TEST(ChunkedPayload, EveryFormRefusesABodyCutAtAChunkBoundary) {
  const ChunkSigningKey key = publishedKey();
  const std::vector<std::string> chunks{"hello", std::string(5000, 'z'), "tail"};
  const testing::Trailers trailers{{"x-amz-checksum-crc32", "AAAAAA=="}};
  struct Form {
    const char* name;
    PayloadEncoding encoding;
    std::string body;
    std::optional<ChunkSigningKey> key;
  };
  const Form kForms[] = {
      {"signed chunks", PayloadEncoding::SignedChunks, encodeSignedChunks(key, chunks), key},
      {"signed trailer", PayloadEncoding::SignedTrailer, encodeSignedChunks(key, chunks, &trailers),
       key},
      {"unsigned trailer", PayloadEncoding::UnsignedTrailer,
       encodeUnsignedTrailer(chunks, trailers), std::nullopt},
  };
  for (const Form& f : kForms) {
    ASSERT_TRUE(decode(f.body, f.encoding, f.key).data.has_value()) << f.name;
    // The cut falls right after each chunk's data and its CRLF.
    size_t at = 0;
    for (const std::string& chunk : chunks) {
      at = f.body.find(chunk + "\r\n", at);
      ASSERT_NE(at, std::string::npos) << f.name;
      at += chunk.size() + 2;
      auto decoded = decode(f.body.substr(0, at), f.encoding, f.key);
      ASSERT_FALSE(decoded.data.has_value()) << f.name << " cut at " << at;
      EXPECT_TRUE(isInvalidChunk(decoded.data.error())) << f.name << " cut at " << at;
    }
  }
}

TEST(ChunkedPayload, ReadFailuresAndMissingSignatureAreInvalidChunk) {
  const std::string good = publishedBody();
  AwsChunkedReader reader(std::make_unique<FailingReader>(good.substr(0, 30000)),
                          PayloadEncoding::SignedChunks, publishedKey());
  auto data = drain(reader);
  ASSERT_FALSE(data.has_value());
  EXPECT_TRUE(isInvalidChunk(data.error()));
  EXPECT_NE(data.error().message.find("connection reset"), std::string::npos);

  auto unsignedRequest = decode(good, PayloadEncoding::SignedChunks, std::nullopt);
  ASSERT_FALSE(unsignedRequest.data.has_value());
  EXPECT_TRUE(isInvalidChunk(unsignedRequest.data.error()));

  auto plain = decode(good, PayloadEncoding::Plain, std::nullopt);
  ASSERT_TRUE(plain.data.has_value());
  EXPECT_EQ(*plain.data, good);
}

TEST(ChunkedPayload, UnsignedTrailerForm) {
  const testing::Trailers trailers{{"x-amz-checksum-crc32", "AAAAAA=="}};
  const std::string good =
      encodeUnsignedTrailer({"hello ", std::string(70000, 'w'), "!"}, trailers);
  const std::string expected = "hello " + std::string(70000, 'w') + "!";
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  const Case kCases[] = {
      {"plain", good, true},
      {"chunk extensions",
       "6;ext=1\r\nhello \r\n11170 ; a=b\r\n" + std::string(70000, 'w') +
           "\r\n1\r\n!\r\n0;last\r\nx-amz-checksum-crc32:AAAAAA==\r\n\r\n",
       true},
      {"no final blank line", good.substr(0, good.size() - 2), true},
      {"ends before the final chunk", good.substr(0, good.find("0\r\nx-amz")), false},
      {"ends inside a trailer line", good.substr(0, good.size() - 6), false},
      {"missing CRLF after data", "6\r\nhello X\r\n0\r\n\r\n", false},
      {"junk after the size", "6 x\r\nhello \r\n0\r\n\r\n", false},
      {"trailer without colon", "0\r\nx-amz-checksum-crc32\r\n\r\n", false},
  };
  for (const Case& c : kCases) {
    for (bool trickle : {false, true}) {
      auto decoded = decode(c.body, PayloadEncoding::UnsignedTrailer, std::nullopt, trickle);
      ASSERT_EQ(decoded.data.has_value(), c.ok)
          << c.name << ": " << (decoded.data ? "" : decoded.data.error().message);
      if (!c.ok) {
        EXPECT_TRUE(isInvalidChunk(decoded.data.error())) << c.name;
        continue;
      }
      EXPECT_EQ(*decoded.data, expected) << c.name;
      const std::string* value = decoded.reader->trailer("X-Amz-Checksum-CRC32");
      ASSERT_NE(value, nullptr) << c.name;
      EXPECT_EQ(*value, "AAAAAA==") << c.name;
    }
  }

  std::string many = "0\r\n";
  for (int i = 0; i < 40; ++i) many += "x-amz-meta-" + std::to_string(i) + ":v\r\n";
  auto tooMany = decode(many + "\r\n", PayloadEncoding::UnsignedTrailer, std::nullopt);
  ASSERT_FALSE(tooMany.data.has_value());
  EXPECT_TRUE(isInvalidChunk(tooMany.data.error()));
}

TEST(ChunkedPayload, SignedTrailerForm) {
  const ChunkSigningKey key = publishedKey();
  const testing::Trailers trailers{{"x-amz-checksum-crc32c", "yZRlqg=="}};
  const std::string good = encodeSignedChunks(key, {"abc", std::string(5000, 'z')}, &trailers);
  const size_t trailerAt = good.find("x-amz-checksum-crc32c:");
  const size_t signatureAt = good.find("x-amz-trailer-signature:");
  struct Case {
    const char* name;
    std::string body;
    const char* messagePart;  // nullptr: decodes
  };
  const Case kCases[] = {
      {"good", good, nullptr},
      {"tampered trailer value", std::string(good).replace(trailerAt + 22, 1, "Z"),
       "trailer signature does not match"},
      {"no trailer signature", good.substr(0, signatureAt) + "\r\n", "missing trailer signature"},
      {"trailer after signature", good.substr(0, good.size() - 2) + "x-amz-meta-a:b\r\n\r\n",
       "after the trailer signature"},
      {"tampered chunk", std::string(good).replace(good.find("\r\nabc") + 2, 1, "A"),
       "chunk signature does not match"},
      {"ends before the final chunk", good.substr(0, good.find("0;chunk-signature")),
       "before the final chunk"},
  };
  for (const Case& c : kCases) {
    for (bool trickle : {false, true}) {
      auto decoded = decode(c.body, PayloadEncoding::SignedTrailer, key, trickle);
      if (!c.messagePart) {
        ASSERT_TRUE(decoded.data.has_value()) << c.name << ": " << decoded.data.error().message;
        EXPECT_EQ(*decoded.data, "abc" + std::string(5000, 'z'));
        EXPECT_EQ(decoded.reader->trailers(), trailers);
        continue;
      }
      ASSERT_FALSE(decoded.data.has_value()) << c.name;
      EXPECT_TRUE(isInvalidChunk(decoded.data.error())) << c.name;
      EXPECT_NE(decoded.data.error().message.find(c.messagePart), std::string::npos)
          << c.name << ": " << decoded.data.error().message;
    }
  }
}

TEST(ChunkedPayload, EncodingFollowsTheContentSha256HeaderExactly) {
  const std::pair<const char*, PayloadEncoding> kCases[] = {
      {"STREAMING-AWS4-HMAC-SHA256-PAYLOAD", PayloadEncoding::SignedChunks},
      {"STREAMING-UNSIGNED-PAYLOAD-TRAILER", PayloadEncoding::UnsignedTrailer},
      {"STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER", PayloadEncoding::SignedTrailer},
      {"streaming-aws4-hmac-sha256-payload", PayloadEncoding::Plain},
      {"STREAMING-AWS4-ECDSA-P256-SHA256-PAYLOAD", PayloadEncoding::Plain},
      {"UNSIGNED-PAYLOAD", PayloadEncoding::Plain},
      {"", PayloadEncoding::Plain},
  };
  for (const auto& [header, encoding] : kCases)
    EXPECT_EQ(payloadEncodingOf(header), encoding) << header;
}

}  // namespace
}  // namespace varnoke::s3::auth
