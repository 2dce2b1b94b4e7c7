#pragma once

// The main window: the input field, the hop list with places and flags, the map and
// the route's summary. Its layout is GUI.MainView.ui; this class wires the route
// engine's workers to the controls and holds the window's handlers.

#include "Core.Routing.h"
#include "Core.Watch.Thread.h"
#include "GUI.ProbeChoice.h"
#include "Trace.ProbeChoice.h"
#include "Trace.TargetLookup.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <locale>
#include <memory>
#include <optional>
#include <utility>

class QAction;
class QElapsedTimer;
class QMessageBox;
class QSystemTrayIcon;
class QTimer;

namespace Ui {
class TfmMainView;
}

namespace orbitrace {

class THostNames;
class TPlaceHints;
class THopHistory;
class THopListModel;
class TMapLegend;
class TOwnerThread;
class TWatchHistory;
struct TWatchSession;
class TWatchTabs;
class TTargetAlerts;
class TWatchTableModel;

class TfmMainView : public QWidget {
  Q_OBJECT

public:
  // Workers report to Owner's thread, which must be the one running this window.
  explicit TfmMainView(TOwnerThread& Owner, QWidget* Parent = nullptr);
  ~TfmMainView() override;

  // The window's size, position and divider, kept between runs (QSettings "window/").
  void SaveLayout() const;
  void RestoreLayout();
  // Stops the running trace, watch or map refresh, as Escape and the spinner do.
  void StopRun();
  // The watches running when the window last closed, each in its tab again, when the
  // setting watch/restore asks for it (SaveLayout keeps them).
  void RestoreWatches();

  bool Routing() const { return FRouting; }
  bool Watching() const { return FWatch != nullptr; }
  // What each tab watches (as typed) while its watch runs, in the tabs' order.
  QStringList WatchedTargets() const;
  // The last watch's route, kept after it stops until a trace replaces it; null before.
  const TRouteState* WatchState() const { return FWatchState.get(); }
  THopListModel& Hops() const { return *FHops; }
  const TComputerList& ComputerList() const { return *FComputerList; }
  const TLocationList& LocationList() const { return *FLocationList; }
  const TIPAddr& LastAddr() const { return FLastAddr; }

  // The map size a worker asks for, from the map view's client area: each side
  // rounded to the nearest whole unit, halves to the even neighbour.
  static TSize ImageSizeFor(const QSizeF& ClientArea);
  // The name the save dialog offers for a watch of Target (as typed, or its address)
  // whose first round started at Started: "orbitrace-TARGET-YYYYmmdd-HHMM.json" in local
  // time, with what a file name may not hold in TARGET replaced.
  static QString SuggestedReportName(const QString& Target, TWallClock::time_point Started);

protected:
  // Workers of the window; tests give them a scripted echo service.
  virtual std::unique_ptr<TRoutingThread> NewRoutingThread(TOwnerThread& Owner);
  virtual std::unique_ptr<TMappingThread> NewMappingThread(TOwnerThread& Owner);
  virtual std::unique_ptr<TWatchThread> NewWatchThread(TOwnerThread& Owner);
  // The least time between two maps of a running watch.
  virtual std::chrono::milliseconds WatchMapInterval() const { return std::chrono::seconds(5); }
  // Where "Save report..." writes, and in which form (by its suffix: .json, .csv or
  // .png); empty when the user cancels. A file dialog unless a test says.
  virtual QString ReportPath();
  // How the hops' addresses become names: the system's resolver unless a test says.
  virtual std::function<bool(const TIPAddr&, std::string&)> NameResolver() const { return {}; }
  // What a host name says of its place: the place index's reading unless a test says.
  virtual TNameHintReader NameHintReader() const;
  // How a typed name becomes an address, on the lookup's own thread: the system's
  // resolver unless a test says.
  virtual TTargetLookup::TLookUp TargetLookUp() const { return {}; }
  // Whether an ICMP echo request of Family may be sent from here; where not, the window
  // traces with UDP instead. The system's answer unless a test says.
  virtual bool IcmpAllowed(TAddrType Family) const;
  // Tells of an alert that fired or ended, once each: the system tray's message where
  // there is a tray, standard error otherwise. Tests record it.
  virtual void Notify(const QString& Title, const QString& Text);

  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  // Control handlers.
  void edHostNameKeyUp(int Key, Qt::KeyboardModifiers Shift);
  void btWatchClick();
  void acSaveReportExecute();
  void acCopyRowExecute();
  // The shown watch's target over the last hour, day or week, in a window of its own.
  void acTimelineExecute();
  void WhenItemSelected(QAction* Sender);
  void acCopyIPAddressExecute();
  void acCopyDetailsExecute();
  void FormResize();
  // The summary in two columns, or in one where the map's column is narrow.
  void ArrangeSummary();
  void lvHopsChange();
  void tmResizeDelayTimer();

