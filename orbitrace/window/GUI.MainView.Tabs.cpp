// The window's watches in tabs: the shown tab's watch lives in the window's members,
// the others are parked (GUI.WatchSession.h) and go on taking rounds; the table, the map
// and the summary follow the tab chosen. Closing a tab stops its watch.

#include "GUI.MainView.h"

#include "ui_GUI.MainView.h"

#include "Core.PrintableText.h"
#include "GUI.MapLegend.h"
#include "GUI.TimelineView.h"
#include "GUI.WatchAlerts.h"
#include "GUI.WatchSession.h"
#include "GUI.WatchTable.h"
#include "GUI.WatchTabs.h"
#include "History.Path.h"

#include <QDialog>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace orbitrace {

// The tab bar goes above the watch table with one empty session for its first tab, so FSessions
// and the tabs share indexes from the start; the shown tab's data lives in the window's members,
// and its own session only holds what was swapped out.
void TfmMainView::SetUpWatchTabs() {
  FTabs = new TWatchTabs(FUi->pnLeft);
  FUi->loLeft->insertWidget(FUi->loLeft->indexOf(FUi->tvWatch), FTabs);
  FSessions.push_back(std::make_unique<TWatchSession>());
  FTabs->addTab(tr("Trace"));
  connect(FTabs, &QTabBar::currentChanged, this, [this](int Index) { SwitchTab(Index); });
  connect(FTabs, &QTabBar::tabCloseRequested, this, [this](int Index) { CloseTab(Index); });
  UpdateTabs();
}

// Exchanges every per-watch member with Other, so a second call undoes the first; SwitchTab parks
// the shown tab with one call and brings in the chosen one with another.
void TfmMainView::SwapSession(TWatchSession& Other) {
  std::swap(FWatch, Other.Thread);
  std::swap(FWatchState, Other.State);
  std::swap(FWatchHistory, Other.History);
  std::swap(FWatchAlerts, Other.Alerts);
  std::swap(FNames, Other.Names);
  std::swap(FWatchProbe, Other.Probe);
  std::swap(FWatchTyped, Other.Typed);
  std::swap(FWatchRoundTripMs, Other.RoundTripMs);
  std::swap(FWatchLookupError, Other.LookupError);
}

// A map worker is also an FWorker, but only a routing worker or a name lookup counts as a trace
// here.
bool TfmMainView::TraceRunning() const {
  return FLookup || (FWorker && dynamic_cast<TRoutingThread*>(FWorker));
}

void TfmMainView::SyncActivity() {
  if (FWatch || FWorker || FLookup)
    BeginActivity();
  else
    EndActivity();
}

// Skips -1, which a tab bar sends when it has no tab, the tab already shown, and any index with no
// session.
void TfmMainView::SwitchTab(int To) {
  if (To < 0 || To == FCurrentTab || static_cast<size_t>(To) >= FSessions.size())
    return;
  // Puts the window's watch back into the shown tab's session before FCurrentTab moves; the order
  // matters, or the wrong slot would receive it.
  SwapSession(*FSessions[static_cast<size_t>(FCurrentTab)]);
  FCurrentTab = To;
  SwapSession(*FSessions[static_cast<size_t>(To)]);
  ShowCurrentTab();
}

// ClearRoute would drop the name resolver, so it is moved aside and put back.
void TfmMainView::ShowCurrentTab() {
  // The map and the summary are the shown route's; its names come with it.
  auto Names = std::move(FNames);
  ClearRoute();
  FNames = std::move(Names);
  FUi->tvWatch->clearSelection();
  FWatchTable->SetState(FWatchState.get());
  ShowWatchTable(FWatchState != nullptr);
  // A running watch refreshes its own map; a stopped one rebuilds the list of hops from its state
  // first.
  if (FWatchState && FWatchState->Rounds() > 0) {
    ShowWatchSummary();
    if (FWatch)
      RefreshWatchMap();
    else
      ShowWatchOnMap();
  }
  // An empty error hides the note; ShowWatchPlacement may then put in the placement note.
  SetMapNote(FWatchLookupError);
  ShowWatchPlacement();
  SyncActivity();
  UpdateActions();
  UpdateHopHistory();
  UpdateTabs();
}

