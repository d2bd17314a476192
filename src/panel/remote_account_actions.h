// The five panel API actions that concern remote S3 accounts. The panel routes them but does
// not answer them: the remote accounts and the file proxy live beside the panel, not below it,
// so the service hands their handlers in at start.
#pragma once

#include <functional>
#include <string>

#include "http/request.h"
#include "http/response.h"

namespace varnoke::panel {

// A remote-account action, called after the panel API has authenticated the caller and
// applied the limits of a bucket-bound session; `user` is the logged-in user (the owner).
// It writes the whole reply (a JSON envelope).
using RemoteAccountAction =
    std::function<void(http::Request& request, http::ResponseWriter& response,
                       const std::string& user)>;

// The handlers of `s3-remote`, `s3-remote/add`, `s3-remote/delete`, `external/objects` and
// `external/delete`. An action without a handler answers as an unknown action.
struct RemoteAccountActions {
  RemoteAccountAction list;           // s3-remote
  RemoteAccountAction add;            // s3-remote/add
  RemoteAccountAction remove;         // s3-remote/delete
  RemoteAccountAction listObjects;    // external/objects
  RemoteAccountAction deleteObject;   // external/delete
};

// Installs the handlers; called once at start, before the listener serves.
void setRemoteAccountActions(RemoteAccountActions actions);

// The installed handlers (all empty until set).
const RemoteAccountActions& remoteAccountActions();

}  // namespace varnoke::panel
