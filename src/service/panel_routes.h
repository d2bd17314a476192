// The panel route table: patterns ending in "/" match every path that begins with them, the
// others match one path exactly; the longest matching pattern wins and "/" takes the rest.
// A path that is not in canonical form is first redirected (301) to its cleaned form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/server.h"

namespace varnoke::service {

class PanelRouteTable {
 public:
  void add(std::string pattern, http::Handler handler);

  // Serves the request with the handler of the longest matching pattern.
  void serve(http::Request& request, http::ResponseWriter& response) const;

  // The pattern that would serve `path` (empty when none); for tests.
  std::string_view match(std::string_view path) const;

 private:
  std::vector<std::pair<std::string, http::Handler>> routes_;
};

// The canonical form of a panel path: repeated slashes collapsed, "." and ".." resolved, a
// trailing slash kept. Returns the path unchanged when it is already canonical.
std::string canonicalPanelPath(std::string_view path);

// The table with every panel route of the service.
PanelRouteTable buildPanelRoutes();

// Hands the panel API's remote-account actions (s3-remote, s3-remote/add, s3-remote/delete,
// external/objects, external/delete) to the proxy's handlers; called once before serving.
void installRemoteAccountActions();

// Hands the panel's `api/download?w=` the file proxy's thumbnails (the same code and bounds
// as `/view/`); called once before serving.
void installDownloadThumbnails();

}  // namespace varnoke::service
