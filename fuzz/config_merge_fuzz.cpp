// Fuzzes the serverconfig.json merge: arbitrary file contents (deeply nested, huge numbers,
// invalid UTF-8, duplicated keys) are merged into the table, then both configuration
// questions are asked. The file is written to one temporary path per process.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/config.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The per-process file, removed when the process ends normally.
struct ConfigFile {
  std::string path = "/tmp/varnoke-config-fuzz-" + std::to_string(::getpid()) + ".json";
  ~ConfigFile() { ::unlink(path.c_str()); }
};

const std::string& configPath() {
  static const ConfigFile file;
  return file.path;
}

bool writeFile(const std::string& path, std::string_view text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  resetConfigForTesting();
  if (!writeFile(configPath(), text)) return 0;
  loadConfigFile(configPath());

  const std::string alice = getStoragePath("alice");
  (void)isCreateBucketAllowed();
  // Either the default root, or the template (which the placeholder user name gives back
  // unchanged) with every placeholder replaced by the user name.
  if (alice != "/home/alice/.varnoke/s3") {
    const std::string tmpl = getStoragePath("{username}");
    check(!tmpl.empty());
    std::string expected;
    constexpr std::string_view kPlaceholder = "{username}";
    size_t pos = 0;
    for (size_t hit; (hit = tmpl.find(kPlaceholder, pos)) != std::string::npos;) {
      expected.append(tmpl, pos, hit - pos);
      expected += "alice";
      pos = hit + kPlaceholder.size();
    }
    expected.append(tmpl, pos);
    check(alice == expected);
  }

  // Merging the same file again changes nothing.
  loadConfigFile(configPath());
  check(getStoragePath("alice") == alice);
  return 0;
}
