/*
 * Streams a ListBucketResult entry by entry. begin opens the root, and addContents and
 * addCommonPrefix each write one element. For V1, end writes the trailer and closes the root; for
 * V2, headerV2 writes the summary elements and endV2 closes the root. Elements that hold keys go
 * through keyElement, which percent-encodes them, keeping "/", when urlEncode_ is set. Two caches
 * last across entries: the rendered Owner block, reused while the id and name stay the same, and
 * the text of the last LastModified time.
 */
#include "s3/protocol/list_bucket_result.h"

#include <charconv>

#include <fmt/format.h>

#include "http/url.h"
#include "s3/protocol/etag.h"
#include "s3/protocol/rfc3339.h"

namespace varnoke::s3 {

void ListBucketResultWriter::begin() { w_.start("ListBucketResult", kS3Namespace); }

void ListBucketResultWriter::keyElement(std::string_view name, std::string_view text) {
  if (urlEncode_)
    w_.element(name, http::uriEncode(text, /*keepSlash=*/true));
  else
    w_.element(name, text);
}

void ListBucketResultWriter::owner(const ListOwner& owner) {
  // The block is rebuilt when the cache is empty or the owner changes, so a listing whose entries
  // all share one owner renders it once.
  if (ownerXml_.empty() || owner.id != ownerId_ || owner.displayName != ownerName_) {
    ownerId_ = owner.id;
    ownerName_ = owner.displayName;
    ownerXml_.clear();
    XmlWriter block(ownerXml_);
    block.start("Owner");
    block.element("ID", owner.id);
    block.element("DisplayName", owner.displayName);
    block.end();
  }
  // raw appends the cached text as it is; it was escaped when the separate XmlWriter built it into
  // ownerXml_.
  w_.raw(ownerXml_);
}

void ListBucketResultWriter::addContents(const ListContentsEntry& entry) {
  w_.start("Contents");
  keyElement("Key", entry.key);
  if (lastTime_ != entry.lastModified) {
    lastTimeText_ = formatRfc3339(entry.lastModified, true);
    lastTime_ = entry.lastModified;
  }
  w_.element("LastModified", lastTimeText_);
  w_.element("ETag", quoteEtag(entry.etag));
  char size[24];
  // 24 chars hold any 64-bit unsigned value (at most 20 digits); to_chars writes no terminator, so
  // the view ends at written.ptr.
  auto written = std::to_chars(size, size + sizeof size, entry.size);
  w_.element("Size", std::string_view(size, static_cast<size_t>(written.ptr - size)));
  w_.element("StorageClass", entry.storageClass);
  if (entry.owner) owner(*entry.owner);
  w_.end();
}

void ListBucketResultWriter::addCommonPrefix(const ListCommonPrefix& entry) {
  w_.start("CommonPrefixes");
  keyElement("Prefix", entry.prefix);
  if (entry.owner) owner(*entry.owner);
  w_.end();
}

void ListBucketResultWriter::end(const ListBucketTrailer& trailer) {
  if (!trailer.delimiter.empty()) keyElement("Delimiter", trailer.delimiter);
  if (urlEncode_) w_.element("EncodingType", "url");
  w_.element("IsTruncated", trailer.isTruncated ? "true" : "false");
  // Marker is written even when empty, while NextMarker is written only when set.
  keyElement("Marker", trailer.marker);
  w_.element("MaxKeys", fmt::format("{}", trailer.maxKeys));
  w_.element("Name", trailer.name);
  if (!trailer.nextMarker.empty()) keyElement("NextMarker", trailer.nextMarker);
  // The request's prefix comes back as sent: clients decode only the elements above and the
  // entries' Key and Prefix.
  w_.element("Prefix", trailer.prefix);
  w_.end();
}

void ListBucketResultWriter::headerV2(const ListV2Header& header) {
  w_.element("Name", header.name);
  keyElement("Prefix", header.prefix);
  // Continuation tokens are written as they are, never key-encoded; the V2 Prefix above, unlike
  // V1's, is key-encoded.
  if (!header.continuationToken.empty()) w_.element("ContinuationToken", header.continuationToken);
  if (!header.nextContinuationToken.empty())
    w_.element("NextContinuationToken", header.nextContinuationToken);
  w_.element("KeyCount", fmt::format("{}", header.keyCount));
  w_.element("MaxKeys", fmt::format("{}", header.maxKeys));
  if (!header.startAfter.empty()) keyElement("StartAfter", header.startAfter);
  if (!header.delimiter.empty()) keyElement("Delimiter", header.delimiter);
  if (urlEncode_) w_.element("EncodingType", "url");
  w_.element("IsTruncated", header.isTruncated ? "true" : "false");
}

void ListBucketResultWriter::endV2() { w_.end(); }

}  // namespace varnoke::s3
