// The eight actions the panel JSON API answers itself, called by guiAPIHandler once the
// caller is authenticated and a bucket-bound session's limits have been applied. Each writes
// the whole reply: a JSON envelope with HTTP status 200 (errors included), except download.
// `user` is the caller; every file operation uses the caller's storage root, and every row
// read or written is checked against the caller as owner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "http/form_values.h"
#include "http/request.h"
#include "http/response.h"

namespace varnoke::panel {

// buckets: the user's buckets (only `sessionBucket` when not empty) as entries {access_key,
// created_at, name, secret_key}, "OK"; null when there are none. A failed query answers
// "error" with the database's text.
void handleListBucketsJSON(http::ResponseWriter& response, const std::string& user,
                           const std::string& sessionBucket);

// objects: the user's keys in `bucket` that match `prefix` as SQLite's LIKE does (prefix
// followed by "%": "%" and "_" are wildcards, ASCII letters match either case), at any depth
// and in no particular order, as entries {content_type, key, last_modified, size}, "OK"; null
// when there are none.
//
// Paging, for lists too long to wait for: with `page` set, at most `page->limit` entries whose
// keys come after `page->after` (byte order), in key order. The storage page shows its first
// screen from such a page while the whole list loads.
struct ObjectPage {
  int64_t limit = 0;  // from 1 to kMaxObjectPage
  std::string after;  // empty: from the first key
};
inline constexpr int64_t kMaxObjectPage = 10000;

// The page asked for by the query values `limit` and `after`: nothing when `limit` is absent
// (then `after` is ignored); an error text for a `limit` that is not a whole number from 1 to
// kMaxObjectPage.
Result<std::optional<ObjectPage>> objectPageOf(const http::QueryParams& query);

void handleListObjectsJSON(http::ResponseWriter& response, const std::string& user,
                           const std::string& bucket, const std::string& prefix,
                           const std::optional<ObjectPage>& page = std::nullopt);

// upload: stores the form's file part `file` in the bucket named by the form value `bucket`
// under the file's name (its last path element), at the top of the bucket. The file is
// written aside and renamed into place with its row (no entity tag, a fresh last_modified)
// under the object's lock, so a failed upload leaves the previous object whole. Errors: "No
// file uploaded" (no file part, or a body that is no readable form), "Unauthorized or bucket
// not found", "Invalid file name" (a name no file may have), or the storage's or database's
// text. "Uploaded" on success.
void handleUploadGUI(http::ResponseWriter& response, const http::FormValues& form,
                     const std::string& user);

// delete: removes the object (query `bucket`, `key`) when the user owns its row and its path
// stays inside the bucket, then the row; "Deleted" in every case.
void handleDeleteGUI(http::Request& request, http::ResponseWriter& response,
                     const std::string& user);

// download: serves the object (query `bucket`, `key`) with ranges and conditions, and no
// entity tag. Plain-text errors: 400 "Bucket and key required", 404 "Not found or
// unauthorized" (no row of the user, a database failure, a key the storage layout refuses),
// 404 "404 page not found" (no such file), 403 "403 Forbidden" (not readable, or a link), 500
// "500 Internal Server Error". With a query `w` that asks for a thumbnail (a width from 1 to
// 3999) a picture is sent as its JPEG thumbnail at that width instead (fileThumbnailSender);
// content that gives none is served whole. The reply carries the customer's bytes, so it is
// sandboxed (Content-Security-Policy: sandbox) and never sniffed (nosniff).
void handleDownloadGUI(http::Request& request, http::ResponseWriter& response,
                       const std::string& user);

// create: a bucket (query `name`) owned by the user, with a fresh key pair, returned with
// "Created". Errors: "Name required", "Invalid bucket name", "Bucket creation is restricted
// by administrator", "Bucket already exists" (with a pointer to bucket/keys when the user
// owns it), or the database's text.
void handleCreateGUI(http::Request& request, http::ResponseWriter& response,
                     const std::string& user);

// bucket/delete: the bucket (query `name`) of the user, its object rows and its directory
// with everything in it, "Bucket deleted". Errors: "Name required", "Unauthorized or bucket
// not found", or the database's text (the directory then stays).
void handleDeleteBucketGUI(http::Request& request, http::ResponseWriter& response,
                           const std::string& user);

// bucket/keys: a new key pair for the user's bucket (query `name`), "Keys updated" with the
// pair; the old keys stop working at once. Errors: "Name required", "Unauthorized or bucket
// not found", or the database's text.
void handleSetBucketKeysGUI(http::Request& request, http::ResponseWriter& response,
                            const std::string& user);

}  // namespace varnoke::panel
