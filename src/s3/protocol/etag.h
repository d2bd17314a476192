// Entity tags as S3 clients see them: always in double quotes, in headers and documents.
#pragma once

#include <string>
#include <string_view>

namespace varnoke::s3 {

// `tag` wrapped in double quotes unless it already begins with one; "" for an empty tag.
std::string quoteEtag(std::string_view tag);

}  // namespace varnoke::s3