// With signals blocked, setCurrentIndex does not reach SwitchTab, so the parking is done here. The
// old tab's placeholder values come into the members, leaving them empty for the new watch, and
// the pushed session serves as the new tab's placeholder.
int TfmMainView::AddWatchTab() {
  FSessions.push_back(std::make_unique<TWatchSession>());
  const QSignalBlocker Quiet(FTabs);
  const int Index = FTabs->addTab(QString());
  SwapSession(*FSessions[static_cast<size_t>(FCurrentTab)]);
  FCurrentTab = Index;
  FTabs->setCurrentIndex(Index);
  return Index;
}

void TfmMainView::CloseTab(int Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= FSessions.size())
    return;
  // The last session is never erased.
  if (FSessions.size() == 1) {
    // The last tab stays, emptied: its watch stops and the window is as at its start.
    StopRun();
    return;
  }
  // setCurrentIndex runs SwitchTab, which parks the closing tab's watch in its session, so Closing
  // below holds its thread. Closing tab 0 of 3 shows tab 1, which becomes tab 0 once erased.
  if (Index == FCurrentTab)
    FTabs->setCurrentIndex(Index > 0 ? Index - 1 : 1);  // parks the closing one
  std::unique_ptr<TWatchSession> Closing = std::move(FSessions[static_cast<size_t>(Index)]);
  FSessions.erase(FSessions.begin() + Index);
  {
    const QSignalBlocker Quiet(FTabs);
    FTabs->removeTab(Index);
  }
  // Sessions after the erased one moved down one place.
  if (FCurrentTab > Index)
    --FCurrentTab;
  // The round under way is dropped: its events find no tab and do nothing, and the
  // thread frees itself. The history writes what it holds as the session goes.
  if (Closing->Thread)
    Closing->Thread->Terminate();
  Closing.reset();
  UpdateTabs();
}

// The shown tab's slot holds no running thread of its own, so it is skipped; Index, when given,
// receives the session's place.
TWatchSession* TfmMainView::ParkedFor(const TThread* Sender, int* Index) {
  for (size_t I = 0; I < FSessions.size(); ++I)
    if (static_cast<int>(I) != FCurrentTab && FSessions[I]->Thread && FSessions[I]->Thread == Sender) {
      if (Index)
        *Index = static_cast<int>(I);
      return FSessions[I].get();
    }
  return nullptr;
}

void TfmMainView::ParkedRound(TThread* Sender, const TRound& Round) {
  int Index = -1;
  TWatchSession* Session = ParkedFor(Sender, &Index);
  if (!Session || !Session->State)
    return;
  // Taken before AddRound, so that the alerts can tell whether this round changed the route.
  const uint64_t ChangesBefore = Session->State->RouteChangeCount();
  Session->State->AddRound(Round);
  AlertRound(Session->Alerts.get(), *Session->State, Round, ChangesBefore);
  if (Session->History)
    Session->History->Add(*Session->State, Round);
  if (Session->Names)
    for (const TRoundProbe& Probe : Round.Probes)
      if (Probe.Result != prNone)
        Session->Names->Lookup(Probe.Source);
  // A parked tab only updates its mark; the table, map and summary show just the current tab.
  FTabs->SetMark(Index, TWatchTabs::RouteMark(*Session->State));
}

// Each firing or cleared alert becomes one notification, and the tabs are updated to show the
// rules now firing.
void TfmMainView::AlertRound(TTargetAlerts* Alerts, const TRouteState& State, const TRound& Round,
                             uint64_t ChangesBefore) {
  if (!Alerts)
    return;
  const std::vector<TAlertEvent> Events =
      Alerts->AddRound(AlertSampleOf(State, Round, ChangesBefore, TWallClock::now()));
  for (const TAlertEvent& Event : Events) {
    const QString Target = QString::fromStdString(PrintableText(Event.Target));
    const QString Rule = QString::fromStdString(PrintableText(Event.Rule));
    Notify(
        Event.State == TAlertState::Firing ? tr("Alert: %1").arg(Target) : tr("Alert over: %1").arg(Target),
        tr("%1: %2").arg(Rule, QString::fromStdString(PrintableText(Event.Figure))));
  }
  if (!Events.empty())
    UpdateTabs();
}

