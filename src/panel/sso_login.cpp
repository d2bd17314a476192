// Single sign-on on "/sso-login": a one-time token from the hosting panel's token file.
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "core/notify.h"
#include "core/settings.h"
#include "http/reply_forms.h"
#include "panel/client_address.h"
#include "panel/panel_handlers.h"
#include "panel/sessions.h"
#include "panel/sso_landing.h"
#include "panel/sso_tokens.h"

namespace varnoke::panel {

void ssoLoginHandler(http::Request& request, http::ResponseWriter& response) {
  const std::string token = request.query.get("token");
  if (token.empty()) return http::sendTextError(response, 400, "Token required");

  const std::string path = settings().configDir + "/" + kSsoTokenFileName;
  auto consumed = consumeSsoToken(path, token);
  if (!consumed) {
    // The token could not be taken out of the file, so it would still work a second time.
    logf("[LOGIN] Single sign-on refused: {}", consumed.error().message);
    return http::sendTextError(response, 500, "Internal Server Error");
  }
  if (!consumed->has_value()) {
    constexpr std::string_view kTitle = "🚫 *S3 SSO Token Failure*";
    sendFailedLoginNotification({"root", "login_s3", std::string(kTitle), clientSource(request),
                                 fmt::format("{}\n🌐 IP: `{}`\nStatus: `Invalid or Expired Token`",
                                             kTitle, clientAddress(request))});
    return http::sendTextError(response, 401, "Invalid token");
  }

  SessionValues session = getSession(request);
  // A limit to one bucket of this same user stays; one that belonged to another user's login
  // would leave this one tied to a bucket it does not own, which is no login at all.
  if (session.user != (*consumed)->user) {
    session.bucket.reset();
    session.accessKey.reset();
  }
  session.authenticated = true;
  session.user = (*consumed)->user;
  saveSession(response, session);
  logf("[LOGIN] User '{}' logged in via single sign-on", printableForLog((*consumed)->user));

  http::sendRedirect(request, response, ssoLandingPath(request.query.get("bucket")));
}

}  // namespace varnoke::panel
