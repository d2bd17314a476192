/*
 * Checks the XML body parsers for multi-object delete, complete multipart upload, bucket
 * versioning and object tagging. Each parser takes the body and a byte limit and returns an
 * S3Result. The tests cover the shapes each parser accepts, with namespaces, prefixes, entities
 * and CDATA, and unknown elements skipped. They also cover documents refused as MalformedXML, such
 * as DTDs, bad references, invalid UTF-8, a wrong root or an oversized body. Finally they check
 * the bounds on nesting depth, key count and part count that keep parsing work limited.
 */
#include "s3/protocol/request_documents.h"

#include <string>

#include <gtest/gtest.h>

namespace varnoke::s3 {
namespace {

// 1 MiB body limit used by the ordinary cases. The depth and part-count cases pass larger limits.
constexpr size_t kLimit = 1 << 20;

// Appends count copies of piece after a single reserve, so large bodies are built without repeated
// reallocation.
std::string repeated(std::string_view piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A Delete root holding `objects` entries, each keyed k and 29 bytes long.
std::string deleteOf(size_t objects) {
  return "<Delete>" + repeated("<Object><Key>k</Key></Object>", objects) + "</Delete>";
}

// Quiet text is trimmed, so ' true ' reads as true, while Key text keeps its spaces. Predefined
// entities, numeric references and CDATA are decoded into the key. Unknown children such as Extra
// are skipped, and an Object without Key yields an empty key. The Object nested under Unknown is
// not counted, so six Object tags give five objects.
TEST(ParseDeleteRequest, ReadsQuietAndObjects) {
  S3Result<DeleteRequest> got = parseDeleteRequest(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
      "  <Quiet> true </Quiet>\n"
      "  <Object><Key>a.jpg</Key></Object>\n"
      "  <Object><Key>dir/b &amp; c&#x20;&lt;1&gt;</Key><VersionId>3</VersionId><Extra/></Object>\n"
      "  <Object><Key>  </Key></Object>\n"
      "  <Object><Key><![CDATA[<raw>]]>x</Key></Object>\n"
      "  <Object></Object>\n"
      "  <Unknown><Object><Key>nested</Key></Object></Unknown>\n"
      "</Delete>",
      kLimit);
  // got.error() is evaluated only when the assertion fails, which is exactly when got holds an
  // error.
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_TRUE(got->quiet);
  ASSERT_EQ(got->objects.size(), 5u);
  EXPECT_EQ(got->objects[0].key, "a.jpg");
  EXPECT_EQ(got->objects[0].versionId, "");
  EXPECT_EQ(got->objects[1].key, "dir/b & c <1>");
  EXPECT_EQ(got->objects[1].versionId, "3");
  EXPECT_EQ(got->objects[2].key, "  ");
  EXPECT_EQ(got->objects[3].key, "<raw>x");
  EXPECT_EQ(got->objects[4].key, "");
}

// Elements match by local name, so the s3: prefix changes nothing. Quiet accepts the loop's
// spellings, including empty text, but the blank ' ' is refused in the malformed cases.
TEST(ParseDeleteRequest, AcceptsNamespacePrefixesAndQuietSpellings) {
  S3Result<DeleteRequest> got = parseDeleteRequest(
      "<s3:Delete xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\"><s3:Quiet>False</s3:Quiet>"
      "<s3:Object><s3:Key>a</s3:Key><s3:VersionId>v</s3:VersionId></s3:Object></s3:Delete>",
      kLimit);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->quiet);
  ASSERT_EQ(got->objects.size(), 1u);
  EXPECT_EQ(got->objects[0].key, "a");
  EXPECT_EQ(got->objects[0].versionId, "v");

  for (const char* quiet : {"", "1", "t", "TRUE", "True", "0", "f", "F", "FALSE"}) {
    std::string doc = std::string("<Delete><Quiet>") + quiet + "</Quiet></Delete>";
    EXPECT_TRUE(parseDeleteRequest(doc, kLimit).has_value()) << quiet;
  }
}

// Every refusal must be MalformedXML. Any DTD is refused, even one that defines nothing. So are
// unknown named entities, a bare ampersand, and references to NUL, control characters, surrogates
// or code points past U+10FFFF. Raw NUL bytes and invalid UTF-8 such as C3 followed by 28 are
// refused as well. A body one MiB of padding over its Delete is refused by size.
TEST(RequestDocuments, RefuseMalformedDocuments) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"only spaces", "   "},
      {"not XML", "hello"},
      {"unclosed", "<Delete><Object><Key>a</Key></Object>"},
      {"mismatched tags", "<Delete></Object>"},
      {"wrong root", "<Remove><Object><Key>a</Key></Object></Remove>"},
      {"root only in a namespace prefix", "<Delete:x/>"},
      {"doctype", "<!DOCTYPE Delete><Delete/>"},
      {"entity definitions",
       "<!DOCTYPE d [<!ENTITY e \"x\">]><Delete><Object><Key>&e;</Key>"
       "</Object></Delete>"},
      {"external entity", "<!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><Delete/>"},
      {"unknown entity", "<Delete><Object><Key>&nbsp;</Key></Object></Delete>"},
      {"bare ampersand", "<Delete><Object><Key>a & b</Key></Object></Delete>"},
      {"reference to U+0000", "<Delete><Object><Key>a&#0;b</Key></Object></Delete>"},
      {"reference to a control character", "<Delete><Object><Key>&#x1;</Key></Object></Delete>"},
      {"reference to a surrogate", "<Delete><Object><Key>&#xD800;</Key></Object></Delete>"},
      {"reference beyond Unicode", "<Delete><Object><Key>&#x110000;</Key></Object></Delete>"},
      {"raw NUL", std::string("<Delete><Object><Key>a") + '\0' + "</Key></Object></Delete>"},
      {"invalid UTF-8", "<Delete><Object><Key>\xC3\x28</Key></Object></Delete>"},
      {"bad boolean", "<Delete><Quiet>yes</Quiet></Delete>"},
      {"blank boolean", "<Delete><Quiet> </Quiet></Delete>"},
      {"too many keys", deleteOf(kMaxDeleteKeys + 1)},
      {"over the size limit", deleteOf(1) + std::string(kLimit, ' ')},
  };
  for (const Case& c : kCases) {
    S3Result<DeleteRequest> got = parseDeleteRequest(c.body, kLimit);
    EXPECT_FALSE(got.has_value()) << c.name;
    // When a case wrongly succeeds there is no error to read, so the code check is skipped after
    // the failure is recorded.
    if (got) continue;
    EXPECT_EQ(got.error().code, S3Code::MalformedXML) << c.name;
  }
}

