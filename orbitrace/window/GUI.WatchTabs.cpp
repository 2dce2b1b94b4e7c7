/*
 * Keeps one tab per watch, each with an optional verdict mark and a list of firing alert rules.
 * The mark lives in the tab's own data as an int and is drawn as a small round icon, using the
 * same fill and outline colours the table's delegate uses for its hops. The alert lists live in a
 * vector indexed like the tabs; SetAlerts resizes it to the tab count and tabRemoved erases the
 * matching entry. RouteMark reduces a route's hop verdicts to the one of highest severity, which
 * callers pass to SetMark.
 */
#include "GUI.WatchTabs.h"

#include "GUI.WatchTable.h"

#include <QPainter>
#include <QPixmap>

namespace orbitrace {

namespace {

const QColor kAlertColour(0xd0, 0x30, 0x30);

// Higher is worse: the one a tab shows when its hops differ.
int Severity(TVerdict Verdict) {
  switch (Verdict) {
    case TVerdict::Unreachable:
      return 3;
    case TVerdict::ForwardLoss:
      return 2;
    case TVerdict::RateLimited:
      return 1;
    case TVerdict::Ok:
    case TVerdict::Unresponsive:
    case TVerdict::Undecided:
      return 0;
  }
  // Reached only for a value outside the listed enumerators.
  return 0;
}

QIcon MarkIcon(TVerdict Verdict) {
  constexpr int kSide = 12;
  // Transparent square; the circle is inset one pixel per side so its antialiased outline stays
  // inside it.
  QPixmap Pixels(kSide, kSide);
  Pixels.fill(Qt::transparent);
  QPainter Painter(&Pixels);
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.setPen(TWatchItemDelegate::MarkOutline(Verdict));
  Painter.setBrush(TWatchItemDelegate::MarkFill(Verdict));
  Painter.drawEllipse(QRectF(1, 1, kSide - 2, kSide - 2));
  return QIcon(Pixels);
}

}  // namespace

TWatchTabs::TWatchTabs(QWidget* Parent) : QTabBar(Parent) {
  setObjectName(QStringLiteral("tbWatches"));
  setAccessibleName(tr("Watched targets"));
  setTabsClosable(true);
  setMovable(false);
  setExpanding(false);
  setElideMode(Qt::ElideMiddle);
  setUsesScrollButtons(true);
  setDocumentMode(true);
}

void TWatchTabs::SetMark(int Index, std::optional<TVerdict> Mark) {
  // Setting the same mark again returns early and skips drawing a new icon.
  if (Index < 0 || Index >= count() || this->Mark(Index) == Mark)
    return;
  setTabData(Index, Mark ? QVariant(static_cast<int>(*Mark)) : QVariant());
  setTabIcon(Index, Mark ? MarkIcon(*Mark) : QIcon());
}

std::optional<TVerdict> TWatchTabs::Mark(int Index) const {
  const QVariant Data = tabData(Index);
  if (!Data.isValid())
    return std::nullopt;
  // SetMark stored the verdict as an int; an absent value means no mark.
  return static_cast<TVerdict>(Data.toInt());
}

void TWatchTabs::SetAlerts(int Index, const QString& Title, const QStringList& Firing) {
  if (Index < 0 || Index >= count())
    return;
  // Sized to the tab count on every call, so a tab added since the last call gets an empty slot.
  FAlerts.resize(static_cast<size_t>(count()));
  FAlerts[static_cast<size_t>(Index)] = Firing;
  // An invalid QColor restores the bar's usual text colour.
  setTabTextColor(Index, Firing.isEmpty() ? QColor() : kAlertColour);
  // For example, title T with rules a and b firing gives "T", a new line, then "Alert: a, b".
  setTabToolTip(Index,
                Firing.isEmpty() ? Title : tr("%1\nAlert: %2").arg(Title, Firing.join(QStringLiteral(", "))));
}

QStringList TWatchTabs::Alerts(int Index) const {
  // A tab past the vector's end has never had alerts set, and gets an empty list.
  return Index >= 0 && static_cast<size_t>(Index) < FAlerts.size() ? FAlerts[static_cast<size_t>(Index)]
                                                                   : QStringList();
}

void TWatchTabs::tabRemoved(int Index) {
  // Erasing shifts the later tabs' lists down with their indices; the vector may be shorter than
  // the tab count.
  if (Index >= 0 && static_cast<size_t>(Index) < FAlerts.size())
    FAlerts.erase(FAlerts.begin() + Index);
  QTabBar::tabRemoved(Index);
}

std::optional<TVerdict> TWatchTabs::RouteMark(const TRouteState& State) {
  // Before any round there is nothing to judge, so the tab shows no mark.
  if (State.Rounds() == 0)
    return std::nullopt;
  TVerdict Worst = TVerdict::Ok;
  // Strict comparison keeps the first hop among equals; for example, Ok, RateLimited and
  // ForwardLoss yield ForwardLoss.
  for (const THopVerdict& Hop : State.Verdicts())
    if (Severity(Hop.Verdict) > Severity(Worst))
      Worst = Hop.Verdict;
  return Worst;
}

}  // namespace orbitrace
