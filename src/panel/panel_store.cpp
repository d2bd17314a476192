/*
 * Holds the one Store the panel uses, set by setPanelStore and read through panelStore, which
 * stops the process when nothing was set.
 */
#include "panel/panel_store.h"

#include <atomic>

#include "core/log.h"

namespace varnoke::panel {
namespace {

std::atomic<Store*> gPanelStore{nullptr};

}  // namespace

void setPanelStore(Store& store) { gPanelStore.store(&store); }

Store& panelStore() {
  Store* current = gPanelStore.load(std::memory_order_acquire);
  if (!current) logFatal("[SERVER] Fatal: panel store used before the service set it");
  return *current;
}

}  // namespace varnoke::panel
