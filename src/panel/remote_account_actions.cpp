#include "panel/remote_account_actions.h"

#include <utility>

namespace varnoke::panel {
namespace {

RemoteAccountActions& installedRemoteActions() {
  static RemoteAccountActions actions;
  return actions;
}

}  // namespace

void setRemoteAccountActions(RemoteAccountActions actions) { installedRemoteActions() = std::move(actions); }

const RemoteAccountActions& remoteAccountActions() { return installedRemoteActions(); }

}  // namespace varnoke::panel
