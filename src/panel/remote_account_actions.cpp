#include "panel/remote_account_actions.h"

#include <utility>

namespace varnoke::panel {
namespace {

RemoteAccountActions& installedRemoteAccountActions() {
  static RemoteAccountActions actions;
  return actions;
}

}  // namespace

void setRemoteAccountActions(RemoteAccountActions actions) { installedRemoteAccountActions() = std::move(actions); }

const RemoteAccountActions& remoteAccountActions() { return installedRemoteAccountActions(); }

}  // namespace varnoke::panel
