#include "GUI.MainView.h"

#include "ui_GUI.MainView.h"

#include "Core.HostNames.h"
#include "Core.PrintableText.h"
#include "GUI.ActivityIndicator.h"
#include "GUI.FitLabel.h"
#include "GUI.Flags.h"
#include "GUI.HopHistory.h"
#include "GUI.HopList.h"
#include "GUI.MapLegend.h"
#include "GUI.WatchAlerts.h"
#include "GUI.WatchHistory.h"
#include "GUI.WatchSession.h"
#include "GUI.WatchTable.h"
#include "GUI.WatchTabs.h"
#include "IPUtil.Linux.h"
#include "Trace.Format.h"
#include "Trace.PlaceHints.h"
#include "Trace.Target.h"

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>

#include <cstdio>

namespace orbitrace {

namespace {

constexpr int kResizeDelayMs = 100;
// Design sizes of the window and its left column.
constexpr QSize kInitialClientSize{640, 480};
// The field takes this many characters. The field itself takes more, so that text cut
// here, typed or pasted, is known to be cut and the user told.
constexpr int kMaxTargetChars = 64;
constexpr int kLeftColumnWidth = 201;

// Outside text (a service's place or network, a resolver's name, an error that quotes
// them) for a row, its tooltip and the copied details, where a line break would forge a
// line: with its control characters made visible, as the command line prints them.
QString Shown(const std::string& Outside) {
  return QString::fromStdString(PrintableText(Outside));
}

}  // namespace

TfmMainView::TfmMainView(TOwnerThread& Owner, QWidget* Parent)
    : QWidget(Parent),
      FUi(std::make_unique<Ui::TfmMainView>()),
      FOwner(Owner),
      FLocale(UserLocale()),
      FSelf(std::make_shared<TfmMainView*>(this)) {
  InitResources();
  FUi->setupUi(this);

  // FormCreate: the window's own lists.
  FComputerList = std::make_unique<TComputerList>();
  FLocationList = std::make_unique<TLocationList>();
  FPlaceHints = std::make_unique<TPlaceHints>();

  FHops = new THopListModel(this);
  FUi->lvHops->setModel(FHops);
  FUi->lvHops->setItemDelegate(new THopItemDelegate(FUi->lvHops));
  connect(FUi->lvHops->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // Only a move to another row is a change; clearing the list resets the row first.
    const int Row = SelectedRow();
    if (Row == FSelectedRow)
      return;
    FSelectedRow = Row;
    lvHopsChange();
  });
  FWatchTable = new TWatchTableModel(FLocale, this);
  FUi->tvWatch->setModel(FWatchTable);
  FUi->tvWatch->setItemDelegate(new TWatchItemDelegate(FUi->tvWatch));
  // A little smaller than the window's text, so that all twelve columns fit beside the
  // map in the window's starting size.
  constexpr double kTableFontScale = 0.92;
  QFont TableFont = FUi->tvWatch->font();
  TableFont.setPointSizeF(TableFont.pointSizeF() * kTableFontScale);
  FUi->tvWatch->setFont(TableFont);
  FUi->tvWatch->horizontalHeader()->setFont(TableFont);
  FUi->tvWatch->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // The host takes what the other columns leave, and elides the rest (its tooltip has it all).
  FUi->tvWatch->horizontalHeader()->setSectionResizeMode(TWatchTableModel::Host, QHeaderView::Stretch);
  FUi->tvWatch->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  connect(FUi->tvWatch, &QWidget::customContextMenuRequested, this, [this](const QPoint& Position) {
    UpdateActions();
    FUi->pmWatch->popup(FUi->tvWatch->viewport()->mapToGlobal(Position));
  });
  connect(FUi->tvWatch->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    UpdateActions();
    UpdateHopHistory();
    RefreshMap();
  });
  // The selected hop's chart under the table, kept short so the table keeps its rows.
  FHopHistory = new THopHistory(FUi->pnLeft);
  FHopHistory->setObjectName(QStringLiteral("chHopHistory"));
  FHopHistory->setMinimumWidth(1);
  FHopHistory->setMaximumHeight(FHopHistory->sizeHint().height());
  FHopHistory->hide();
  FUi->loLeft->insertWidget(FUi->loLeft->indexOf(FUi->tvWatch) + 1, FHopHistory);
  SetUpWatchTabs();
  FMapLegend = new TMapLegend(FUi->lbMapNote->parentWidget());
  FMapLegend->setObjectName(QStringLiteral("pnMapLegend"));
  FMapLegend->hide();
  FSinceWatchMap = std::make_unique<QElapsedTimer>();
  FWatchMapDelay = new QTimer(this);
  FWatchMapDelay->setObjectName(QStringLiteral("tmWatchMapDelay"));
  FWatchMapDelay->setSingleShot(true);
  // A coarse timer may fire early, and the interval is a promise.
  FWatchMapDelay->setTimerType(Qt::PreciseTimer);
  connect(FWatchMapDelay, &QTimer::timeout, this, &TfmMainView::StartWatchMap);
  connect(FUi->btWatch, &QToolButton::clicked, this, &TfmMainView::btWatchClick);
  // Ctrl+S wherever the focus is in the window.
  FUi->acSaveReport->setShortcutContext(Qt::WindowShortcut);
  addAction(FUi->acSaveReport);
  connect(FUi->acSaveReport, &QAction::triggered, this, &TfmMainView::acSaveReportExecute);
  FUi->acTimeline->setShortcutContext(Qt::WindowShortcut);
  addAction(FUi->acTimeline);
  connect(FUi->acTimeline, &QAction::triggered, this, &TfmMainView::acTimelineExecute);
  connect(FUi->acCopyRow, &QAction::triggered, this, &TfmMainView::acCopyRowExecute);
  FUi->lvHops->installEventFilter(this);
  FUi->lvHops->viewport()->installEventFilter(this);
  FUi->edHostName->installEventFilter(this);
  // Escape, or a click on the turning spinner, stops what runs.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
          &TfmMainView::StopRun);
  connect(FUi->aiActive, &TActivityIndicator::clicked, this, &TfmMainView::StopRun);
  connect(FUi->edHostName, &QLineEdit::textEdited, this, [this](const QString& Text) {
    if (Text.size() > kMaxTargetChars) {
      FUi->edHostName->setText(Text.left(kMaxTargetChars));
      FUi->lbInputNote->show();
    } else if (Text.size() < kMaxTargetChars) {
      FUi->lbInputNote->hide();
    }
  });
  FUi->ivMap->installEventFilter(this);
  FUi->gplOutput->installEventFilter(this);

  // The left column keeps its width; the map column takes the rest.
  FUi->spMain->setStretchFactor(0, 0);
  FUi->spMain->setStretchFactor(1, 1);
  FUi->spMain->setSizes(
      {kLeftColumnWidth, kInitialClientSize.width() - kLeftColumnWidth - FUi->spMain->handleWidth()});
  // A divider the user drags during a watch stays where they put it.
  connect(FUi->spMain, &QSplitter::splitterMoved, this, [this] {
    if (FUi->tvWatch->isVisible())
      FDividerMoved = true;
  });

  connect(FUi->acCopyIPAddress, &QAction::triggered, this, &TfmMainView::acCopyIPAddressExecute);
  connect(FUi->acCopyDetails, &QAction::triggered, this, &TfmMainView::acCopyDetailsExecute);
  connect(FUi->pmCopy, &QMenu::aboutToShow, this, &TfmMainView::UpdateActions);
  // The actions follow the selection whenever the program is idle.
  if (auto* Dispatcher = QAbstractEventDispatcher::instance(thread()))
    connect(Dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TfmMainView::UpdateActions);
  UpdateActions();
  UpdateWatchButton();

  FResizeDelay = new QTimer(this);
  FResizeDelay->setObjectName(QStringLiteral("tmResizeDelay"));
  FResizeDelay->setInterval(kResizeDelayMs);
  connect(FResizeDelay, &QTimer::timeout, this, &TfmMainView::tmResizeDelayTimer);
  FResizeDelay->start();

  resize(kInitialClientSize);
  if (const QScreen* Screen = QGuiApplication::primaryScreen())
    move(Screen->availableGeometry().center() - rect().center());
  FUi->edHostName->setFocus();
}

