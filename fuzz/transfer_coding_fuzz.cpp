// Fuzzes the Transfer-Encoding classification: the input is split at line feeds into field
// values. A body may be read as chunked only when the fields, without white space and commas,
// spell "chunked" once.
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/transfer_coding.h"

using namespace varnoke;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> values;
  for (;;) {
    const size_t eol = input.find('\n');
    values.push_back(input.substr(0, eol));
    if (eol == std::string_view::npos) break;
    input.remove_prefix(eol + 1);
  }
  if (http::classifyTransferEncoding(values) == http::TransferFraming::kChunked) {
    std::string letters;
    for (std::string_view value : values)
      for (char c : value)
        if (c != ' ' && c != '\t' && c != ',')
          letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (letters != "chunked") std::abort();
  }
  return 0;
}
