/*
 * Keeps the journal of object writes. writeRow stores an entry, holding the previous row as JSON,
 * in the same write transaction that replaces the object row. forget or clear drops an entry once
 * its rename is settled. pending reads back what remains, parsing the previous row from its JSON.
 * Entries carry this instance's name, so on a shared database each instance sees only its own
 * entries and the untagged ones.
 */
#include "store/commit_journal.h"

#include <nlohmann/json.hpp>

#include "core/database/database.h"
#include "store/object_row_sql.h"

namespace varnoke {
namespace {

std::optional<std::string> journalColumn(const Database::Row& row, int column) {
  auto text = row.text(column);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Nothing binds as SQL NULL; otherwise the text itself is bound.
Database::Value journalValue(std::optional<std::string_view> text) {
  if (!text) return nullptr;
  return *text;
}

// The previous row as the journal keeps it: a JSON object, or NULL for none.
Database::Value journalText(const std::optional<StoredObject>& previous, std::string& text) {
  if (!previous) return nullptr;
  // The size is stored as a JSON number and the other fields as strings, or JSON null when absent,
  // which is the shape previousFromJournal reads back.
  nlohmann::json j = {{"size", previous->size}};
  auto put = [&](const char* name, const std::optional<std::string>& value) {
    j[name] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  };
  put("content_type", previous->contentType);
  put("etag", previous->etag);
  put("last_modified", previous->lastModified);
  put("owner", previous->owner);
  put("metadata", previous->metadata);
  text = j.dump();
  return std::string_view(text);
}

std::optional<StoredObject> previousFromJournal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Parsing does not throw: malformed text, a value that is not an object, or a size that is not
  // an integer all give nothing, the same as having no previous row.
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("size") || !j["size"].is_number_integer()) {
    return std::nullopt;
  }
  // A missing key, a JSON null or a value that is not a string all become nothing.
  auto get = [&](const char* name) -> std::optional<std::string> {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  StoredObject row;
  row.size = j["size"].get<int64_t>();
  row.owner = get("owner");
  row.contentType = get("content_type");
  row.etag = get("etag");
  row.lastModified = get("last_modified");
  row.metadata = get("metadata");
  return row;
}

}  // namespace

Status CommitJournal::writeRow(std::string_view path, int64_t inode, std::string_view bucket,
                               std::string_view key, const ObjectRow& row, std::string_view owner,
                               const StoredObject& previous) {
  return database_.inWriteTransaction([&](Database::WriteTx& tx) -> Status {
    // Declared inside the transaction before the insert, so the JSON text that journalText binds
    // by view stays alive until that statement has run.
    std::string previousText;
    auto journalled = tx.exec(
        "INSERT INTO object_commits (path, inode, bucket, key, previous, instance) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {path, inode, bucket, key, journalText(previous, previousText),
         std::string_view(instance_)});
    if (!journalled) return std::unexpected(journalled.error());
    // The new row is written in the same transaction as the entry, so the row cannot be committed
    // as changed without its entry.
    auto replaced = tx.exec(
        kReplaceObjectRow,
        {bucket, key, row.size, row.contentType, journalValue(row.etag), owner,
         journalValue(row.metadata)});
    if (!replaced) return std::unexpected(replaced.error());
    return {};
  });
}

Status CommitJournal::forget(std::string_view path, int64_t inode) {
  // Matching on both path and inode removes only this write's entry; an entry of a later write to
  // the same path, with another inode, stays.
  auto forgot =
      database_.exec("DELETE FROM object_commits WHERE path = ? AND inode = ?", {path, inode});
  if (!forgot) return std::unexpected(forgot.error());
  return {};
}

Result<std::vector<PendingCommit>> CommitJournal::pending() {
  std::vector<PendingCommit> entries;
  // Any engine other than SQLite counts as shared, where rows may come from several instances and
  // must be filtered by name.
  const bool shared = database_.engine() != "sqlite";
  const std::string_view sql =
      shared ? "SELECT id, path, inode, bucket, key, previous FROM object_commits "
               "WHERE instance = ? OR instance IS NULL ORDER BY id DESC"
             : "SELECT id, path, inode, bucket, key, previous FROM object_commits ORDER BY id DESC";
  std::vector<Database::Value> params;
  if (shared) params.emplace_back(std::string_view(instance_));
  Status read = database_.query(
      sql, params,
      [&](const Database::Row& r) {
        // Missing text columns become "", and a previous row that cannot be read becomes nothing.
        entries.push_back(PendingCommit{r.int64(0), std::string(r.text(1).value_or("")), r.int64(2),
                                        std::string(r.text(3).value_or("")),
                                        std::string(r.text(4).value_or("")),
                                        previousFromJournal(journalColumn(r, 5))});
        return true;
      });
  if (!read) return std::unexpected(read.error());
  return entries;
}

Status CommitJournal::clear(int64_t id) {
  auto done = database_.exec("DELETE FROM object_commits WHERE id = ?", {id});
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace varnoke