void TfmMainView::SaveLayout() const {
  QSettings Settings;
  Settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
  Settings.setValue(QStringLiteral("window/divider"), FUi->spMain->saveState());
  SaveWatches();
}

void TfmMainView::RestoreLayout() {
  const QSettings Settings;
  // A geometry for a screen that is gone is fitted to the screens there are.
  restoreGeometry(Settings.value(QStringLiteral("window/geometry")).toByteArray());
  FUi->spMain->restoreState(Settings.value(QStringLiteral("window/divider")).toByteArray());
}

TfmMainView::~TfmMainView() {
  FLookup.reset();
  StopWorker();
  StopWatchOnClose();
  // The table's view outlives the route it reads, in the widgets' own teardown.
  FWatchTable->SetState(nullptr);
  *FSelf = nullptr;
  // FormDestroy: the lists go with their owner.
}

std::unique_ptr<TRoutingThread> TfmMainView::NewRoutingThread(TOwnerThread& Owner) {
  return std::make_unique<TRoutingThread>(Owner);
}

std::unique_ptr<TMappingThread> TfmMainView::NewMappingThread(TOwnerThread& Owner) {
  return std::make_unique<TMappingThread>(Owner);
}

bool TfmMainView::IcmpAllowed(TAddrType Family) const {
  return IcmpEchoAllowed(Family);
}

