// The object listing document, ListBucketResult, in its version 1 and version 2 forms, written
// as it is produced: entries go out through the XmlWriter's sink one by one. Optionally
// URL-encodes the key-like texts for clients that ask with encoding-type=url.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "s3/protocol/documents.h"
#include "s3/protocol/xml_writer.h"

namespace varnoke::s3 {

// One entry as the writer needs it; the views only need to live for the call that takes it
// (a listing writes one per key, so nothing is copied for it).
struct ListOwner {
  std::string_view id;
  std::string_view displayName;
};

struct ListContentsEntry {
  std::string_view key;
  TimePoint lastModified;
  std::string_view etag;  // as stored; written quoted
  int64_t size = 0;
  std::string_view storageClass;
  std::optional<ListOwner> owner;  // none: no Owner element
};

struct ListCommonPrefix {
  std::string_view prefix;
  std::optional<ListOwner> owner;  // none: no Owner element
};

// The elements after the entries; `name`, `prefix`, `marker`, `delimiter` and `maxKeys` echo the
// request (`maxKeys` after its default is applied).
struct ListBucketTrailer {
  std::string name;
  std::string prefix;
  std::string marker;
  std::string delimiter;
  std::string nextMarker;
  int64_t maxKeys = 0;
  bool isTruncated = false;
};

// The elements of a version 2 listing that come before its entries. `name`, `prefix`,
// `continuationToken`, `startAfter`, `delimiter` and `maxKeys` echo the request; `keyCount` is
// the number of contents and common prefixes of the page.
struct ListV2Header {
  std::string_view name;
  std::string_view prefix;
  std::string_view continuationToken;      // left out when empty
  std::string_view nextContinuationToken;  // left out when empty
  int64_t keyCount = 0;
  int64_t maxKeys = 0;
  std::string_view startAfter;  // left out when empty
  std::string_view delimiter;   // left out when empty
  bool isTruncated = false;
};

// Version 1: begin(), then addContents() for each entry, then addCommonPrefix() for each common
// prefix, then end(). Version 2: begin(), headerV2(), the entries, endV2(). With `urlEncode` (the
// request gave encoding-type=url) the entries' Key and Prefix, and Delimiter, Marker and NextMarker
// are written URL-encoded (http::uriEncode keeping "/") and EncodingType "url" is added; the
// top-level Prefix stays as sent, since clients do not decode it.
class ListBucketResultWriter {
 public:
  ListBucketResultWriter(XmlWriter& writer, bool urlEncode) : w_(writer), urlEncode_(urlEncode) {}

  void begin();
  // Contents: Key, LastModified (rounded to the second), ETag (quoted), Size, StorageClass,
  // Owner (ID, DisplayName).
  void addContents(const ListContentsEntry& entry);
  // CommonPrefixes: Prefix, Owner (ID, DisplayName).
  void addCommonPrefix(const ListCommonPrefix& entry);
  // Delimiter (left out when empty), EncodingType (only when URL-encoding), IsTruncated,
  // Marker, MaxKeys, Name, NextMarker (left out when empty), Prefix; then closes the root.
  void end(const ListBucketTrailer& trailer);
  // Name, Prefix, ContinuationToken, NextContinuationToken, KeyCount, MaxKeys, StartAfter,
  // Delimiter, EncodingType, IsTruncated, as AWS writes them. With `urlEncode` the Prefix,
  // StartAfter and Delimiter are URL-encoded too (version 2 clients decode all three).
  void headerV2(const ListV2Header& header);
  void endV2();

 private:
  void keyElement(std::string_view name, std::string_view text);
  void owner(const ListOwner& owner);

  XmlWriter& w_;
  bool urlEncode_;
  // Every entry of a listing has the same owner and mostly few distinct times: their XML is
  // made once and reused while they stay the same.
  std::string ownerId_, ownerName_, ownerXml_;
  std::optional<TimePoint> lastTime_;
  std::string lastTimeText_;
};

}  // namespace varnoke::s3
