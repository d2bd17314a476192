/*
 * Scalar readers over query(): each keeps the first column of the first row, passes a query
 * failure on as the Result's error, and leaves the optional empty for no row or a NULL.
 */
#include "core/database/database.h"

namespace varnoke {

Result<std::optional<std::string>> Database::queryText(std::string_view sql,
                                                       std::initializer_list<Value> params) {
  std::optional<std::string> value;
  Status s = query(sql, params, [&](const Row& row) {
    if (auto text = row.text(0)) value.emplace(*text);
    // Stops after the first row.
    return false;
  });
  if (!s) return std::unexpected(s.error());
  return value;
}

Result<std::optional<int64_t>> Database::queryInt64(std::string_view sql,
                                                    std::initializer_list<Value> params) {
  std::optional<int64_t> value;
  Status s = query(sql, params, [&](const Row& row) {
    if (!row.isNull(0)) value = row.int64(0);
    return false;
  });
  if (!s) return std::unexpected(s.error());
  return value;
}

}  // namespace varnoke
