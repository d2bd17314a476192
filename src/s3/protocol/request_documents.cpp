#include "s3/protocol/request_documents.h"

#include <optional>

#include <pugixml.hpp>

#include "core/ascii.h"
#include "http/headers.h"
#include "s3/protocol/parameters.h"
#include "s3/protocol/xml_chars.h"

namespace varnoke::s3 {
namespace {

std::unexpected<S3Error> malformed() { return s3Fail(S3Code::MalformedXML); }

// The part of an element name after its namespace prefix ("s3:Key" -> "Key").
std::string_view localName(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= name.size()) return name;
  return name.substr(colon + 1);
}

// pugixml keeps unknown entities and bad character references as literal text, and a reference
// to U+0000 would cut a value short. Refuse them the way a strict XML reader does: outside CDATA
// sections, comments and processing instructions every "&" must start one of the five
// predefined entities or a reference to an XML character.
bool referencesAreValid(std::string_view text) {
  size_t i = 0;
  auto skipTo = [&](std::string_view opener, std::string_view closer) {
    if (text.substr(i, opener.size()) != opener) return false;
    size_t close = text.find(closer, i + opener.size());
    i = close == std::string_view::npos ? text.size() : close + closer.size();
    return true;
  };
  while (i < text.size()) {
    if (text[i] == '<') {
      if (skipTo("<![CDATA[", "]]>") || skipTo("<!--", "-->") || skipTo("<?", "?>")) continue;
      ++i;
      continue;
    }
    if (text[i] != '&') {
      ++i;
      continue;
    }
    // The longest valid reference is "#x" and 8 hex digits; look no further for its ";".
    size_t semicolon = text.substr(i + 1, 11).find(';');
    if (semicolon == std::string_view::npos) return false;
    std::string_view ref = text.substr(i + 1, semicolon);
    i += semicolon + 2;
    if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") continue;
    if (ref.size() < 2 || ref[0] != '#') return false;
    bool hex = ref[1] == 'x';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t value = 0;
    for (char c : digits) {
      if (!(hex ? isAsciiHexDigit(c) : isAsciiDigit(c))) return false;
      uint32_t d = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
      value = value * (hex ? 16 : 10) + d;
    }
    if (!isXmlChar(value)) return false;
  }
  return true;
}

// Whether no element of the document lies more than kMaxDocumentDepth levels deep. Walks the
// tree without recursion, so any depth pugixml managed to parse is safe to check.
bool depthWithinLimit(const pugi::xml_document& doc) {
  size_t depth = 0;
  for (pugi::xml_node node = doc.first_child(); node;) {
    if (pugi::xml_node child = node.first_child()) {
      if (++depth > kMaxDocumentDepth) return false;
      node = child;
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (depth > 0) --depth;
    }
    if (node) node = node.next_sibling();
  }
  return true;
}

// Loads `body` into `doc` and returns its root element, which must be named `rootName`.
S3Result<pugi::xml_node> loadDocument(pugi::xml_document& doc, std::string_view body,
                                      size_t maxBytes, std::string_view rootName) {
  if (body.size() > maxBytes) return malformed();
  if (!isValidXmlText(body) || !referencesAreValid(body)) return malformed();
  // parse_doctype only so that a DOCTYPE shows up and can be refused; pugixml never expands
  // entities. parse_ws_pcdata keeps values made only of spaces as they were sent.
  unsigned flags = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata;
  pugi::xml_parse_result parsed =
      doc.load_buffer(body.data(), body.size(), flags, pugi::encoding_utf8);
  if (!parsed || !depthWithinLimit(doc)) return malformed();
  // pugixml accepts a DOCTYPE only before the root element, so the top level is enough.
  for (pugi::xml_node node : doc.children())
    if (node.type() == pugi::node_doctype) return malformed();
  pugi::xml_node root = doc.document_element();
  if (!root || localName(root.name()) != rootName) return malformed();
  return root;
}

// The element's own character data (text and CDATA children, concatenated); text inside child
// elements does not count.
std::string directText(pugi::xml_node node) {
  std::string text;
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  return text;
}

// Empty text reads as false; otherwise the usual boolean spellings after trimming spaces.
std::optional<bool> parseBoolText(std::string_view raw) {
  if (raw.empty()) return false;
  std::string_view s = http::trimWhiteSpace(raw);
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return std::nullopt;
}

// Empty text reads as 0; otherwise a decimal integer after trimming spaces.
std::optional<int64_t> parseIntText(std::string_view raw) {
  if (raw.empty()) return 0;
  return parseDecimalInt64(http::trimWhiteSpace(raw));
}

}  // namespace