// ---- events of the controls ------------------------------------------------------

bool TfmMainView::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FUi->edHostName &&
      (Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease)) {
    // A trace starts on the release of an Enter pressed in the field itself: the
    // release of the Enter that dismissed a message box reaches the field too, and
    // must not start the same lookup again.
    const auto* Key = static_cast<QKeyEvent*>(Event);
    const bool Enter = Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter;
    if (Enter && !Key->isAutoRepeat()) {
      if (Event->type() == QEvent::KeyPress) {
        FEnterPress = Key->modifiers();
      } else if (const auto Press = std::exchange(FEnterPress, std::nullopt)) {
        edHostNameKeyUp(Key->key(), *Press | Key->modifiers());
      }
    }
  } else if (Watched == FUi->edHostName && Event->type() == QEvent::FocusOut) {
    FEnterPress.reset();
  } else if (Watched == FUi->lvHops && Event->type() == QEvent::KeyPress) {
    // The menu keys, on platforms that do not turn them into a menu request themselves.
    const auto* Key = static_cast<QKeyEvent*>(Event);
    if (Key->key() == Qt::Key_Menu || (Key->key() == Qt::Key_F10 && Key->modifiers() == Qt::ShiftModifier)) {
      ShowContextMenu(RowMenuPosition());
      return true;
    }
  } else if ((Watched == FUi->lvHops || Watched == FUi->lvHops->viewport()) &&
             Event->type() == QEvent::ContextMenu) {
    const auto* Menu = static_cast<QContextMenuEvent*>(Event);
    ShowContextMenu(Menu->reason() == QContextMenuEvent::Keyboard ? RowMenuPosition() : Menu->globalPos());
    return true;
  } else if (Watched == FUi->gplOutput && Event->type() == QEvent::Resize) {
    ArrangeSummary();
  } else if (Watched == FUi->ivMap && Event->type() == QEvent::Resize) {
    // Dragging the splitter resizes the map as surely as resizing the window does.
    FormResize();
  }
  return QWidget::eventFilter(Watched, Event);
}

void TfmMainView::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  FormResize();
}

QPoint TfmMainView::RowMenuPosition() const {
  // From the keyboard the menu opens at the current row, where the user looks.
  const QRect Row = FUi->lvHops->visualRect(FUi->lvHops->currentIndex());
  return FUi->lvHops->viewport()->mapToGlobal(Row.isValid() ? Row.center() : QPoint(0, 0));
}

void TfmMainView::ShowContextMenu(const QPoint& Position) {
  UpdateActions();
  FUi->pmCopy->popup(Position);
}

void TfmMainView::UpdateActions() {
  WhenItemSelected(FUi->acCopyIPAddress);
  WhenItemSelected(FUi->acCopyDetails);
  FUi->acSaveReport->setEnabled(FWatchState && FWatchState->Rounds() > 0);
  FUi->acTimeline->setEnabled(FWatchState != nullptr);
  FUi->acCopyRow->setEnabled(FUi->tvWatch->selectionModel()->hasSelection() &&
                             QGuiApplication::clipboard() != nullptr);
}

