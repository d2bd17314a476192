// The object listing document, ListBucketResult, written as it is produced: entries go out
// through the XmlWriter's sink one by one, so a listing of any length never sits whole in
// memory. Optionally URL-encodes the key-like texts for clients that ask with encoding-type=url.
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
  ListOwner owner;
};

struct ListCommonPrefix {
  std::string_view prefix;
  ListOwner owner;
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

// Usage: begin(), then addContents() for each entry, then addCommonPrefix() for each common
// prefix, then end(). With `urlEncode` (the request gave encoding-type=url) the entries' Key
// and Prefix, and Delimiter, Marker and NextMarker are written URL-encoded (http::uriEncode
// keeping "/") and EncodingType "url" is added; the top-level Prefix stays as sent, since
// clients do not decode it.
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
