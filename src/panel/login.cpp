// The credential login on "/login" and the logout on "/logout".
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/notify.h"
#include "http/form_values.h"
#include "http/reply_forms.h"
#include "panel/client_address.h"
#include "panel/cross_site.h"
#include "panel/panel_handlers.h"
#include "panel/panel_store.h"
#include "panel/sessions.h"
#include "panel/templates.h"
#include "store/store.h"

namespace varnoke::panel {
namespace {

// The kind passed with both the failed-login and the successful-login notification.
constexpr const char* kNotifyKind = "login_s3";

// What a matching key pair yields for the session; the bucket's owner becomes the session user.
struct BucketLogin {
  std::string owner;
  std::string bucket;
  std::string accessKey;
};

// The bucket whose key pair is exactly (accessKey, secretKey); nothing when none matches or
// the lookup fails.
std::optional<BucketLogin> findBucketByKeys(const std::string& accessKey,
                                            const std::string& secretKey) {
  auto found = panelStore().buckets().findByKeys(accessKey, secretKey);
  // A store error and a lookup that found nothing both give nullopt, so the caller treats either
  // as wrong credentials.
  if (!found || !*found) return std::nullopt;
  return BucketLogin{(*found)->owner, (*found)->name, accessKey};
}

void postLogin(http::Request& request, http::ResponseWriter& response) {
  // A form on another site could otherwise sign the visitor in to the other site's bucket.
  if (!hasSameOriginSignal(request.headers)) {
    return http::sendJSON(response, "error", "Access denied", nullptr);
  }
  const http::FormValues form = http::readForm(request);
  const std::string accessKey = form.get("access_key");
  const std::string secretKey = form.get("secret_key");
  // Empty keys are refused before any lookup, so they are neither logged nor notified as failed
  // logins.
  if (accessKey.empty() || secretKey.empty())
    return http::sendJSON(response, "error", "Access Key and Secret Key are required", nullptr);

  const std::optional<BucketLogin> login = findBucketByKeys(accessKey, secretKey);
  if (!login) {
    logf("[LOGIN] Failed login attempt with access_key: {}", printableForLog(accessKey));
    constexpr std::string_view kTitle = "🚫 *S3 Login Failed*";
    // clientSource (the address without the peer port) names the failure source, while
    // clientAddress appears only in the message text.
    sendFailedLoginNotification(
        {"root", kNotifyKind, std::string(kTitle), clientSource(request),
         fmt::format("{}\nAttempted Key: `{}`\n🌐 IP: `{}`\n🕐 Status: `Unauthorized`", kTitle,
                     accessKey, clientAddress(request))});
    return http::sendJSON(response, "error",
                          "Invalid credentials. Check your Access Key and Secret Key.", nullptr);
  }

  // The existing session is updated rather than replaced, so its other values stay; saveSession is
  // called before the reply is sent.
  SessionValues session = getSession(request);
  session.authenticated = true;
  session.user = login->owner;
  session.bucket = login->bucket;
  session.accessKey = login->accessKey;
  saveSession(response, session);
  logf("[LOGIN] User '{}' logged in via S3 credentials", printableForLog(login->owner));
  sendInternalNotification(
      login->owner,
      fmt::format("☁️ *S3 Storage Access*\nUser `{}` has logged into the S3 web interface via "
                  "credentials.",
                  login->owner),
      kNotifyKind);
  http::sendJSON(response, "success", "Login successful", {{"user", login->owner}});
}

}  // namespace

void credentialLoginHandler(http::Request& request, http::ResponseWriter& response) {
  // GET shows the login page, POST checks the keys, and any other method gets 405.
  if (request.method == "GET") {
    response.headers().set("Content-Type", "text/html");
    renderTemplate(request, response, "login.html", {});
    return;
  }
  if (request.method == "POST") return postLogin(request, response);
  http::sendTextError(response, 405, "Method not allowed");
}

void logoutHandler(http::Request& request, http::ResponseWriter& response) {
  SessionValues session = getSession(request);
  // Only authenticated and user are cleared here; bucket and accessKey keep their values in what
  // saveSession receives, with expire set.
  session.authenticated = false;
  session.user = "";
  saveSession(response, session, /*expire=*/true);
  http::sendRedirect(request, response, "/login");
}

}  // namespace varnoke::panel
