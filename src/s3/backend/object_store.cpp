/*
 * Thin S3 wrappers over core storage: opens pass the "[S3]" log tag, and write failures become S3
 * errors.
 */
#include "s3/backend/object_store.h"

#include "store/object_write.h"

namespace varnoke::s3 {
namespace {

constexpr std::string_view kLogTag = "[S3]";

}  // namespace

Result<UserRoot> openUserRoot(std::string_view user, bool create) {
  return UserRoot::open(user, create, kLogTag);
}

Result<UniqueFd> openUserFileForRead(std::string_view user, std::string_view rel) {
  return UserRoot::openFileForRead(user, rel, kLogTag);
}

S3Error objectWriteFailure(const Error& e) {
  // A key that clashes with a folder or a file on its path becomes a client error rather than an
  // internal one.
  if (isObjectKeyConflict(e)) return s3Error(S3Code::InvalidRequest, e.message);
  return internalError(e);
}

}  // namespace varnoke::s3
