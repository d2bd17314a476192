// The statement that writes an object's row, shared by the plain write (store/objects.h) and the
// journalled one (store/commit_journal.h). A row already at the key is replaced whole, its time
// set to now; both database engines read this form of upsert.
#pragma once

#include <string_view>

namespace varnoke {

// Parameters: bucket, key, size, content_type, etag, owner, metadata.
inline constexpr std::string_view kReplaceObjectRow =
    "INSERT INTO objects (bucket, key, size, content_type, etag, owner, metadata) "
    "VALUES (?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (bucket, key) DO UPDATE SET size = excluded.size, "
    "content_type = excluded.content_type, etag = excluded.etag, owner = excluded.owner, "
    "metadata = excluded.metadata, last_modified = CURRENT_TIMESTAMP";

}  // namespace varnoke
