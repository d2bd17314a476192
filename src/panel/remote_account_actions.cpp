/*
 * Keeps one function-local static RemoteAccountActions, replaced whole by setRemoteAccountActions
 * and read by reference through remoteAccountActions.
 */
#include "panel/remote_account_actions.h"

#include <utility>

namespace varnoke::panel {
namespace {

RemoteAccountActions& installedActions() {
  static RemoteAccountActions actions;
  return actions;
}

}  // namespace

void setRemoteAccountActions(RemoteAccountActions actions) { installedActions() = std::move(actions); }

const RemoteAccountActions& remoteAccountActions() { return installedActions(); }

}  // namespace varnoke::panel
