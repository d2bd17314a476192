#include "panel/remote_account_actions.h"

#include <utility>

namespace varnoke::panel {
namespace {

RemoteAccountActions& installed() {
  static RemoteAccountActions actions;
  return actions;
}

}  // namespace

void setRemoteAccountActions(RemoteAccountActions actions) { installed() = std::move(actions); }

const RemoteAccountActions& remoteAccountActions() { return installed(); }

}  // namespace varnoke::panel
