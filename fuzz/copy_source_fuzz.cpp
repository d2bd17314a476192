// Fuzzes the x-amz-copy-source and x-amz-copy-source-range readers.
#include <cstdlib>
#include <string_view>

#include "s3/protocol/copy_source.h"

using namespace varnoke;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view header(reinterpret_cast<const char*>(data), size);
  s3::S3Result<s3::CopySource> source = s3::parseCopySource(header);
  // An accepted source names a non-empty bucket and key, and the bucket never holds a slash.
  if (source) {
    if (source->bucket.empty() || source->key.empty()) std::abort();
    if (source->bucket.find('/') != std::string::npos) std::abort();
  } else {
    // A rejection may carry only one of these three codes.
    s3::S3Code code = source.error().code;
    if (code != s3::S3Code::InvalidArgument && code != s3::S3Code::InvalidBucketName &&
        code != s3::S3Code::NoSuchKey)
      std::abort();
  }
  // The same bytes go to the range reader; an accepted range may have first equal to last but
  // never above it.
  s3::S3Result<s3::CopySourceRange> range = s3::parseCopySourceRange(header);
  if (range && range->first > range->last) std::abort();
  return 0;
}
