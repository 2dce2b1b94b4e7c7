#pragma once

// A watch of the window with all it holds, parked while its tab is not the one shown;
// the shown tab's watch lives in the window's own members.

#include "Core.HostNames.h"
#include "Core.Watch.State.h"
#include "Core.Watch.Thread.h"
#include "GUI.WatchHistory.h"
#include "Trace.Alerts.h"
#include "Trace.ProbeChoice.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace orbitrace {

struct TWatchSession {
  TWatchThread* Thread = nullptr;  // running; it frees itself when it ends
  std::unique_ptr<TRouteState> State;
  std::unique_ptr<TWatchHistory> History;
  std::unique_ptr<TTargetAlerts> Alerts;  // null with no rule
  // After State: its lookups are cut off before the route they name goes.
  std::shared_ptr<THostNames> Names;
  TProbeUsed Probe;
  QString Typed;
  std::optional<uint32_t> RoundTripMs;
  QString LookupError;
};

}  // namespace orbitrace
