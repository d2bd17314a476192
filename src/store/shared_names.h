// Local buckets and remote accounts share one set of names: the public view and download
// routes and the token-guarded change routes reach either under the name they are given,
// trying the remote account first. A name therefore belongs to one user only: an account may
// not take the name of another user's bucket, nor a bucket the name of another user's account.
#pragma once

#include <string_view>

#include "core/error.h"

namespace varnoke {

class Store;

// The remote account a route reaches under `name`: `name` without one trailing ".jpg"
// (exactly, lower case), so a proxy link's last segment names its account:
// "acme.jpg" -> "acme", "a.jpg.jpg" -> "a.jpg", "b.JPG" stays.
std::string_view accountNameOf(std::string_view name);

// Whether a remote account row that the routes reach under the bucket name `bucket` (the row
// named accountNameOf(bucket)) belongs to a user other than `user`. Fails with the
// database's text.
Result<bool> isBucketNameHeldByAnotherUsersAccount(Store& store, std::string_view bucket,
                                                   std::string_view user);

// Whether a bucket that an account named `account` would stand in front of (the bucket
// `account` or `account` + ".jpg") belongs to a user other than `user`. Fails with the
// database's text.
Result<bool> isAccountNameHeldByAnotherUsersBucket(Store& store, std::string_view account,
                                                   std::string_view user);

}  // namespace varnoke
