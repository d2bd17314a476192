#include "s3/protocol/list_bucket_result.h"

#include <fmt/format.h>

#include "s3/protocol/etag.h"
#include "s3/protocol/rfc3339.h"

namespace varnoke::s3 {

std::string listingUrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

void ListBucketResultWriter::begin() { w_.start("ListBucketResult", kS3Namespace); }

void ListBucketResultWriter::keyElement(std::string_view name, std::string_view text) {
  if (urlEncode_)
    w_.element(name, listingUrlEncode(text));
  else
    w_.element(name, text);
}

void ListBucketResultWriter::owner(const S3Owner& owner) {
  w_.start("Owner");
  w_.element("ID", owner.id);
  w_.element("DisplayName", owner.displayName);
  w_.end();
}

void ListBucketResultWriter::addContents(const ListContentsEntry& entry) {
  w_.start("Contents");
  keyElement("Key", entry.key);
  w_.element("LastModified", formatRfc3339(entry.lastModified, true));
  w_.element("ETag", quoteEtag(entry.etag));
  w_.element("Size", fmt::format("{}", entry.size));
  w_.element("StorageClass", entry.storageClass);
  owner(entry.owner);
  w_.end();
}

void ListBucketResultWriter::addCommonPrefix(const ListCommonPrefix& entry) {
  w_.start("CommonPrefixes");
  keyElement("Prefix", entry.prefix);
  owner(entry.owner);
  w_.end();
}

void ListBucketResultWriter::end(const ListBucketTrailer& trailer) {
  if (!trailer.delimiter.empty()) keyElement("Delimiter", trailer.delimiter);
  if (urlEncode_) w_.element("EncodingType", "url");
  w_.element("IsTruncated", trailer.isTruncated ? "true" : "false");
  keyElement("Marker", trailer.marker);
  w_.element("MaxKeys", fmt::format("{}", trailer.maxKeys));
  w_.element("Name", trailer.name);
  if (!trailer.nextMarker.empty()) keyElement("NextMarker", trailer.nextMarker);
  keyElement("Prefix", trailer.prefix);
  w_.end();
}

}  // namespace varnoke::s3