// ---- trace control and hop list ----------------------------------------------------

void TfmMainView::edHostNameKeyUp(int Key, Qt::KeyboardModifiers Shift) {
  if (Key != Qt::Key_Return && Key != Qt::Key_Enter)
    return;
  // While a watch runs, Ctrl+Enter watches in a tab of its own.
  if (FRouting && !((Shift & Qt::ControlModifier) && FWatch && !TraceRunning()))
    return;
  StartFromField((Shift & Qt::ShiftModifier) ? atIPv6 : atIPv4, (Shift & Qt::ControlModifier) != 0);
}

void TfmMainView::StartFromField(TAddrType Family, bool Watch) {
  const QString Text = FUi->edHostName->text();
  if (Text.trimmed().isEmpty()) {
    FUi->edHostName->setFocus();
    return;
  }
  const std::string Typed = Text.toStdString();
  if (IsAddressTarget(Typed)) {
    WhenTargetAnswer(Text, LookUpTarget(Typed, Family), Watch);
    return;
  }
  // A name server may take seconds: the window stays live, busy, and can be stopped.
  FLookup = std::make_unique<TTargetLookup>(
      FOwner, Typed, Family,
      [this, Text, Watch](const TTargetAnswer& Answer) { WhenTargetAnswer(Text, Answer, Watch); },
      TargetLookUp());
  FLookupForWatch = Watch;
  BeginActivity();
}

void TfmMainView::WhenTargetAnswer(const QString& Text, const TTargetAnswer& Answer, bool Watch) {
  if (FClosing)
    return;
  if (FLookup) {
    FLookup.reset();
    SyncActivity();
  }
  if (!FRestoreQueue.isEmpty())
    QTimer::singleShot(0, this, [this] { RestoreNextWatch(); });
  switch (Answer.Outcome) {
    case TTargetAnswer::taFound:
      if (Watch)
        StartWatch(Answer.Address, Text);
      else
        StartTrace(Answer.Address);
      break;
    case TTargetAnswer::taUnknown:
      ShowMessage(tr("Unknown name: %1").arg(Text));
      break;
    case TTargetAnswer::taFailed:
      ShowMessage(tr("Name lookup failed: %1").arg(QString::fromStdString(Answer.Reason)));
      break;
  }
}

void TfmMainView::ClearRoute() {
  // Clearing drops the selection without a selection change.
  FSelectedRow = -1;
  FHops->Clear();
  FUi->ivMapImage->clear();
  FUi->ivMapImage->resize(0, 0);
  WhenRouteSum(nullptr, 0, 0, 0);
  // The cleared map shows no marker, and nothing asked for while the last worker ran
  // is wanted any more.
  FLastAddr = TIPAddr();
  FRefreshPending = false;
  FShownSize = {};
  FShownMarker = {};
  // The coloured map and its key belong to a watch's route.
  FLegendWanted = false;
  FMapLegend->hide();
  FWatchMapDelay->stop();
  FSinceWatchMap->invalidate();
  // The last route's lookups are let go; this one's names come as they are found.
  FNames.reset();
}

TWindowProbe TfmMainView::ChooseProbeFor(const TIPAddr& Target) {
  TWindowProbe Choice =
      ChooseWindowProbe(QSettings(), Target.Ver, [this](TAddrType Family) { return IcmpAllowed(Family); });
  FUi->lbProbeNote->setText(Choice.Note);
  FUi->lbProbeNote->setToolTip(Choice.Reason);
  FUi->lbProbeNote->setVisible(!Choice.Note.isEmpty());
  return Choice;
}

