/*
 * Checks how request headers decide whether a request came from another site, and whether it
 * carries a sign of coming from the panel's own pages. Also checks the API action table whose
 * entries say which actions other sites may reach.
 */
#include "panel/cross_site.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "panel/api_actions.h"

namespace varnoke::panel {
namespace {

TEST(CrossSite, TellsRequestsOtherSitesStarted) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool crossSite;
  };
  // In Sec-Fetch-Site, only same-origin and none count as same-site here; Same-Site counts as
  // cross-site. Otherwise an Origin must match the host. Host names are compared ignoring case,
  // and default ports (443 for https, 80 for http) match their absence, so :8443 differs. The
  // first X-Forwarded-Host entry replaces Host. An Origin with no host to compare with is
  // cross-site.
  const Case kCases[] = {
      {{}, false},
      {{{"Host", "panel.example"}}, false},
      {{{"Sec-Fetch-Site", "same-origin"}}, false},
      {{{"Sec-Fetch-Site", "none"}}, false},
      {{{"Sec-Fetch-Site", "cross-site"}}, true},
      {{{"Sec-Fetch-Site", "Same-Site"}}, true},
      {{{"Host", "panel.example"}, {"Origin", "https://panel.example"}}, false},
      {{{"Host", "panel.example:443"}, {"Origin", "https://PANEL.example"}}, false},
      {{{"Host", "panel.example"}, {"Origin", "http://panel.example:80"}}, false},
      {{{"Host", "panel.example:8443"}, {"Origin", "https://panel.example"}}, true},
      {{{"Host", "panel.example"}, {"Origin", "https://evil.example"}}, true},
      {{{"Host", "panel.example"}, {"Origin", "null"}}, true},
      {{{"Origin", "https://panel.example"}}, true},  // no host to compare with
      {{{"Host", "127.0.0.1:8080"}, {"X-Forwarded-Host", "panel.example, inner"},
        {"Origin", "https://panel.example"}},
       false},
      {{{"Host", "panel.example"}, {"X-Forwarded-Host", "other.example"},
        {"Origin", "https://panel.example"}},
       true},
      {{{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:8080"}}, false},
      {{{"Host", "panel.example"}, {"Origin", "https://panel.example"},
        {"Sec-Fetch-Site", "cross-site"}},
       true},
  };
  for (const Case& c : kCases) {
    http::Headers h;
    std::string shown;
    for (const auto& [name, value] : c.headers) {
      h.add(name, value);
      shown += name + ": " + value + "; ";
    }
    // The case table has no names, so the headers themselves are printed to identify a failing
    // row.
    EXPECT_EQ(isCrossSiteRequest(h), c.crossSite) << shown;
  }
}

TEST(CrossSite, SameOriginSignalsAreTheOnesOtherSitesCannotForge) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool signal;
  };
  // Only signs another site cannot set count: Sec-Fetch-Site of same-origin (trimmed, any case),
  // an Origin matching the host, or a non-blank X-Requested-With. Any cross-site sign from the
  // rules above cancels the signal.
  const Case kCases[] = {
      {{}, false},  // an older browser following a link, or a plain script
      {{{"Host", "panel.example"}}, false},
      {{{"Sec-Fetch-Site", "none"}}, false},  // typed into the address bar
      {{{"Sec-Fetch-Site", "same-origin"}}, true},
      {{{"Sec-Fetch-Site", " Same-Origin "}}, true},
      {{{"Sec-Fetch-Site", "same-site"}}, false},
      {{{"Host", "panel.example"}, {"Origin", "https://panel.example"}}, true},
      {{{"Host", "panel.example"}, {"Origin", "https://evil.example"}}, false},
      {{{"Host", "panel.example"}, {"Origin", "null"}}, false},
      {{{"X-Requested-With", "XMLHttpRequest"}}, true},
      {{{"X-Requested-With", "anything"}}, true},
      {{{"X-Requested-With", "  "}}, false},
      // A cross-site sign wins over the header.
      {{{"X-Requested-With", "XMLHttpRequest"}, {"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Host", "panel.example"},
        {"Origin", "https://evil.example"},
        {"X-Requested-With", "XMLHttpRequest"}},
       false},
  };
  for (const Case& c : kCases) {
    http::Headers h;
    std::string shown;
    for (const auto& [name, value] : c.headers) {
      h.add(name, value);
      shown += name + ": " + value + "; ";
    }
    EXPECT_EQ(hasSameOriginSignal(h), c.signal) << shown;
  }
}

TEST(ApiActions, MatchExactlyAndOnlyReadsAreOpenToOtherSites) {
  // For each listed action, lookup by its exact path returns that very entry, while a trailing
  // slash or an upper-cased first letter finds nothing. Only buckets, objects and download may be
  // reached from other sites, and only upload keeps files.
  for (const ApiActionInfo& info : apiActions()) {
    EXPECT_EQ(findApiAction(info.path), &info);
    EXPECT_EQ(findApiAction(std::string(info.path) + "/"), nullptr) << info.path;
    std::string upper(info.path);
    // Shifting the first byte from 'a'-range to 'A'-range assumes every action path starts with a
    // lower-case ASCII letter.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(findApiAction(upper), nullptr) << info.path;
    const bool read = info.path == "buckets" || info.path == "objects" || info.path == "download";
    EXPECT_EQ(info.crossSiteAllowed, read) << info.path;
    EXPECT_EQ(info.keepsFiles, info.path == "upload") << info.path;
  }
  EXPECT_EQ(apiActions().size(), 15u);
  EXPECT_EQ(findApiAction(""), nullptr);
}

}  // namespace
}  // namespace varnoke::panel
