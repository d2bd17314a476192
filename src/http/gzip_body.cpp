/*
 * Decides from Accept-Encoding whether gzip may be sent, compresses a whole body in one zlib call,
 * and writes it as a 200 reply. writeWholeBody ties these together and falls back to the raw body
 * when the client does not take gzip or zlib fails.
 */
#include "http/gzip_body.h"

#include <charconv>

#include <zlib.h>

namespace varnoke::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only `a` is lower-cased, so `b` must already be lower-case, as the literals passed here are.
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The q-value of one list member's parameters; 1 when there is none, 0 when it is malformed.
double qualityOf(std::string_view params) {
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view param = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    size_t eq = param.find('=');
    // Parameters other than q are skipped; the first q found decides.
    if (eq == std::string_view::npos || !equalsNoCase(trim(param.substr(0, eq)), "q")) continue;
    std::string_view value = trim(param.substr(eq + 1));
    double q = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), q);
    // Trailing text such as "0.5x" makes the member count as refused.
    if (ec != std::errc() || end != value.data() + value.size()) return 0;
    return q;
  }
  return 1;
}

}  // namespace

bool acceptsGzip(std::string_view acceptEncoding) {
  while (!acceptEncoding.empty()) {
    size_t comma = acceptEncoding.find(',');
    std::string_view member = acceptEncoding.substr(0, comma);
    acceptEncoding =
        comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    size_t semi = member.find(';');
    std::string_view name = trim(member.substr(0, semi));
    std::string_view params =
        semi == std::string_view::npos ? std::string_view() : member.substr(semi + 1);
    // Example: "deflate, gzip;q=0.5" gives true at the second member; "gzip;q=0" alone gives
    // false.
    if (equalsNoCase(name, "gzip") || equalsNoCase(name, "x-gzip") || name == "*") {
      if (qualityOf(params) > 0) return true;
    }
  }
  return false;
}

std::optional<std::string> gzipCompress(std::string_view body) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  // deflateBound sizes the buffer for the worst case, so a single deflate call with Z_FINISH can
  // end the stream.
  std::string out(deflateBound(&stream, body.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // total_out is read before deflateEnd releases the stream.
  const size_t written = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

void writeWholeBody(const Request& request, ResponseWriter& response, std::string_view body) {
  // Set even when the body goes out uncompressed, since the reply's form still depends on that
  // request header.
  response.headers().set("Vary", "Accept-Encoding");
  std::optional<std::string> packed;
  if (acceptsGzip(request.headers.get("Accept-Encoding"))) packed = gzipCompress(body);
  if (packed) {
    response.headers().set("Content-Encoding", "gzip");
    // body now views packed, which lives until the function returns.
    body = *packed;
  }
  response.headers().set("Content-Length", std::to_string(body.size()));
  response.writeHead(200);
  response.write(body);
}

}  // namespace varnoke::http