TEST(RequestDocuments, BoundTheWork) {
  // The key bound is inclusive: exactly kMaxDeleteKeys objects parse, while kMaxDeleteKeys + 1 is
  // refused in the malformed cases.
  EXPECT_TRUE(parseDeleteRequest(deleteOf(kMaxDeleteKeys), kLimit).has_value());

  // 100000 levels of nesting: parsed and freed without recursion, then refused wherever the
  // nesting sits, in every document.
  std::string deep = repeated("<a>", 100000) + repeated("</a>", 100000);
  const struct {
    const char* name;
    std::string body;
  } deepCases[] = {
      {"unknown root", deep},
      {"inside Delete", "<Delete>" + deep + "<Object><Key>k</Key></Object></Delete>"},
      {"inside Key", "<Delete><Object><Key>" + deep + "</Key></Object></Delete>"},
  };
  for (const auto& c : deepCases) {
    S3Result<DeleteRequest> got = parseDeleteRequest(c.body, 1 << 21);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().code, S3Code::MalformedXML) << c.name;
  }
  // The multipart and versioning parsers refuse the same deep body.
  std::string deepParts = "<CompleteMultipartUpload>" + deep + "</CompleteMultipartUpload>";
  EXPECT_FALSE(parseCompleteMultipartUpload(deepParts, 1 << 21).has_value());
  std::string deepStatus = "<VersioningConfiguration>" + deep + "</VersioningConfiguration>";
  EXPECT_FALSE(parseVersioningConfiguration(deepStatus, 1 << 21).has_value());
  // Unknown elements up to the depth limit are still ignored.
  const size_t allowed = kMaxDocumentDepth - 3;  // Delete, Object, Key and its text sit below
  std::string nestedKey = "<Delete><Object><Key>" + repeated("<a>", allowed) + "k" +
                          repeated("</a>", allowed) + "</Key></Object></Delete>";
  // With `allowed` wrappers the innermost text sits exactly at kMaxDocumentDepth. The Object is
  // still counted, because the unknown wrappers inside Key are accepted.
  S3Result<DeleteRequest> atLimit = parseDeleteRequest(nestedKey, kLimit);
  ASSERT_TRUE(atLimit.has_value());
  EXPECT_EQ(atLimit->objects.size(), 1u);
  // One more wrapper crosses the depth bound, and the whole document fails rather than just that
  // key.
  std::string overLimit = "<Delete><Object><Key>" + repeated("<a>", allowed + 1) + "k" +
                          repeated("</a>", allowed + 1) + "</Key></Object></Delete>";
  EXPECT_FALSE(parseDeleteRequest(overLimit, kLimit).has_value());

  // One Part more than kMaxCompletedParts, each with a valid PartNumber, so only the count can
  // cause the MalformedXML refusal.
  std::string manyParts =
      "<CompleteMultipartUpload>" +
      repeated("<Part><PartNumber>1</PartNumber></Part>", kMaxCompletedParts + 1) +
      "</CompleteMultipartUpload>";
  S3Result<std::vector<PartListEntry>> parts = parseCompleteMultipartUpload(manyParts, 1 << 23);
  ASSERT_FALSE(parts.has_value());
  EXPECT_EQ(parts.error().code, S3Code::MalformedXML);
}

