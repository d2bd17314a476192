// Fuzzes the key of a panel upload from its folder and file name (both outside input): any
// bytes give an answer without fault, and every key given is the two joined, names no parent
// ("..") or empty segment, and stays within the key length bound.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "panel/upload_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first NUL splits the input into the folder and the file name.
  const size_t split = input.find('\0');
  const std::string_view prefix = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? "" : input.substr(split + 1);
  const auto key = varnoke::panel::uploadKeyOf(prefix, name);
  if (!key) return 0;
  if (*key != std::string(prefix) + std::string(name)) std::abort();
  if (key->size() > varnoke::panel::kMaxUploadKeyBytes) std::abort();
  const std::string wrapped = "/" + *key + "/";
  if (wrapped.find("//") != std::string::npos || wrapped.find("/../") != std::string::npos ||
      wrapped.find("/./") != std::string::npos) {
    std::abort();
  }
  return 0;
}