void TfmMainView::StartTrace(const TIPAddr& Target) {
  ClearRoute();
  // The one-shot list again, and the last watch's route goes.
  ShowWatchTable(false);
  FWatchTable->SetState(nullptr);
  FWatchState.reset();
  UpdateActions();
  UpdateTabs();
  if (QSettings().value(QStringLiteral("trace/names"), true).toBool())
    FNames = std::make_shared<THostNames>(
        FOwner,
        [this](const TIPAddr& Address, const std::string& Name) {
          for (const int Row : FHops->RowsWithText(QString::fromStdString(Address.ToString())))
            FHops->SetName(Row, Shown(Name));
        },
        NameResolver());

  std::unique_ptr<TRoutingThread> Thread = NewRoutingThread(FOwner);
  Thread->SetTarget(Target);
  // The fast trace, when the user's configuration asks for it: the same hops, sooner.
  Thread->SetParallel(QSettings().value(QStringLiteral("trace/parallel"), 1).toInt());
  const TWindowProbe Probe = ChooseProbeFor(Target);
  Thread->SetProbe(Probe.Spec);
  Thread->SetFlows(Probe.Flows);
  if (FNames)
    Thread->SetNameHints(
        [Names = FNames](const TIPAddr& Address, std::string* Name) { return Names->State(Address, Name); },
        NameHintReader());
  Thread->SetFreeOnTerminate(true);
  Thread->SetOnComputer(Handler(&TfmMainView::WhenComputer));
  Thread->SetOnLocation(Handler(&TfmMainView::WhenLocation));
  Thread->SetOnGetImage(Handler(&TfmMainView::WhenGetImage));
  Thread->SetOnMapImage(Handler(&TfmMainView::WhenMapImage));
  Thread->SetOnRouteSum(Handler(&TfmMainView::WhenRouteSum));
  Thread->SetOnTerminate(Handler(&TfmMainView::WhenThreadTerminate));
  FWorkerMarker = {};
  StartWorker(std::move(Thread));
}

TNameHintReader TfmMainView::NameHintReader() const {
  return FPlaceHints->Reader();
}

void TfmMainView::StartWorker(std::unique_ptr<TMappingThread> Thread) {
  // What the last route's map said goes with it.
  if (dynamic_cast<TRoutingThread*>(Thread.get()))
    SetMapNote(QString());
  // A sharp map on a screen with two or more device pixels to a unit.
  Thread->SetPixelRatio(devicePixelRatioF() >= 2 ? 2 : 1);
  Thread->Start();
  // From here the worker owns itself; the pointer serves only to stop it on close.
  FWorker = Thread.release();
  BeginActivity();
}

void TfmMainView::BeginActivity() {
  FRouting = true;
  FUi->aiActive->setVisible(true);
  FUi->aiActive->setEnabled(true);
  UpdateWatchButton();
}

void TfmMainView::EndActivity() {
  FRouting = false;
  FUi->aiActive->setEnabled(false);
  FUi->aiActive->setVisible(false);
  UpdateWatchButton();
}

void TfmMainView::WhenComputer(TThread*, int32_t, const TComputerItem& ComputerItem) {
  if (FClosing)
    return;
  if (ComputerItem.Result() == prNone)
    AppendHop(QStringLiteral("*"), QString());
  else {
    const int Row = AppendHop(QString::fromStdString(ComputerItem.IPAddr().ToString()),
                              QString::number(ComputerItem.RTT()) + QStringLiteral("ms"));
    FHops->SetResponders(Row, ComputerItem.Responders());
    FHops->SetUnreachable(Row, HopKind(ComputerItem));
    if (FNames) {
      std::string Name;
      // A router seen at an earlier TTL has its name already.
      if (FNames->State(ComputerItem.IPAddr(), &Name) == THostNames::nsNamed)
        FHops->SetName(Row, Shown(Name));
      FNames->Lookup(ComputerItem.IPAddr());
    }
  }
}

int TfmMainView::AppendHop(const QString& Text, const QString& Detail) {
  // The list follows the newest row while the user has neither selected a row nor
  // scrolled away from the end.
  const QScrollBar* Bar = FUi->lvHops->verticalScrollBar();
  const bool Follow = SelectedRow() < 0 && Bar->value() == Bar->maximum();
  const int Row = FHops->Append(Text, Detail);
  if (Follow)
    FUi->lvHops->scrollToBottom();
  return Row;
}