S3Result<DeleteRequest> parseDeleteRequest(std::string_view body, size_t maxBytes) {
  pugi::xml_document doc;
  S3Result<pugi::xml_node> root = loadDocument(doc, body, maxBytes, "Delete");
  if (!root) return std::unexpected(root.error());
  DeleteRequest request;
  for (pugi::xml_node child : root->children()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view name = localName(child.name());
    if (name == "Quiet") {
      std::optional<bool> quiet = parseBoolText(directText(child));
      if (!quiet) return malformed();
      request.quiet = *quiet;
    } else if (name == "Object") {
      if (request.objects.size() == kMaxDeleteKeys) return malformed();
      ObjectToDelete object;
      for (pugi::xml_node field : child.children()) {
        if (field.type() != pugi::node_element) continue;
        std::string_view fieldName = localName(field.name());
        if (fieldName == "Key")
          object.key = directText(field);
        else if (fieldName == "VersionId")
          object.versionId = directText(field);
      }
      request.objects.push_back(std::move(object));
    }
  }
  return request;
}

S3Result<std::vector<PartListEntry>> parseCompleteMultipartUpload(std::string_view body,
                                                                  size_t maxBytes) {
  pugi::xml_document doc;
  S3Result<pugi::xml_node> root = loadDocument(doc, body, maxBytes, "CompleteMultipartUpload");
  if (!root) return std::unexpected(root.error());
  std::vector<PartListEntry> parts;
  for (pugi::xml_node child : root->children()) {
    if (child.type() != pugi::node_element || localName(child.name()) != "Part") continue;
    if (parts.size() == kMaxCompletedParts) return malformed();
    PartListEntry part;
    for (pugi::xml_node field : child.children()) {
      if (field.type() != pugi::node_element) continue;
      std::string_view fieldName = localName(field.name());
      if (fieldName == "PartNumber") {
        std::optional<int64_t> number = parseIntText(directText(field));
        if (!number) return malformed();
        part.partNumber = *number;
      } else if (fieldName == "ETag") {
        part.etag = directText(field);
      }
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

S3Result<std::string> parseVersioningConfiguration(std::string_view body, size_t maxBytes) {
  pugi::xml_document doc;
  S3Result<pugi::xml_node> root = loadDocument(doc, body, maxBytes, "VersioningConfiguration");
  if (!root) return std::unexpected(root.error());
  std::string status;
  for (pugi::xml_node child : root->children())
    if (child.type() == pugi::node_element && localName(child.name()) == "Status")
      status = directText(child);
  if (!status.empty() && status != "Enabled" && status != "Suspended")
    return s3Fail(S3Code::IllegalVersioningConfigurationException);
  return status;
}

S3Result<size_t> parseTaggingTagCount(std::string_view body, size_t maxBytes) {
  pugi::xml_document doc;
  S3Result<pugi::xml_node> root = loadDocument(doc, body, maxBytes, "Tagging");
  if (!root) return std::unexpected(root.error());
  size_t tags = 0;
  for (pugi::xml_node set : root->children()) {
    if (set.type() != pugi::node_element || localName(set.name()) != "TagSet") continue;
    for (pugi::xml_node tag : set.children())
      if (tag.type() == pugi::node_element && localName(tag.name()) == "Tag") ++tags;
  }
  return tags;
}

}  // namespace varnoke::s3
