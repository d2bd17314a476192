// Remote S3 accounts: a bucket on another S3-compatible service, registered under a name with
// the credentials that reach it. Accounts are rows of external_accounts (written by the
// panel) or account files "<name>.json" in the configuration directory (written by the
// administrator, only read here); a row wins over a file of the same name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/shared_names.h"

namespace varnoke {
class Store;
}  // namespace varnoke

namespace varnoke::proxy {

// One remote account. Member names follow the account record's own field names.
struct S3Config {
  std::string Token;      // proxy token for the token-guarded routes; never sent to the remote
  std::string Bucket;     // bucket name on the remote service
  std::string AccessKey;  // access key id for the remote service
  std::string SecretKey;  // secret access key for the remote service
  std::string Endpoint;   // base URL of the remote service, as stored (see remote_endpoint.h)
};

// An account file's text as an account: one JSON object whose members s3_token, s3_bucket,
// s3_access_key, s3_secret_key and s3_endpoint (names in any letter case; the last of names
// that differ only in case wins) fill the fields; other members are ignored; a missing
// member or a null leaves its field empty. Fails with the reason for text that is not JSON,
// a document that is not an object, and a known member whose value is not a string.
Result<S3Config> decodeAccountFile(std::string_view text);

// The account called `name` (one ".jpg" suffix removed), whoever owns it: the table row of
// exactly that name when it has all five values, else the account file when the name is one
// plain file name (isSafeEntryName: never a path, "." or ".."). Nothing is cached. Fails
// with "account not found in DB or JSON" when neither exists or the file cannot be read,
// and with the decoder's text for a bad file; callers treat every failure as "no such
// account".
Result<S3Config> getExternalS3Config(Store& store, std::string_view name);

// The remote account that the public and token-guarded routes reach under `name`, which
// they otherwise take as a local bucket: getExternalS3Config(name), except that a table row
// never stands in front of the administrator's account file of the same name (the file is
// the result), and stands in front of a bucket called exactly `name` only when both belong
// to the same user (when they do not, the routes serve the bucket and this fails). An account
// file keeps its place in front of any bucket.
Result<S3Config> getProxyAccount(Store& store, std::string_view name);

// Whether the configuration directory holds an account file for exactly `name` (whatever
// its content), which a table row of that name would stand in front of.
bool accountFileExists(std::string_view name);

// The account called `name` (one ".jpg" suffix removed) only when it is a table row owned by
// `owner` with all five values; account files and other users' rows do not count. A failed
// read counts as no account.
std::optional<S3Config> findOwnedAccount(Store& store, std::string_view name,
                                         std::string_view owner);

}  // namespace varnoke::proxy
