/*
 * Reads S3 reply bodies with pugixml: parseXml loads the body as UTF-8, and each reader checks the
 * root element's name before reading children by local name. parseErrorDocument turns any failure
 * into nothing, while parseListObjectsV2 fails with a text naming what was wrong.
 */
#include "proxy/remote/s3_replies.h"

#include <pugixml.hpp>

#include "core/decimal_text.h"
#include "http/url.h"

namespace varnoke::proxy {
namespace {

// Documents are read without their namespace: S3 services put theirs on the root, and some
// write none at all.
std::string childText(const pugi::xml_node& node, const char* name) {
  // A missing child gives an empty node whose text reads as "", so absent fields come back empty.
  return node.child(name).text().as_string();
}

Result<pugi::xml_document> parseXml(std::string_view body) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return fail(std::string("XML syntax error: ") + parsed.description());
  return doc;
}

}  // namespace

std::optional<ErrorDocument> parseErrorDocument(std::string_view body) {
  auto doc = parseXml(body);
  if (!doc) return std::nullopt;
  pugi::xml_node root = doc->document_element();
  // Any other root, a ListBucketResult for one, is not an error.
  if (std::string_view(root.name()) != "Error") return std::nullopt;
  return ErrorDocument{childText(root, "Code"), childText(root, "Message"),
                       childText(root, "RequestId"), childText(root, "HostId")};
}

Result<ListObjectsV2Page> parseListObjectsV2(std::string_view body) {
  auto doc = parseXml(body);
  if (!doc) return std::unexpected(doc.error());
  pugi::xml_node root = doc->document_element();
  if (std::string_view(root.name()) != "ListBucketResult")
    return fail(std::string("unexpected document <") + root.name() + ">");
  // With EncodingType url each Key arrives percent-escaped and is decoded below; any other value
  // leaves keys as written.
  const bool urlEncoded = childText(root, "EncodingType") == "url";
  ListObjectsV2Page page;
  // Only the exact text "true" marks truncation; a missing element reads as false.
  page.isTruncated = childText(root, "IsTruncated") == "true";
  page.nextContinuationToken = childText(root, "NextContinuationToken");
  for (pugi::xml_node entry : root.children("Contents")) {
    if (!entry.child("Key")) return fail("a Contents entry without Key");
    RemoteObject object;
    object.key = childText(entry, "Key");
    if (urlEncoded) {
      auto decoded = http::percentDecode(object.key, true);
      if (!decoded) return fail("a url-encoded Key with a malformed escape");
      object.key = std::move(*decoded);
    }
    const std::string size = childText(entry, "Size");
    // A missing Size leaves 0; a present one must parse as a non-negative decimal, so "-1" fails
    // the whole page instead of skipping the entry.
    if (!size.empty()) {
      auto value = parseDecimalInt64(size);
      if (!value || *value < 0) return fail("a Size that is not a whole number: " + size);
      object.size = *value;
    }
    object.lastModified = childText(entry, "LastModified");
    object.etag = childText(entry, "ETag");
    page.contents.push_back(std::move(object));
  }
  return page;
}

}  // namespace varnoke::proxy
