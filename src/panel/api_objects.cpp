// The object actions of the panel API that need no body: list a bucket's objects and delete
// one object.
#include <charconv>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "core/storage/user_root.h"
#include "http/reply_forms.h"
#include "panel/api_handlers.h"
#include "panel/api_records.h"
#include "panel/panel_store.h"
#include "store/object_write.h"
#include "store/store.h"

namespace varnoke::panel {

Result<std::optional<ObjectPage>> objectPageOf(const http::QueryParams& query) {
  const std::string* limit = query.find("limit");
  if (limit == nullptr) return std::optional<ObjectPage>();
  int64_t value = 0;
  auto [end, ec] = std::from_chars(limit->data(), limit->data() + limit->size(), value);
  if (ec != std::errc() || end != limit->data() + limit->size() || value < 1 ||
      value > kMaxObjectPage) {
    return fail(fmt::format("limit must be a whole number from 1 to {}", kMaxObjectPage));
  }
  return std::optional<ObjectPage>(ObjectPage{value, query.get("after")});
}

void handleListObjectsJSON(http::ResponseWriter& response, const std::string& user,
                           const std::string& bucket, const std::string& prefix,
                           const std::optional<ObjectPage>& page) {
  // LIKE, unescaped, is what the storage page's search relies on: "%" and "_" in the prefix
  // are wildcards and ASCII letters match either case.
  const std::string pattern = prefix + "%";
  // The list is written straight out as JSON text: a bucket may hold a hundred thousand
  // keys, and a JSON tree of them costs several times the time of the query. Members go in
  // alphabetical order, as in every record of the API.
  std::string list;
  // Rows written together share their time text; it is converted once per run.
  std::string timeText;
  std::string apiTimeText;
  std::optional<ObjectPageBounds> bounds;
  if (page) bounds = ObjectPageBounds{page->after, page->limit};
  auto visit = [&](const ListedObject& row) {
    const std::optional<std::string_view> time = row.lastModified;
    if (!time || *time != timeText) {
      timeText.assign(time.value_or(""));
      apiTimeText = apiTime(time);
    }
    list.append(list.empty() ? "[" : ",");
    list.append("{\"content_type\":");
    appendJsonString(list, row.contentType.value_or(""));
    list.append(",\"key\":");
    appendJsonString(list, row.key);
    list.append(",\"last_modified\":");
    appendJsonString(list, apiTimeText);
    fmt::format_to(std::back_inserter(list), ",\"size\":{}}}", row.size);
    return true;
  };
  Status queried = panelStore().objects().scanMatching(bucket, user, pattern, bounds, visit);
  if (!queried) return http::sendJSON(response, "error", queried.error().message, nullptr);
  // An empty list is sent as null.
  if (list.empty()) return http::sendJSON(response, "success", "OK", nullptr);
  list.push_back(']');
  http::sendJSONText(response, "success", "OK", list);
}

void handleDeleteGUI(http::Request& request, http::ResponseWriter& response,
                     const std::string& user) {
  const std::string bucket = request.query.get("bucket");
  const std::string key = request.query.get("key");
  auto owned = panelStore().objects().findOwned(bucket, key, user);
  std::optional<UserRoot> root;
  if (owned && *owned) {
    if (auto opened = UserRoot::open(user, false, kApiLogTag)) root = std::move(*opened);
  }
  removeObject(panelStore(), root ? &*root : nullptr, bucket, key, user);
  http::sendJSON(response, "success", "Deleted", nullptr);
}

}  // namespace varnoke::panel
