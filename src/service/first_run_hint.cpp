/*
 * Looks for any regular file named <something>.json in the users directory and, when there is
 * none, logs where such a file goes and what it holds.
 */
#include "service/first_run_hint.h"

#include <filesystem>

#include "core/log.h"
#include "core/settings.h"

namespace varnoke::service {

bool hasNoUsersFile(const std::string& usersDir) {
  std::error_code ec;
  // Because the error-code overload is used, a missing or unreadable directory gives an empty loop
  // and so counts as having no users file.
  for (const auto& entry : std::filesystem::directory_iterator(usersDir, ec)) {
    const std::filesystem::path& p = entry.path();
    if (p.extension() == ".json" && !p.stem().empty() && entry.is_regular_file(ec)) return false;
  }
  return true;
}

void logFirstRunHint() {
  const std::string& dir = settings().usersDir;
  if (!hasNoUsersFile(dir)) return;
  logf(
      "[SERVER] No users file in {0}, so no S3 request can be signed yet: write {0}/<user>.json "
      "holding {{\"password\": \"<secret>\"}} and sign with <user> as access key and <secret> "
      "as secret key",
      dir);
}

}  // namespace varnoke::service
