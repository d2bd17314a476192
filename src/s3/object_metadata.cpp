/*
 * Converts the headers an object keeps between three forms: request headers, one stored JSON text
 * and reply headers. metadataFromRequest keeps x-amz-meta-* and six standard headers, merges
 * repeated names, strips aws-chunked from Content-Encoding, checks every text and caps user
 * metadata. encodeMetadata writes the fields as a JSON object. decodeMetadata reads it back with
 * the same name and text checks, and setMetadataHeaders writes the fields onto a reply.
 */
#include "s3/object_metadata.h"

#include <algorithm>
#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "core/json_text.h"

namespace varnoke::s3 {
namespace {

constexpr std::string_view kUserPrefix = "x-amz-meta-";

struct StandardHeader {
  std::string_view stored;  // lower case, as kept in the row
  std::string_view reply;   // as written on replies
};

constexpr std::array<StandardHeader, 6> kStandardHeaders{{
    {"cache-control", "Cache-Control"},
    {"content-disposition", "Content-Disposition"},
    {"content-encoding", "Content-Encoding"},
    {"content-language", "Content-Language"},
    {"content-type", "Content-Type"},
    {"expires", "Expires"},
}};

const StandardHeader* standardHeader(std::string_view lowerName) {
  for (const StandardHeader& h : kStandardHeaders)
    if (h.stored == lowerName) return &h;
  return nullptr;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isUserName(std::string_view lowerName) { return lowerName.starts_with(kUserPrefix); }

// Whether a name or value may go back out as a header: no control characters but tab, and
// valid UTF-8 (the stored form is JSON text).
bool isStorable(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
      ++i;
      continue;
    }
    // A non-ASCII byte must start a whole UTF-8 sequence; a length of 0 means it is invalid,
    // otherwise the loop skips the whole sequence.
    const size_t n = utf8SequenceLength(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Content-Encoding without the aws-chunked coding of a signed streaming body.
std::string withoutAwsChunked(std::string_view value) {
  std::string out;
  // Splits on commas and trims each coding: "gzip, aws-chunked" yields "gzip", while "aws-chunked"
  // alone yields the empty text, which the caller then drops as an empty standard header.
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view coding = http::trimOws(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (coding.empty() || http::iequals(coding, "aws-chunked")) continue;
    if (!out.empty()) out += ",";
    out += coding;
  }
  return out;
}

}  // namespace

std::string_view ObjectMetadata::get(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return {};
}

S3Result<MetadataDirective> parseMetadataDirective(std::string_view header) {
  if (header.empty() || header == "COPY") return MetadataDirective::Copy;
  if (header == "REPLACE") return MetadataDirective::Replace;
  return std::unexpected(s3Error(S3Code::InvalidArgument, "Unknown metadata directive."));
}

S3Result<ObjectMetadata> metadataFromRequest(const http::Headers& headers) {
  // The std::map sorts the lower-cased names, which gives ObjectMetadata its name order, and
  // merges names that differ only in case.
  std::map<std::string, std::string> fields;
  for (const auto& [name, value] : headers) {
    std::string lower = toLower(name);
    if (!isUserName(lower) && !standardHeader(lower)) continue;
    auto [it, fresh] = fields.try_emplace(std::move(lower), value);
    // A repeat is appended after a comma: "x-amz-meta-a: 1" followed by "X-Amz-Meta-A: 2" gives
    // "1,2".
    if (!fresh) it->second += "," + value;
  }

  ObjectMetadata metadata;
  size_t userBytes = 0;
  for (auto& [name, value] : fields) {
    if (name == "content-encoding") value = withoutAwsChunked(value);
    // Only standard headers that are empty or all whitespace are dropped; user metadata keeps an
    // empty value, and kept values are not trimmed.
    if (!isUserName(name) && http::trimOws(value).empty()) continue;
    if (!isStorable(name) || !isStorable(value)) {
      return std::unexpected(s3Error(
          S3Code::InvalidArgument,
          "Header values must be valid UTF-8 without control characters: " + name));
    }
    // Counts the name without its prefix plus the value: "x-amz-meta-color: blue" adds 5 + 4 = 9.
    if (isUserName(name)) userBytes += name.size() - kUserPrefix.size() + value.size();
    metadata.fields.emplace_back(name, std::move(value));
  }
  // The size is checked after every field, so a bad character is reported before an oversize.
  if (userBytes > kMaxUserMetadataBytes) return s3Fail(S3Code::MetadataTooLarge);
  return metadata;
}

std::string encodeMetadata(const ObjectMetadata& metadata) {
  if (metadata.empty()) return {};
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : metadata.fields) object[name] = value;
  return object.dump();
}

ObjectMetadata decodeMetadata(std::string_view stored) {
  ObjectMetadata metadata;
  if (stored.empty()) return metadata;
  // Without exceptions, text that does not parse gives a discarded value, which is not an object
  // and so yields no metadata.
  nlohmann::json object = nlohmann::json::parse(stored, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return metadata;
  for (const auto& [name, value] : object.items()) {
    if (!value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    // Skips names a request could not have produced: names not in lower case, or names that are
    // neither user nor standard headers.
    if (name != toLower(name) || (!isUserName(name) && !standardHeader(name))) continue;
    if (!isStorable(name) || !isStorable(text)) continue;
    metadata.fields.emplace_back(name, text);
  }
  return metadata;
}

void setMetadataHeaders(const ObjectMetadata& metadata, http::Headers& reply) {
  for (const auto& [name, value] : metadata.fields) {
    const StandardHeader* standard = standardHeader(name);
    reply.set(standard ? standard->reply : std::string_view(name), value);
  }
}

}  // namespace varnoke::s3
