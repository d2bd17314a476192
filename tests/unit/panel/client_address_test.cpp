/*
 * Checks that clientAddress gives a non-empty X-Forwarded-For value, else the peer, and that
 * clientSource gives the same but strips the port and IPv6 brackets from a peer.
 */
#include "panel/client_address.h"

#include <gtest/gtest.h>

namespace varnoke::panel {
namespace {

TEST(ClientSource, ThePeerWithoutItsPortOrTheForwardedList) {
  struct Case {
    const char* peer;
    const char* forwarded;  // nullptr: no header
    const char* address;
    const char* source;
  };
  // An empty forwarded header counts as absent, and an empty peer yields empty strings from both.
  const Case kCases[] = {
      {"127.0.0.1:54321", nullptr, "127.0.0.1:54321", "127.0.0.1"},
      {"[::1]:8080", nullptr, "[::1]:8080", "::1"},
      {"127.0.0.1:1", "203.0.113.9, 10.0.0.1", "203.0.113.9, 10.0.0.1", "203.0.113.9, 10.0.0.1"},
      {"127.0.0.1:1", "", "127.0.0.1:1", "127.0.0.1"},
      {"", nullptr, "", ""},
  };
  for (const Case& c : kCases) {
    http::Request request;
    request.peer = c.peer;
    if (c.forwarded) request.headers.add("X-Forwarded-For", c.forwarded);
    EXPECT_EQ(clientAddress(request), c.address) << c.peer;
    EXPECT_EQ(clientSource(request), c.source) << c.peer;
  }
}

}  // namespace
}  // namespace varnoke::panel
