// Fuzzes the request document readers with arbitrary bodies, and checks that any text written
// by the reply writer reads back: unchanged when it is valid XML text, and always parseable.
#include <cstdlib>
#include <string>
#include <string_view>

#include "s3/protocol/documents.h"
#include "s3/protocol/list_bucket_result.h"
#include "s3/protocol/request_documents.h"
#include "s3/protocol/xml_chars.h"
#include "s3/protocol/xml_writer.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr size_t kLimit = 1 << 20;

  s3::S3Result<s3::DeleteRequest> del = s3::parseDeleteRequest(input, kLimit);
  if (del) check(del->objects.size() <= s3::kMaxDeleteKeys);
  s3::S3Result<std::vector<s3::PartListEntry>> parts =
      s3::parseCompleteMultipartUpload(input, kLimit);
  if (parts) check(parts->size() <= s3::kMaxCompletedParts);
  (void)s3::parseVersioningConfiguration(input, kLimit);
  (void)s3::parseTaggingTagCount(input, kLimit);

  // Round trip: the input as a key in a Delete document written by our writer.
  std::string doc;
  {
    s3::XmlWriter w(doc);
    w.declaration();
    w.start("Delete", s3::kS3Namespace);
    w.start("Object");
    w.element("Key", input);
    w.element("VersionId", input);
    w.endAll();
  }
  s3::S3Result<s3::DeleteRequest> back = s3::parseDeleteRequest(doc, 8 * kLimit);
  check(back.has_value());
  check(back->objects.size() == 1);
  if (s3::isValidXmlText(input)) {
    check(back->objects[0].key == input);
    check(back->objects[0].versionId == input);
  } else {
    check(s3::isValidXmlText(back->objects[0].key));
  }

  // Every document writer closes what it opens, whatever the texts.
  std::string out;
  s3::XmlWriter w(out);
  s3::writeErrorDocument(w, s3::s3Error(s3::S3Code::InternalError, std::string(input)), input,
                         input);
  s3::writeDeleteResult(w, {{std::string(input), std::string(input)}},
                        {{std::string(input), s3::s3Error(s3::S3Code::AccessDenied)}});
  s3::ListBucketResultWriter list(w, size % 2 == 0);
  list.begin();
  list.addContents(
      {std::string(input), {}, std::string(input), 1, "STANDARD", s3::ListOwner{"u", "u"}});
  list.addCommonPrefix({std::string(input), s3::ListOwner{"u", "u"}});
  list.end({"b", std::string(input), std::string(input), std::string(input), std::string(input),
            1000, false});
  s3::ListBucketResultWriter v2(w, size % 3 == 0);
  v2.begin();
  v2.headerV2({"b", input, input, input, 1, 1000, input, input, size % 5 == 0});
  v2.addContents({std::string(input), {}, std::string(input), 1, "STANDARD", std::nullopt});
  v2.addCommonPrefix({std::string(input), std::nullopt});
  v2.endV2();
  check(w.depth() == 0);
  check(s3::isValidXmlText(out));
  return 0;
}
