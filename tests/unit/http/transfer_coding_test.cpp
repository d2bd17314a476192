/*
 * Checks how a list of Transfer-Encoding field values is classified as chunked framing, as
 * malformed, or as a coding chain refused as unsupported.
 */
#include "http/transfer_coding.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace varnoke::http {
namespace {

TEST(ClassifyTransferEncoding, OnlyChunkedAloneIsRead) {
  using F = TransferFraming;
  struct Case {
    const char* name;
    std::vector<std::string_view> values;
    TransferFraming framing;
  };
  // Per these rows, case is ignored, and blanks and empty list elements are dropped across all
  // fields. Chunked must appear once, last and without parameters; anything else is malformed. The
  // exception is well-formed codings placed before a final chunked, which gives unsupported.
  const Case kCases[] = {
      {"chunked", {"chunked"}, F::kChunked},
      {"any case", {"CHUNKED"}, F::kChunked},
      {"white space and empty elements", {" , chunked ,\t"}, F::kChunked},
      {"empty elements in other fields", {",", "chunked"}, F::kChunked},
      {"gzip", {"gzip"}, F::kMalformed},
      {"identity", {"identity"}, F::kMalformed},
      {"unknown coding", {"x-custom"}, F::kMalformed},
      {"chunked not last", {"chunked, gzip"}, F::kMalformed},
      {"chunked twice", {"chunked, chunked"}, F::kMalformed},
      {"chunked in two fields", {"chunked", "chunked"}, F::kMalformed},
      {"chunked then gzip in two fields", {"chunked", "gzip"}, F::kMalformed},
      {"chunked with a parameter", {"chunked;q=1"}, F::kMalformed},
      {"chunked with an empty parameter", {"chunked;"}, F::kMalformed},
      {"empty value", {""}, F::kMalformed},
      {"only commas", {" , ,"}, F::kMalformed},
      {"not a token", {"chun ked"}, F::kMalformed},
      {"quoted", {"\"chunked\""}, F::kMalformed},
      {"control byte", {"chunked\x01"}, F::kMalformed},
      {"gzip before chunked", {"gzip, chunked"}, F::kUnsupported},
      {"gzip with a parameter before chunked", {"gzip;level=1, chunked"}, F::kUnsupported},
      {"unknown coding before chunked", {"x-custom", "chunked"}, F::kUnsupported},
  };
  // Each vector element stands for one header line, so several fields are joined as one coding
  // list.
  for (const Case& c : kCases) EXPECT_EQ(classifyTransferEncoding(c.values), c.framing) << c.name;
}

}  // namespace
}  // namespace varnoke::http
