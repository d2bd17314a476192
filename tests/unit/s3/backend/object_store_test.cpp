#include "s3/backend/object_store.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace varnoke::s3 {
namespace {

TEST(ObjectWriteFailure, KeyConflictsAreTheClientsOthersInternal) {
  struct Case {
    const char* name;
    int err;
    S3Code code;
  };
  const Case kCases[] = {
      {"key names a folder", EISDIR, S3Code::InvalidRequest},
      {"a file on the key's path", ENOTDIR, S3Code::InvalidRequest},
      {"refused link", ELOOP, S3Code::InternalError},
      {"refused key", EINVAL, S3Code::InternalError},
      {"failed rename", ENOENT, S3Code::InternalError},
      {"database", 0, S3Code::InternalError},
  };
  for (const Case& c : kCases) {
    const S3Error e = objectWriteFailure(Error{"the storage's text", c.err});
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(e.message, "the storage's text") << c.name;
  }
}

}  // namespace
}  // namespace varnoke::s3