void TfmMainView::WhenLocation(TThread*, const TIPAddr& IPAddr, const TLocationItem& LocationItem) {
  if (FClosing)
    return;
  const std::string Where = PlaceText(LocationItem);
  QString Place = Where.empty() ? QString() : QStringLiteral(" ") + Shown(Where);
  if (!Place.isEmpty() && LocationItem.Source() == TPlaceSource::Name)
    Place += tr(" (from its name)");
  const std::optional<THintRecord>& Hint = LocationItem.NameHint();
  const QString Refused = Hint && !Hint->Rejected.empty()
                              ? tr("Not placed by its name: %1").arg(Shown(Hint->Rejected))
                              : QString();
  const std::string& Code =
      !LocationItem.CountryCode().empty() ? LocationItem.CountryCode() : LocationItem.ContinentCode();
  QPixmap Flag;
  const bool HasFlag = !Code.empty() && LoadFlag(QString::fromStdString(Code), Flag, devicePixelRatioF());
  const QString Network = Shown(NetworkText(LocationItem));

  for (const int Row : FHops->RowsWithText(QString::fromStdString(IPAddr.ToString()))) {
    if (!Place.isEmpty())
      FHops->SetDetail(Row, FHops->Detail(Row) + Place);
    if (HasFlag)
      FHops->SetImage(Row, Flag);
    if (!Network.isEmpty())
      FHops->SetNetwork(Row, Network);
    if (!Refused.isEmpty())
      FHops->SetHint(Row, Refused);
  }
}

void TfmMainView::WhenThreadTerminate(TThread* Sender) {
  FWorker = nullptr;
  if (FClosing)
    return;
  auto* Worker = static_cast<TMappingThread*>(Sender);
  const bool Trace = dynamic_cast<TRoutingThread*>(Worker) != nullptr;
  EndActivity();
  FComputerList->CloneFrom(Worker->ComputerList());
  FLocationList->CloneFrom(Worker->LocationList());
  // A trace's rows are its hops in order; the places that cannot be true get a mark.
  if (Trace)
    for (const TImplausibleHop& Hop : FindImplausibleHops(*FComputerList, *FLocationList))
      if (Hop.Index < static_cast<size_t>(FHops->rowCount()))
        FHops->SetWarning(static_cast<int>(Hop.Index), Shown(Hop.Reason));

  if (Trace && !Worker->Terminated() && Worker->FatalError().empty())
    ShowPlacement();
  // The window has no line of its own for it: standard error, once.
  if (Trace && FNames && !FHintsOffSaid) {
    FHintsOffSaid = true;
    if (const std::string Problem = FPlaceHints->Problem(); !Problem.empty())
      std::fprintf(stderr, "orbitrace: no places from host names: %s\n", PrintableText(Problem).c_str());
  }

  if (!Worker->FatalError().empty()) {
    // Shown once the worker's hand-over has returned, so that it can end meanwhile.
    const QString Text = Trace ? tr("The trace stopped because of an error.")
                               : tr("The map could not be fetched because of an error.");
    const QString Details = Shown(Worker->FatalError());
    QTimer::singleShot(0, this, [this, Text, Details] { ShowMessage(Text, Details); });
  }
  if (FRefreshPending) {
    FRefreshPending = false;
    if (MapOutOfDate())
      RefreshMap();
  }
}

void TfmMainView::StopRun() {
  if (FLookup && !FClosing) {
    // The name is not waited for; the window is idle again at once.
    FLookup.reset();
    SyncActivity();
    return;
  }
  if (FWatch && !FClosing) {
    // The round under way is dropped; the rounds so far stay in the table.
    FWatch->Terminate();
    return;
  }
  if (!FWorker || FClosing)
    return;
  // The probe under way finishes and nothing after it starts; the rows found so far
  // stay, and the worker's end makes the window idle as a normal end does. A refresh
  // asked for meanwhile is not wanted any more.
  FRefreshPending = false;
  FWorker->Terminate();
}

void TfmMainView::StopWorker() {
  if (!FWorker)
    return;
  // Closing ends the run: the probe under way finishes, nothing after it starts. The
  // worker's events are served meanwhile and do nothing; one that is still busy after
  // the wait (a lookup that waits for its service) is left to end on its own, cut off
  // from the window.
  constexpr std::chrono::milliseconds kCloseWait{1300};
  constexpr std::chrono::milliseconds kPoll{20};
  FClosing = true;
  FWorker->Terminate();
  const auto Deadline = std::chrono::steady_clock::now() + kCloseWait;
  while (FWorker && std::chrono::steady_clock::now() < Deadline)
    FOwner.ServePosted(kPoll);
  FWorker = nullptr;
}

