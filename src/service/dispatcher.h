// The front dispatcher: every request enters here once and goes either to the panel route
// table or to the S3 protocol layer. The hosting panel's front proxy forwards both kinds of
// traffic to the one listener, sometimes under a "/s3" prefix and sometimes for host names
// bucket.s3.domain, so the decision looks at the path, the credentials and the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace varnoke::service {

enum class Side { Panel, S3 };

struct DispatchDecision {
  Side side = Side::S3;
  // The path the next stage sees (panel side: without the "/s3" prefix; S3 side: the
  // virtual-host bucket put in front).
  std::string path;
  // S3 side: the Host the S3 layer sees, when the forwarded host replaces it.
  std::optional<std::string> host;
  // S3 side: true when a virtual-host name put its bucket in front of the path.
  bool virtualHost = false;
  // S3 side: a GET or HEAD of a one-segment path ("/photos") that carries no S3 credentials
  // of any kind. Single sign-on sends a browser to "/" + bucket; when the caller is signed
  // in to the panel (which only the panel can tell), the request belongs to the storage
  // page opened on that bucket. Anyone else gets the S3 side's answer as before.
  bool panelIfSignedIn = false;
};

// Decides where a request goes. Pure: `path` is the decoded path as received; the headers
// read are Authorization, Host and X-Forwarded-Host; the query is read for X-Amz-Algorithm
// (and, for panelIfSignedIn, for every query-signature parameter).
DispatchDecision decideDispatch(std::string_view method, std::string_view path,
                                const http::Headers& headers, const http::QueryParams& query);

// H of the dispatcher: the forwarded host when present and not empty, else Host.
std::string effectiveHost(const http::Headers& headers);

}  // namespace varnoke::service
