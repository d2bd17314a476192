// The session store of the panel: the signing key and the trusted-proxy policy, fixed at
// start, and the two operations on a request's session, get (the cookie decoded) and save
// (a Set-Cookie header on the reply). There is no server-side session table.
#pragma once

#include "core/error.h"
#include "http/request.h"
#include "http/response.h"
#include "panel/session_cookie.h"
#include "panel/trusted_proxy.h"

namespace varnoke::panel {

// Loads the cookie signing key and the trusted-proxy policy from the settings (creating
// session.key when needed). Called once at start, before any request; fails with the
// reason the service cannot start.
Status initSessions();

// The session of the request: its cookie decoded, or empty values when the cookie is
// missing or refused (why is not told).
SessionValues getSession(const http::Request& request);

// Adds the Set-Cookie header carrying `values` to the reply: Path=/, Max-Age 30 days with
// the matching Expires, HttpOnly and SameSite=Lax (no page script reads the cookie, and
// single sign-on arrives by a top-level navigation, which Lax lets through). With `expire`
// the cookie is dropped by the browser at once (Max-Age=0, Expires in 1970). A session that
// cannot be encoded (too long) adds nothing. Must come before the reply's head is written.
void saveSession(http::ResponseWriter& response, const SessionValues& values, bool expire = false);

// The policy loaded by initSessions.
const TrustedProxyPolicy& trustedProxyPolicy();

}  // namespace varnoke::panel