  // Worker events.
  void WhenComputer(TThread* Sender, int32_t Ttl, const TComputerItem& ComputerItem);
  void WhenLocation(TThread* Sender, const TIPAddr& IPAddr, const TLocationItem& LocationItem);
  void WhenGetImage(TThread* Sender, TSize& Size);
  void WhenMapImage(TThread* Sender, const std::string& Stream);
  void WhenRouteSum(TThread* Sender, uint32_t Distance, uint32_t Rtt, uint32_t Hops);
  void WhenThreadTerminate(TThread* Sender);

  // Looks the field's text up (as Family when it is a name), then traces or watches.
  void StartFromField(TAddrType Family, bool Watch);
  void WhenTargetAnswer(const QString& Text, const TTargetAnswer& Answer, bool Watch);
  void StartTrace(const TIPAddr& Target);
  // Empties the list, the table, the map and the summary for a new route.
  void ClearRoute();
  // The probe for a route to Target, from the settings; says under the field when it
  // is not the one they name.
  TWindowProbe ChooseProbeFor(const TIPAddr& Target);

  // The watch (GUI.MainView.Watch.cpp). Typed: the field's text it was started from.
  void StartWatch(const TIPAddr& Target, const QString& Typed);
  void WhenRound(TThread* Sender, const TRound& Round);
  void WhenWatchLocation(TThread* Sender, const TIPAddr& IPAddr, const TLocationItem& LocationItem);
  void WhenWatchTerminate(TThread* Sender);
  void WhenWatchLookupError(TThread* Sender, const std::string& Message);
  void ShowWatchSummary();
  // After a watch: its route's main responders on the map.
  void ShowWatchOnMap();
  // The table while a watch's route is shown, the list otherwise.
  void ShowWatchTable(bool Show);
  // The left column's width that shows every column of the table.
  int WatchTableWidth() const;
  // Widens the left column to the table's width, as far as the map's least width
  // allows, unless the user has placed the divider since the watch began.
  void FitWatchColumn();
  // Says over the map, as soon as it is so, that no hop of the watch can be placed.
  void ShowWatchPlacement();
  // Whether the watch's map colours any segment: two of its hops are placed.
  bool WatchMapColoured() const;
  // The watch's coloured map (GUI.MainView.WatchMap.cpp): at once when no watch runs,
  // otherwise no sooner than WatchMapInterval after the last one.
  void RefreshWatchMap();
  void ScheduleWatchMap();
  void StartWatchMap();
  void WhenWatchMapImage(TThread* Sender, const std::string& Stream);
  void WhenWatchMapTerminate(TThread* Sender);
  void PlaceMapLegend();
  // The selected hop's chart, hidden with no selection.
  void UpdateHopHistory();
  void UpdateWatchButton();
  // Writes the report in the form Path's suffix names; the reason when it cannot.
  std::optional<QString> WriteReport(const QString& Path) const;
  // A heading (target, start, probe, rounds), the whole table, then the map with its
  // legend and the verdicts' reasons: readable without the window.
  QImage ReportImage() const;
  QImage ReportHeading(int Width) const;
  // As StopWorker does for the other workers, for every tab's watch.
  void StopWatchOnClose();

  // The tabs (GUI.MainView.Tabs.cpp).
  void SetUpWatchTabs();
  // Exchanges the shown watch's members with Other's.
  void SwapSession(TWatchSession& Other);
  void SwitchTab(int To);
  void ShowCurrentTab();
  // A new tab, shown and empty, for a watch about to start; its index.
  int AddWatchTab();
  void CloseTab(int Index);
  // The parked watch whose thread is Sender, or null.
  TWatchSession* ParkedFor(const TThread* Sender, int* Index = nullptr);
  void ParkedRound(TThread* Sender, const TRound& Round);
  // Feeds a round State has just taken to Alerts, tells of what fires or ends.
  void AlertRound(TTargetAlerts* Alerts, const TRouteState& State, const TRound& Round,
                  uint64_t ChangesBefore);
  void UpdateTabs();
  void SaveWatches() const;
  void RestoreNextWatch();
  // A one-shot trace or the lookup of a target is under way.
  bool TraceRunning() const;
  // Busy while anything of the shown tab runs.
  void SyncActivity();
  int AppendHop(const QString& Text, const QString& Detail);
  void BeginActivity();
  void EndActivity();
  void CopyToClipboard(const QString& Text);
  void RefreshMap();
  bool GetSelectedAddr(TIPAddr& IPAddr) const;
  int SelectedRow() const;

  // Wiring and ending of workers.
  void WireMapEvents(TMappingThread& Thread);
  void StartWorker(std::unique_ptr<TMappingThread> Thread);
  void StopWorker();
  void UpdateActions();
  void ShowContextMenu(const QPoint& Position);
  QPoint RowMenuPosition() const;
  void ShowMessage(const QString& Text, const QString& Details = QString());
  // The marker for the selected hop: its place, or (0, 0) for none.
  TPointF SelectedMarker() const;
  bool MapOutOfDate() const;
  // After a trace that ran to its end: says over the map why no hop is on it, and asks
  // for the world map when the trace brought none, so that a route with no hop placed
  // always ends on the world map with its reason.
  void ShowPlacement();
  // What the note over the map says of a route with no hop placed; empty when placed.
  static QString PlacementNote(TRoutePlacement Placement);
  // The note over the map; empty hides it.
  void SetMapNote(const QString& Text);
  void PlaceMapNote();
  // Binds a handler for a worker event; it does nothing once the window is gone.
  template <typename... TArgs>
  auto Handler(void (TfmMainView::*Method)(TArgs...));

