/*
 * Checks the gzip helpers: acceptsGzip reading an Accept-Encoding list, gzipCompress producing a
 * gzip member, and writeWholeBody choosing between a compressed and a plain response. The local
 * gunzip inflates results with zlib, so the tests compare against the original data rather than
 * fixed compressed bytes.
 */
#include "http/gzip_body.h"

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/recording_response_writer.h"

namespace varnoke::http {
namespace {

// The data of one gzip member, inflated; nothing when it is not valid gzip.
std::optional<std::string> gunzip(const std::string& packed) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect and check a gzip header and trailer.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  std::string out(size_t{1} << 20, '\0');  // the tests' bodies are far smaller
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // One Z_FINISH call fills a 1 MiB buffer. Anything short of Z_STREAM_END counts as invalid,
  // including running out of input or output space.
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

TEST(AcceptsGzip, ReadsTheListWithItsQualities) {
  // A q of zero in any spelling turns gzip off, and an unreadable q rejects it. Other parameters
  // are ignored, * and x-gzip both count, and the token must match whole, so gzipped does not.
  const std::pair<const char*, bool> kCases[] = {
      {"gzip", true},           {"gzip, deflate, br", true},
      {"deflate, GZIP", true},  {"br;q=1.0, gzip;q=0.8", true},
      {"x-gzip", true},         {"*", true},
      {" gzip ; q=0.5 ", true}, {"", false},
      {"identity", false},      {"deflate, br", false},
      {"gzip;q=0", false},      {"gzip;q=0.000", false},
      {"gzip;q=abc", false},    {"*;q=0", false},
      {"gzipped", false},       {"gzip;level=1", true},
  };
  for (auto [header, expected] : kCases) EXPECT_EQ(acceptsGzip(header), expected) << header;
}

TEST(GzipCompress, RoundTripsAndShrinksPages) {
  std::string page;
  for (int i = 0; i < 2000; ++i)
    page += "<div class=\"row\">item " + std::to_string(i) + "</div>\n";
  auto packed = gzipCompress(page);
  ASSERT_TRUE(packed);
  // 2000 near-identical rows must compress to under a quarter of their size. Empty input must
  // still give a valid member that inflates to nothing.
  EXPECT_LT(packed->size(), page.size() / 4);
  EXPECT_EQ(gunzip(*packed), page);
  auto empty = gzipCompress("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(gunzip(*empty), "");
}

TEST(WriteWholeBody, CompressesOnlyWhenAsked) {
  const std::string page(5000, 'x');
  for (const char* accept : {"gzip, deflate", ""}) {
    Request request;
    if (*accept) request.headers.set("Accept-Encoding", accept);
    testing::RecordingResponseWriter response;
    response.headers().set("Content-Type", "text/html");
    writeWholeBody(request, response, page);
    EXPECT_EQ(response.status(), 200);
    // Vary is set whether or not the body was compressed, and Content-Length counts the bytes
    // actually written.
    EXPECT_EQ(response.headers().get("Vary"), "Accept-Encoding");
    EXPECT_EQ(response.headers().get("Content-Type"), "text/html");
    EXPECT_EQ(response.headers().get("Content-Length"), std::to_string(response.body.size()));
    if (*accept) {
      EXPECT_EQ(response.headers().get("Content-Encoding"), "gzip");
      EXPECT_EQ(gunzip(response.body), page);
    } else {
      EXPECT_EQ(response.headers().get("Content-Encoding"), "");
      EXPECT_EQ(response.body, page);
    }
  }
}

}  // namespace
}  // namespace varnoke::http