void TfmMainView::Notify(const QString& Title, const QString& Text) {
  // Without a system tray the alert goes to standard error instead.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    std::fprintf(stderr, "orbitrace: %s: %s\n", qPrintable(Title), qPrintable(Text));
    return;
  }
  // The tray icon is made on the first alert only and is owned by the window.
  if (!FTray) {
    FTray = new QSystemTrayIcon(windowIcon(), this);
    FTray->setToolTip(windowTitle());
    FTray->show();
  }
  FTray->showMessage(Title, Text, QSystemTrayIcon::Warning);
}

void TfmMainView::UpdateTabs() {
  bool Alerting = false;
  for (size_t I = 0; I < FSessions.size(); ++I) {
    const bool Shown = static_cast<int>(I) == FCurrentTab;
    // The shown tab reads the window's members; any other reads its parked session.
    const TRouteState* State = Shown ? FWatchState.get() : FSessions[I]->State.get();
    const QString& Typed = Shown ? FWatchTyped : FSessions[I]->Typed;
    const QString Title = !State             ? tr("Trace")
                          : !Typed.isEmpty() ? Typed
                                             : QString::fromStdString(State->Target().ToString());
    const int Index = static_cast<int>(I);
    // Set only when the text differs, since a new text makes the tab bar lay out again.
    if (FTabs->tabText(Index) != Title)
      FTabs->setTabText(Index, Title);
    FTabs->SetMark(Index, State ? TWatchTabs::RouteMark(*State) : std::nullopt);
    const QStringList Firing = FiringRules(Shown ? FWatchAlerts.get() : FSessions[I]->Alerts.get());
    FTabs->SetAlerts(Index, Title, Firing);
    Alerting = Alerting || !Firing.isEmpty();
  }
  // A trace under way belongs to the tab it was started in.
  FTabs->setEnabled(!TraceRunning());
  // A lone watch needs no tab, unless to show its alert: the table's column keeps its height for the rows.
  FTabs->setVisible(FSessions.size() > 1 || Alerting);
}

// Lists only watches still running and started from typed text, in tab order.
QStringList TfmMainView::WatchedTargets() const {
  QStringList Targets;
  for (size_t I = 0; I < FSessions.size(); ++I) {
    const bool Shown = static_cast<int>(I) == FCurrentTab;
    const bool Running = Shown ? FWatch != nullptr : FSessions[I]->Thread != nullptr;
    const QString& Typed = Shown ? FWatchTyped : FSessions[I]->Typed;
    if (Running && !Typed.isEmpty())
      Targets << Typed;
  }
  return Targets;
}

// Saved only when restoring watches is turned on.
void TfmMainView::SaveWatches() const {
  QSettings Settings;
  if (Settings.value(QStringLiteral("watch/restore"), false).toBool())
    Settings.setValue(QStringLiteral("watch/targets"), WatchedTargets());
}

void TfmMainView::RestoreWatches() {
  QSettings Settings;
  if (!Settings.value(QStringLiteral("watch/restore"), false).toBool())
    return;
  // Replaces any queue left from before.
  FRestoreQueue = Settings.value(QStringLiteral("watch/targets")).toStringList();
  RestoreNextWatch();
}

void TfmMainView::RestoreNextWatch() {
  // One at a time: a name is looked up before the next begins.
  while (!FRestoreQueue.isEmpty() && !FLookup && !TraceRunning()) {
    FUi->edHostName->setText(FRestoreQueue.takeFirst());
    StartFromField(atIPv4, true);
  }
}

void TfmMainView::acTimelineExecute() {
  if (!FWatchState)
    return;
  // With no history file there is nothing to show, so no dialog opens.
  const std::string Path = HistoryPath();
  if (Path.empty())
    return;
  const std::string Target = FWatchState->Target().ToString();
  // Not modal, and deleted on close, so the watch and window go on while it is open.
  auto* Dialog = new QDialog(this);
  Dialog->setObjectName(QStringLiteral("dlTimeline"));
  Dialog->setAttribute(Qt::WA_DeleteOnClose);
  Dialog->setWindowTitle(
      tr("History of %1").arg(!FWatchTyped.isEmpty() ? FWatchTyped : QString::fromStdString(Target)));
  auto* Layout = new QVBoxLayout(Dialog);
  Layout->addWidget(new TTimelineView(Target, Path, FLocale, Dialog));
  Dialog->resize(640, 420);
  Dialog->show();
}

}  // namespace orbitrace
