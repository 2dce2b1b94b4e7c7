#pragma once

// The tabs over the watch table: one a watch, named after its target and marked with
// the colour of how its route stands, as the table marks its hops.

#include "Core.Watch.State.h"
#include "Core.Watch.Verdict.h"

#include <QStringList>
#include <QTabBar>

#include <optional>
#include <vector>

namespace orbitrace {

class TWatchTabs : public QTabBar {
  Q_OBJECT

public:
  explicit TWatchTabs(QWidget* Parent = nullptr);

  // Mark: none for a tab whose watch has no round yet (or a trace's tab).
  void SetMark(int Index, std::optional<TVerdict> Mark);
  // The tab's mark as set; none without one.
  std::optional<TVerdict> Mark(int Index) const;
  // The rules firing for the tab's watch: its name in red and the rules in its tooltip
  // while any fires.
  void SetAlerts(int Index, const QString& Title, const QStringList& Firing);
  QStringList Alerts(int Index) const;

  // How a route stands in one mark: the worst of its hops' verdicts, from an unreachable
  // end through loss carried to the target down to ok; silent hops and too few probes
  // alone leave it ok. None before the first round.
  static std::optional<TVerdict> RouteMark(const TRouteState& State);

protected:
  void tabRemoved(int Index) override;

private:
  std::vector<QStringList> FAlerts;  // by tab
};

}  // namespace orbitrace