// ---- summary labels and copy actions ---------------------------------------------

void TfmMainView::ArrangeSummary() {
  // Below this width two labels side by side would each shrink past reading.
  constexpr int kStackBelow = 240;
  // Three lines share the panel's height: a smaller largest size keeps each inside its own.
  constexpr int kStackedPixelSize = 15;
  constexpr int kSideBySidePixelSize = 20;
  constexpr int kHopsColumnStretch = 3314;  // as the layout file has it
  auto* Grid = static_cast<QGridLayout*>(FUi->gplOutput->layout());
  const bool Stack = FUi->gplOutput->width() < kStackBelow;
  if (Stack == FSummaryStacked)
    return;
  FSummaryStacked = Stack;
  for (QWidget* Label : {static_cast<QWidget*>(FUi->lbDistance), static_cast<QWidget*>(FUi->lbRoundTrip),
                         static_cast<QWidget*>(FUi->lbHops)})
    Grid->removeWidget(Label);
  Grid->addWidget(FUi->lbDistance, 0, 0);
  Grid->addWidget(FUi->lbRoundTrip, 1, 0);
  Grid->addWidget(FUi->lbHops, Stack ? 2 : 0, Stack ? 0 : 1);
  Grid->setRowStretch(2, Stack ? 1 : 0);
  Grid->setColumnStretch(1, Stack ? 0 : kHopsColumnStretch);
  for (TFitLabel* Label : {FUi->lbDistance, FUi->lbRoundTrip, FUi->lbHops})
    Label->setMaxPixelSize(Stack ? kStackedPixelSize : kSideBySidePixelSize);
}

void TfmMainView::WhenRouteSum(TThread* Sender, uint32_t Distance, uint32_t Rtt, uint32_t Hops) {
  if (FClosing)
    return;
  // No sender: the labels are being cleared.
  const bool Answered = Sender && TargetAnswered(static_cast<TRoutingThread*>(Sender)->ComputerList());
  FUi->lbDistance->SetFittedText(QString::fromStdString(DistanceLabel(Distance, FLocale)));
  FUi->lbRoundTrip->SetFittedText(QString::fromStdString(RoundTripLabel(Rtt, Answered)));
  FUi->lbHops->SetFittedText(QString::fromStdString(HopsLabel(Hops)));
}

void TfmMainView::WhenItemSelected(QAction* Sender) {
  Sender->setEnabled(SelectedRow() >= 0 && QGuiApplication::clipboard() != nullptr);
}

void TfmMainView::acCopyIPAddressExecute() {
  const int Row = SelectedRow();
  if (Row >= 0)
    CopyToClipboard(FHops->Text(Row));
}

void TfmMainView::acCopyDetailsExecute() {
  const int Row = SelectedRow();
  if (Row >= 0)
    CopyToClipboard(FHops->Detail(Row));
}

void TfmMainView::CopyToClipboard(const QString& Text) {
  if (QClipboard* Clipboard = QGuiApplication::clipboard())
    Clipboard->setText(Text);
}

int TfmMainView::SelectedRow() const {
  const QModelIndexList Rows = FUi->lvHops->selectionModel()->selectedRows();
  return Rows.isEmpty() ? -1 : Rows.first().row();
}

// ---- messages ----------------------------------------------------------------------

void TfmMainView::ShowMessage(const QString& Text, const QString& Details) {
  // Modal, but not a nested event loop: the window's workers go on being served.
  if (FMessage)
    FMessage->close();
  auto* Box = new QMessageBox(QMessageBox::Warning, windowTitle(), Text, QMessageBox::Ok, this);
  Box->setAttribute(Qt::WA_DeleteOnClose);
  Box->setWindowModality(Qt::ApplicationModal);
  if (!Details.isEmpty())
    Box->setInformativeText(Details);
  FMessage = Box;
  Box->show();
}

}  // namespace orbitrace