  // The controls, under their object names (tests and accessibility tools find them so).
  std::unique_ptr<Ui::TfmMainView> FUi;
  QTimer* FResizeDelay = nullptr;  // named tmResizeDelay
  TOwnerThread& FOwner;
  THopListModel* FHops;
  std::locale FLocale;

  bool FRouting = false;
  TIPAddr FLastAddr;
  std::unique_ptr<TComputerList> FComputerList;
  std::unique_ptr<TLocationList> FLocationList;

  // The host names of the last trace's hops, looked up beside it (setting trace/names);
  // shared with the trace's worker, which reads them for places.
  std::shared_ptr<THostNames> FNames;
  // The place index for hints from names, read beside the window's start.
  std::unique_ptr<TPlaceHints> FPlaceHints;
  bool FHintsOffSaid = false;  // why names give no places, said once
  // The name lookup of a trace about to start; the window is busy meanwhile.
  std::unique_ptr<TTargetLookup> FLookup;
  // The running worker, to stop it when the window goes; it frees itself.
  TMappingThread* FWorker = nullptr;
  // The running watch, likewise; and the route it feeds, which outlives it.
  TWatchThread* FWatch = nullptr;
  std::unique_ptr<TRouteState> FWatchState;
  TProbeUsed FWatchProbe;  // what the watch of FWatchState sends, for its report
  QString FWatchTyped;     // what the field held when the watch of FWatchState began
  // Where the running watch's rounds are kept on disk; null when none are kept.
  std::unique_ptr<TWatchHistory> FWatchHistory;
  std::unique_ptr<TTargetAlerts> FWatchAlerts;  // the shown watch's alerts; null with no rule
  QSystemTrayIcon* FTray = nullptr;             // made with the first alert told
  TWatchTabs* FTabs = nullptr;                  // named tbWatches
  // One a tab; the shown one's slot is empty, its watch being in the members above.
  std::vector<std::unique_ptr<TWatchSession>> FSessions;
  int FCurrentTab = 0;
  QStringList FRestoreQueue;  // targets still to watch again, in order
  // The target's last round-trip time, in whole ms, kept while a round misses it.
  std::optional<uint32_t> FWatchRoundTripMs;
  // The user has moved the divider since the watch began: the table's width is theirs.
  bool FDividerMoved = false;
  // The legend belongs on the map; it shows where the map has room for it.
  bool FLegendWanted = false;
  bool FSummaryStacked = false;  // the summary's labels in one column
  TWatchTableModel* FWatchTable = nullptr;
  TMapLegend* FMapLegend = nullptr;    // named pnMapLegend
  THopHistory* FHopHistory = nullptr;  // named chHopHistory
  QTimer* FWatchMapDelay = nullptr;    // named tmWatchMapDelay
  // Since the last watch map was asked for; invalid before the first of a watch.
  std::unique_ptr<QElapsedTimer> FSinceWatchMap;
  // The lookup under way is for a watch.
  bool FLookupForWatch = false;
  // Why the watch's places were last not found, until a later lookup finds them.
  QString FWatchLookupError;
  // What the watch button does now: stop (true) or start; empty before it is first set.
  std::optional<bool> FButtonStops;
  // The divider's place before the table widened the left column, to go back to.
  QList<int> FListSizes;
  // Points at this window until it is destroyed; handlers of workers go through it.
  std::shared_ptr<TfmMainView*> FSelf;
  bool FClosing = false;
  // A refresh asked for while busy, run when the worker ends.
  bool FRefreshPending = false;
  // What the running worker asked the map for, and what the map on screen was asked
  // for: a pending refresh that would ask for the same is not needed.
  TSize FAskedSize{};
  TPointF FWorkerMarker;
  TSize FShownSize{};
  TPointF FShownMarker;
  int FSelectedRow = -1;  // the row whose selection lvHopsChange last saw
  // The modifiers of an Enter pressed in edHostName and not yet released: Shift is read
  // from the press, as a quick Shift+Enter may let Shift go before Enter.
  std::optional<Qt::KeyboardModifiers> FEnterPress;
  QPointer<QMessageBox> FMessage;
};

template <typename... TArgs>
auto TfmMainView::Handler(void (TfmMainView::*Method)(TArgs...)) {
  return [Self = FSelf, Method](TArgs... Args) {
    if (*Self)
      ((*Self)->*Method)(std::forward<TArgs>(Args)...);
  };
}

}  // namespace orbitrace
