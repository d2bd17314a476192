/*
 * Reads and records instance heartbeats by name in the instances table, returning database errors
 * unchanged.
 */
#include "store/instances.h"

#include "core/database/database.h"

namespace varnoke {

Result<std::optional<InstanceBeat>> Instances::lastBeat(std::string_view id) {
  std::optional<InstanceBeat> last;
  Status read = database_.query("SELECT mark, heartbeat FROM instances WHERE id = ?", {id},
                                [&](const Database::Row& row) {
                                  // The callback stops after one row; id is the conflict key of
                                  // beat's upsert, so there is at most one.
                                  last = InstanceBeat{row.str(0), row.int64(1)};
                                  return false;
                                });
  if (!read) return std::unexpected(read.error());
  return last;
}

Status Instances::beat(std::string_view id, std::string_view mark, int64_t at) {
  // A first beat inserts the row; later beats overwrite the mark and heartbeat in place.
  auto written = database_.exec(
      "INSERT INTO instances (id, mark, heartbeat) VALUES (?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET mark = excluded.mark, heartbeat = excluded.heartbeat",
      {id, mark, at});
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace varnoke
