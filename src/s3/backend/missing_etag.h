// Entity tags for objects stored without one: the panel's uploads write their row with no
// tag. S3 clients expect every object to carry one (the MD5 of its content for a single-part
// object), so the first S3 read of such an object computes it from the file and stores it in
// the row; later reads find it there.
#pragma once

#include <string>
#include <string_view>

namespace varnoke {
class Store;
}  // namespace varnoke

namespace varnoke::s3 {

// The MD5 (lower-case hex) of the open object file `fd`, stored in the row of
// (bucket, key, owner) when that row still has no tag. The caller holds the object's lock, so
// the file is the one the row describes. Empty when the file cannot be read; a failure to
// store is logged and the tag returned all the same.
std::string fillMissingEtag(Store& store, int fd, std::string_view bucket, std::string_view key,
                            std::string_view owner);

// The same for an object known only by name (a listing): takes the object's lock, opens its
// file in the owner's storage root and computes the tag as above. Empty when the object
// cannot be opened.
std::string fillMissingEtag(Store& store, std::string_view bucket, std::string_view key,
                            std::string_view owner);

}  // namespace varnoke::s3
