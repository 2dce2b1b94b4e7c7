#pragma once

// The window's alerts over a watch: the rules of the setting alerts/rules (the command
// line's --alert-default when unset), fed each round, and what the window tells of them.

#include "Core.Watch.State.h"
#include "Trace.Alerts.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace orbitrace {

// The rules for a watch of Target; a rule the setting holds that does not parse is said
// once on standard error and left out. Null with no rule at all.
std::unique_ptr<TTargetAlerts> NewWatchAlerts(const std::string& Target);

// The rules firing now, as written.
QStringList FiringRules(const TTargetAlerts* Alerts);

}  // namespace orbitrace
