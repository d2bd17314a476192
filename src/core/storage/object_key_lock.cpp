#include "core/storage/object_key_lock.h"

#include <array>
#include <functional>

namespace varnoke {
namespace {

constexpr size_t kKeyLockStripes = 256;

}  // namespace

std::mutex& objectKeyLock(std::string_view objectPath) {
  static std::array<std::mutex, kKeyLockStripes> stripes;
  return stripes[std::hash<std::string_view>{}(objectPath) % kKeyLockStripes];
}

}  // namespace varnoke
