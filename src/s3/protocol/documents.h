// The S3 reply documents other than the object listing: each function writes one root element
// (without the declaration line, which the reply writes first) into an XmlWriter, with the
// elements in the order S3 clients expect. Every root except Error carries the S3 namespace.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "s3/protocol/xml_writer.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

using TimePoint = std::chrono::system_clock::time_point;

struct S3Owner {
  std::string id;
  std::string displayName;
};

struct BucketInfo {
  std::string name;
  TimePoint creationDate;
};

// ListAllMyBucketsResult: Owner (ID, DisplayName), Buckets with one Bucket (Name,
// CreationDate rounded to the second) per bucket.
void writeListAllMyBucketsResult(XmlWriter& w, const S3Owner& owner,
                                 const std::vector<BucketInfo>& buckets);

// LocationConstraint with the location as its text.
void writeLocationConstraint(XmlWriter& w, std::string_view location);

// VersioningConfiguration with Status, left out when `status` is empty.
void writeVersioningConfiguration(XmlWriter& w, std::string_view status);

// Tagging with an empty TagSet: the tags of an object that has none.
void writeEmptyTagging(XmlWriter& w);

// InitiateMultipartUploadResult: Bucket, Key, UploadId.
void writeInitiateMultipartUploadResult(XmlWriter& w, std::string_view bucket, std::string_view key,
                                        std::string_view uploadId);

// CompleteMultipartUploadResult: Location, Bucket, Key, ETag (quoted).
void writeCompleteMultipartUploadResult(XmlWriter& w, std::string_view location,
                                        std::string_view bucket, std::string_view key,
                                        std::string_view etag);

// CopyObjectResult: LastModified, ETag as given (not quoted).
void writeCopyObjectResult(XmlWriter& w, TimePoint lastModified, std::string_view etag);

// CopyPartResult (a part copied into a multipart upload): LastModified, ETag (quoted).
void writeCopyPartResult(XmlWriter& w, TimePoint lastModified, std::string_view etag);

struct DeletedObject {
  std::string key;
  std::string versionId;  // the version id the request gave; empty when none
};

struct DeleteFailure {
  std::string key;
  S3Error error;
};

// DeleteResult: one Deleted (Key, Version left out when empty) per entry of `deleted`, then one
// Error (Key, Code, Message) per entry of `failed`. Quiet mode passes no `deleted` entries.
void writeDeleteResult(XmlWriter& w, const std::vector<DeletedObject>& deleted,
                       const std::vector<DeleteFailure>& failed);

// Error (no namespace): Code, Message, Resource (the decoded request path), RequestId (empty for
// requests that matched no route).
void writeErrorDocument(XmlWriter& w, const S3Error& error, std::string_view resource,
                        std::string_view requestId);

}  // namespace varnoke::s3