// Parts keep document order rather than being sorted by number. PartNumber text is trimmed, so ' 1
// ' is 1. ETag keeps its quotes once &quot; is decoded. An empty or missing PartNumber yields 0,
// and a PartNumber under an unknown element is skipped.
TEST(ParseCompleteMultipartUpload, ReadsPartsInOrder) {
  S3Result<std::vector<PartListEntry>> got = parseCompleteMultipartUpload(
      "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Part><PartNumber>3</PartNumber><ETag>\"part-3\"</ETag></Part>"
      "<Part><ETag>&quot;part-1&quot;</ETag><PartNumber> 1 </PartNumber></Part>"
      "<Part><PartNumber></PartNumber></Part>"
      "<Part/>"
      "<Other><PartNumber>9</PartNumber></Other>"
      "</CompleteMultipartUpload>",
      kLimit);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].partNumber, 3);
  EXPECT_EQ((*got)[0].etag, "\"part-3\"");
  EXPECT_EQ((*got)[1].partNumber, 1);
  EXPECT_EQ((*got)[1].etag, "\"part-1\"");
  EXPECT_EQ((*got)[2].partNumber, 0);
  EXPECT_EQ((*got)[3].partNumber, 0);

  // An empty root yields an empty list, not an error.
  S3Result<std::vector<PartListEntry>> empty =
      parseCompleteMultipartUpload("<CompleteMultipartUpload/>", kLimit);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // Letters, fractions, hex, overflow and a lone space all make the whole document MalformedXML.
  // Note that an empty PartNumber gives 0, but a blank one is refused.
  for (const char* bad : {"x", "1.5", "0x1", "99999999999999999999", " "}) {
    std::string doc = std::string("<CompleteMultipartUpload><Part><PartNumber>") + bad +
                      "</PartNumber></Part></CompleteMultipartUpload>";
    S3Result<std::vector<PartListEntry>> r = parseCompleteMultipartUpload(doc, kLimit);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().code, S3Code::MalformedXML) << bad;
  }
  // A valid document with the wrong root is refused.
  EXPECT_FALSE(parseCompleteMultipartUpload("<Delete/>", kLimit).has_value());
}

// Status must be exactly Enabled or Suspended, untrimmed, unlike Quiet and PartNumber. Any other
// value is IllegalVersioningConfigurationException, while a wrong root or non-XML body stays
// MalformedXML. A missing Status returns an empty string, and other children such as MfaDelete are
// ignored.
TEST(ParseVersioningConfiguration, ChecksStatus) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    const char* status;  // or the expected error code's name
  };
  const Case kCases[] = {
      {"enabled",
       "<VersioningConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
       "<Status>Enabled</Status></VersioningConfiguration>",
       true, "Enabled"},
      {"suspended",
       "<VersioningConfiguration><Status>Suspended</Status><MfaDelete>Disabled"
       "</MfaDelete></VersioningConfiguration>",
       true, "Suspended"},
      {"no status", "<VersioningConfiguration/>", true, ""},
      {"other status", "<VersioningConfiguration><Status>On</Status></VersioningConfiguration>",
       false, "IllegalVersioningConfigurationException"},
      {"status with spaces",
       "<VersioningConfiguration><Status> Enabled</Status></VersioningConfiguration>", false,
       "IllegalVersioningConfigurationException"},
      {"wrong root", "<Versioning><Status>Enabled</Status></Versioning>", false, "MalformedXML"},
      {"not XML", "Enabled", false, "MalformedXML"},
  };
  for (const Case& c : kCases) {
    S3Result<std::string> got = parseVersioningConfiguration(c.body, kLimit);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    // One column holds either the status or the textual error code from codeName.
    if (c.ok)
      EXPECT_EQ(*got, c.status) << c.name;
    else
      EXPECT_EQ(got.error().codeName(), c.status) << c.name;
  }
}

// Only Tag elements directly inside TagSet count; a Tag directly under Tagging is ignored. A
// missing or self-closing TagSet gives 0, and a wrong root or an unclosed document is
// MalformedXML.
TEST(ParseTaggingTagCount, CountsTagsOfTheTagSet) {
  struct Case {
    const char* name;
    const char* body;
    int tags;  // -1: MalformedXML
  };
  const Case kCases[] = {
      {"empty set (boto3)",
       "<Tagging xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><TagSet /></Tagging>", 0},
      {"no set", "<Tagging/>", 0},
      {"two tags",
       "<Tagging><TagSet><Tag><Key>a</Key><Value>1</Value></Tag>"
       "<Tag><Key>b</Key><Value>2</Value></Tag></TagSet></Tagging>",
       2},
      {"Tag outside the set is not a tag", "<Tagging><Tag><Key>a</Key></Tag></Tagging>", 0},
      {"wrong root", "<TagSet/>", -1},
      {"not XML", "<Tagging><TagSet>", -1},
  };
  for (const Case& c : kCases) {
    S3Result<size_t> got = parseTaggingTagCount(c.body, kLimit);
    if (c.tags < 0) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().code, S3Code::MalformedXML) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, static_cast<size_t>(c.tags)) << c.name;
    }
  }
}

}  // namespace
}  // namespace varnoke::s3
