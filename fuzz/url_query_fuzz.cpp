// Fuzzes the URL codec: percent-decoding, the query-string parser, the AWS URI encoding and
// the Location path escaping, with the round trips the request pipeline relies on.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "http/url.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Every "%" of `text` starts a complete escape.
bool escapesComplete(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
  }
  return true;
}

void checkUriEncode(std::string_view text, bool keepSlash) {
  std::string encoded = http::uriEncode(text, keepSlash);
  for (size_t i = 0; i < encoded.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (c == '%') {
      check(i + 2 < encoded.size() && isHex(encoded[i + 1]) && isHex(encoded[i + 2]));
      // Upper-case hex digits only.
      check(!(encoded[i + 1] >= 'a' && encoded[i + 1] <= 'f'));
      check(!(encoded[i + 2] >= 'a' && encoded[i + 2] <= 'f'));
      continue;
    }
    check(isUnreserved(c) || (keepSlash && c == '/'));
  }
  auto back = http::percentDecode(encoded, false);
  check(back.has_value() && *back == text);
  // With "+" read as a space the encoding still round-trips: "+" and " " are always escaped.
  auto backPlus = http::percentDecode(encoded, true);
  check(backPlus.has_value() && *backPlus == text);
}

void checkLocationEscape(std::string_view path) {
  std::string escaped = http::escapePathForLocation(path);
  for (char ch : escaped) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Nothing that could end or split a header line, nothing outside printable ASCII.
    check(c > 0x20 && c < 0x7f);
  }
  check(escapesComplete(escaped));
  check(http::escapePathForLocation(escaped) == escaped);
  auto decodedEscaped = http::percentDecode(escaped, false);
  check(decodedEscaped.has_value());
  if (auto decoded = http::percentDecode(path, false)) check(*decodedEscaped == *decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool plusIsSpace = in.ConsumeBool();
  std::string text = in.ConsumeRandomLengthString(2048);

  // Decoding never grows the text, and fails exactly when an escape is incomplete.
  auto decoded = http::percentDecode(text, plusIsSpace);
  check(decoded.has_value() == escapesComplete(text));
  if (decoded) check(decoded->size() <= text.size());

  checkUriEncode(text, false);
  checkUriEncode(text, true);
  checkLocationEscape(text);

  // Raw query: never more parameters than "&"-separated parts, names and values decoded.
  http::QueryParams raw = http::parseQuery(text);
  size_t parts = 1;
  for (char c : text) parts += c == '&';
  check(raw.size() <= parts);

  // Encoded parameters come back exactly, in order.
  std::vector<http::QueryParams::Param> params;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 6);
  std::string query;
  for (size_t i = 0; i < count; ++i) {
    std::string name = in.ConsumeRandomLengthString(32);
    std::string value = in.ConsumeRandomLengthString(64);
    if (!query.empty()) query += '&';
    query += http::uriEncode(name, false);
    query += '=';
    query += http::uriEncode(value, false);
    params.emplace_back(std::move(name), std::move(value));
  }
  http::QueryParams parsed = http::parseQuery(query);
  check(parsed.size() == params.size());
  size_t i = 0;
  for (const auto& [name, value] : parsed) {
    check(name == params[i].first && value == params[i].second);
    ++i;
  }
  return 0;
}
