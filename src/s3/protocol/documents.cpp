/*
 * Writes the S3 reply documents through XmlWriter's start, element and end calls. Each start is
 * matched by an end in the same function, so every function leaves the writer at the depth it
 * found it. Each document has a fixed element order, and optional elements (Status, Version) are
 * left out when their string is empty rather than written empty. ETags go through quoteEtag
 * everywhere except CopyObjectResult, which writes the tag exactly as passed.
 */
#include "s3/protocol/documents.h"

#include "s3/protocol/etag.h"
#include "s3/protocol/rfc3339.h"

namespace varnoke::s3 {

void writeListAllMyBucketsResult(XmlWriter& w, const S3Owner& owner,
                                 const std::vector<BucketInfo>& buckets) {
  w.start("ListAllMyBucketsResult", kS3Namespace);
  // Owner is closed before Buckets opens, so the two are siblings under the root.
  w.start("Owner");
  w.element("ID", owner.id);
  w.element("DisplayName", owner.displayName);
  w.end();
  w.start("Buckets");
  // With no buckets, an empty Buckets element is still written.
  for (const BucketInfo& bucket : buckets) {
    w.start("Bucket");
    w.element("Name", bucket.name);
    w.element("CreationDate", formatRfc3339(bucket.creationDate, true));
    w.end();
  }
  w.end();
  w.end();
}

void writeLocationConstraint(XmlWriter& w, std::string_view location) {
  w.start("LocationConstraint", kS3Namespace);
  w.text(location);
  w.end();
}

void writeVersioningConfiguration(XmlWriter& w, std::string_view status) {
  w.start("VersioningConfiguration", kS3Namespace);
  // An empty status yields a root with no children.
  if (!status.empty()) w.element("Status", status);
  w.end();
}

void writeEmptyTagging(XmlWriter& w) {
  w.start("Tagging", kS3Namespace);
  w.start("TagSet");
  w.end();
  w.end();
}

void writeInitiateMultipartUploadResult(XmlWriter& w, std::string_view bucket, std::string_view key,
                                        std::string_view uploadId) {
  w.start("InitiateMultipartUploadResult", kS3Namespace);
  w.element("Bucket", bucket);
  w.element("Key", key);
  w.element("UploadId", uploadId);
  w.end();
}

void writeCompleteMultipartUploadResult(XmlWriter& w, std::string_view location,
                                        std::string_view bucket, std::string_view key,
                                        std::string_view etag) {
  w.start("CompleteMultipartUploadResult", kS3Namespace);
  w.element("Location", location);
  w.element("Bucket", bucket);
  w.element("Key", key);
  w.element("ETag", quoteEtag(etag));
  w.end();
}

void writeCopyObjectResult(XmlWriter& w, TimePoint lastModified, std::string_view etag) {
  w.start("CopyObjectResult", kS3Namespace);
  // Uses formatRfc3339 with its second argument false, where bucket creation dates pass true.
  w.element("LastModified", formatRfc3339(lastModified, false));
  w.element("ETag", etag);
  w.end();
}

void writeCopyPartResult(XmlWriter& w, TimePoint lastModified, std::string_view etag) {
  w.start("CopyPartResult", kS3Namespace);
  w.element("LastModified", formatRfc3339(lastModified, false));
  w.element("ETag", quoteEtag(etag));
  w.end();
}

void writeDeleteResult(XmlWriter& w, const std::vector<DeletedObject>& deleted,
                       const std::vector<DeleteFailure>& failed) {
  w.start("DeleteResult", kS3Namespace);
  // All Deleted entries come before all Error entries, whatever the order of keys in the request.
  for (const DeletedObject& object : deleted) {
    w.start("Deleted");
    w.element("Key", object.key);
    if (!object.versionId.empty()) w.element("Version", object.versionId);
    w.end();
  }
  for (const DeleteFailure& failure : failed) {
    w.start("Error");
    w.element("Key", failure.key);
    w.element("Code", failure.error.codeName());
    w.element("Message", failure.error.message);
    w.end();
  }
  w.end();
}

void writeErrorDocument(XmlWriter& w, const S3Error& error, std::string_view resource,
                        std::string_view requestId) {
  w.start("Error");
  w.element("Code", error.codeName());
  w.element("Message", error.message);
  w.element("Resource", resource);
  w.element("RequestId", requestId);
  w.end();
}

}  // namespace varnoke::s3
