// Fuzzes the front dispatcher's decision with arbitrary paths, hosts, forwarded hosts,
// credentials and query parameters, and checks it against the dispatch rules written out
// independently here: the side, the path the next stage sees and the Host it sees.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "service/dispatcher.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The outcome the rules predict; host stays empty unless a non-empty forwarded host was sent.
struct Expected {
  service::Side side;
  std::string path;
  std::optional<std::string> host;
};

Expected reference(const std::string& p, const std::string* hostHeader,
                   const std::string* forwardedHost, const std::string* authorization,
                   const std::string* algorithm) {
  // A non-empty X-Forwarded-Host wins over Host, and the port is cut off for the name checks:
  // "b.s3.example:9000" gives "b.s3.example".
  const std::string h =
      forwardedHost && !forwardedHost->empty() ? *forwardedHost : (hostHeader ? *hostHeader : "");
  const std::string n = h.substr(0, h.find(':'));
  std::string q = p;
  // A leading "/s3" segment is stripped for the route tests: "/s3/login" gives "/login", and a
  // bare "/s3" gives "/".
  if (p.rfind("/s3/", 0) == 0) {
    q = p.substr(3);
  } else if (p == "/s3") {
    q = "/";
  }
  if (q.empty()) q = "/";
  std::string c = q;
  // One trailing slash is dropped so that "/login/" matches like "/login"; "/api/" is tested on
  // the stripped path, while "/view/" and "/download/" are tested only on the raw one.
  if (!c.empty() && c.back() == '/') c.pop_back();

  bool panel = c == "/login" || c == "/logout" || c == "/sso-login" || c == "/s3-remote" ||
               c == "/upload" || c == "/delete" || c == "/rename" || q.rfind("/api/", 0) == 0 ||
               p.rfind("/view/", 0) == 0 || p.rfind("/download/", 0) == 0 || p == "/favicon.ico";
  const bool creds =
      (authorization && !authorization->empty()) || (algorithm && !algorithm->empty());
  const bool vhost = n.find(".s3.") != std::string::npos;
  // The root goes to the panel only when there are no credentials and the host is not
  // virtual-hosted; the panel then sees the stripped path whenever stripping changed it.
  if (panel || (q == "/" && !creds && !vhost)) {
    return {service::Side::Panel, p.rfind("/s3", 0) == 0 && q != p ? q : p, std::nullopt};
  }
  Expected e{service::Side::S3, p, std::nullopt};
  if (forwardedHost && !forwardedHost->empty()) e.host = *forwardedHost;
  // Virtual hosting puts the bucket, which is the name before ".s3.", in front of the path unless
  // the path already starts with it: host "pics.s3.example" with "/a.jpg" gives "/pics/a.jpg".
  if (vhost) {
    std::string bucket = n.substr(0, n.find(".s3."));
    if (!bucket.empty() && p.rfind("/" + bucket, 0) != 0) e.path = "/" + bucket + p;
  }
  return e;
}

// One of ten prefixes, then up to 64 random bytes, so that every prefix rule is reached often.
std::string pathFrom(FuzzedDataProvider& in) {
  static const char* kPrefixes[] = {"",           "/s3",    "/s3/",      "/api/",        "/view/",
                                    "/download/", "/login", "/s3/login", "/favicon.ico", "/"};
  std::string p = kPrefixes[in.ConsumeIntegralInRange<size_t>(0, 9)];
  return p + in.ConsumeRandomLengthString(64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string path = pathFrom(in);
  http::Headers headers;
  std::optional<std::string> host, forwarded, authorization, algorithm;
  if (in.ConsumeBool()) host = in.ConsumeRandomLengthString(48);
  if (in.ConsumeBool()) forwarded = in.ConsumeRandomLengthString(48);
  if (in.ConsumeBool()) authorization = in.ConsumeRandomLengthString(16);
  if (in.ConsumeBool()) algorithm = in.ConsumeRandomLengthString(16);
  // Header names arrive in any letter case.
  if (host) headers.add(in.ConsumeBool() ? "Host" : "host", *host);
  if (forwarded)
    headers.add(in.ConsumeBool() ? "X-Forwarded-Host" : "x-forwarded-host", *forwarded);
  if (authorization) headers.add("Authorization", *authorization);
  std::vector<http::QueryParams::Param> params;
  if (algorithm) params.emplace_back("X-Amz-Algorithm", *algorithm);
  if (in.ConsumeBool()) params.emplace_back(in.ConsumeRandomLengthString(16), "x");
  http::QueryParams query(std::move(params));

  const char* method = in.ConsumeBool() ? "GET" : "PUT";
  service::DispatchDecision d = service::decideDispatch(method, path, headers, query);
  // The reference reads the algorithm back from the parsed query, so it sees the same parameter
  // the dispatcher does.
  Expected e = reference(path, host ? &*host : nullptr, forwarded ? &*forwarded : nullptr,
                         authorization ? &*authorization : nullptr, query.find("X-Amz-Algorithm"));
  check(d.side == e.side);
  check(d.path == e.path);
  if (d.side == service::Side::S3) {
    check(d.host == e.host);
    // The path differs from the request's exactly when a virtual-host rewrite happened.
    check(d.virtualHost == (d.path != path));
    // A page candidate is an unsigned GET of one path segment, left where it was.
    if (d.panelIfSignedIn) {
      check(std::string_view(method) == "GET" && !authorization && !algorithm && !d.virtualHost);
      // One segment means no slash after the first one except a trailing one, so "/pics" and
      // "/pics/" pass but "/a/b" fails.
      check(path.size() > 1 && path.find('/', 1) >= path.size() - 1);
    }
  } else {
    check(!d.panelIfSignedIn);
  }
  return 0;
}
