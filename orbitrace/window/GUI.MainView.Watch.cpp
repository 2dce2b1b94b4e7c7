// The window's watch: starting and stopping it, the table and summary it feeds, and
// its saved report.

#include "GUI.MainView.h"

#include "ui_GUI.MainView.h"

#include "Core.HostNames.h"
#include "Core.PrintableText.h"
#include "GUI.ActivityIndicator.h"
#include "GUI.FitLabel.h"
#include "GUI.MapLegend.h"
#include "GUI.WatchAlerts.h"
#include "GUI.WatchHistory.h"
#include "GUI.WatchSession.h"
#include "GUI.WatchTable.h"
#include "GUI.WatchTabs.h"
#include "Trace.Format.h"
#include "Trace.PlaceHints.h"
#include "Trace.WatchReport.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QSaveFile>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <cmath>

namespace orbitrace {

namespace {

QString Shown(const std::string& Outside) {
  return QString::fromStdString(PrintableText(Outside));
}

bool KnownReportForm(const QString& Path) {
  const QString Suffix = QFileInfo(Path).suffix().toLower();
  return Suffix == QLatin1String("json") || Suffix == QLatin1String("csv") || Suffix == QLatin1String("png");
}

// Every byte or false. A short write is followed by one for the rest, so that the write
// that fails is the one that says why (a full disk takes part of a write without a word).
bool WriteWhole(QIODevice& Device, const QByteArray& Bytes) {
  for (qint64 Done = 0; Done < Bytes.size();) {
    const qint64 Written = Device.write(Bytes.constData() + Done, Bytes.size() - Done);
    if (Written <= 0)
      return false;
    Done += Written;
  }
  return true;
}

}  // namespace

std::unique_ptr<TWatchThread> TfmMainView::NewWatchThread(TOwnerThread& Owner) {
  return std::make_unique<TWatchThread>(Owner);
}

void TfmMainView::btWatchClick() {
  if (FWatch || (FLookup && FLookupForWatch)) {
    StopRun();
    return;
  }
  if (FRouting)
    return;
  // Shift held while clicking asks for IPv6, as Shift+Enter does.
  const bool Shift = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
  StartFromField(Shift ? atIPv6 : atIPv4, true);
}

void TfmMainView::UpdateWatchButton() {
  const bool Stops = FWatch || (FLookup && FLookupForWatch);
  QToolButton* Button = FUi->btWatch;
  // A one-shot trace or a map is stopped by Escape or the spinner, not here.
  Button->setEnabled(Stops || !FRouting);
  if (FTabs)
    UpdateTabs();
  // Changed only when it changes: a new text or icon asks the layout again.
  if (FButtonStops == Stops)
    return;
  FButtonStops = Stops;
  Button->setText(Stops ? tr("Stop") : tr("Watch"));
  Button->setIcon(style()->standardIcon(Stops ? QStyle::SP_MediaStop : QStyle::SP_BrowserReload));
  Button->setToolTip(Stops ? tr("Stop watching (Esc)") : tr("Watch (Ctrl+Enter)"));
  Button->setAccessibleName(Stops ? tr("Stop watching") : tr("Watch"));
}

void TfmMainView::ShowWatchTable(bool Show) {
  if (Show == FUi->tvWatch->isVisible())
    return;
  FUi->tvWatch->setVisible(Show);
  FUi->lvHops->setVisible(!Show);
  UpdateHopHistory();
  QSplitter* Splitter = FUi->spMain;
  if (!Show) {
    // The list gets its column back as it was.
    if (!FListSizes.isEmpty())
      Splitter->setSizes(FListSizes);
    FListSizes.clear();
    return;
  }
  FListSizes = Splitter->sizes();
  FDividerMoved = false;
  FitWatchColumn();
}

int TfmMainView::WatchTableWidth() const {
  // Every column at its contents' width, the host's up to a limit (it elides beyond),
  // and room for a vertical scroll bar, so that rows coming later do not push the last
  // column out of sight.
  constexpr int kMaxHostWidth = 240;
  const QTableView* Table = FUi->tvWatch;
  const QAbstractItemView* View = Table;  // QTableView hides the size hint it overrides
  const QHeaderView* Header = Table->horizontalHeader();
  int Width = 0;
  for (int Column = 0; Column < FWatchTable->columnCount(); ++Column)
    Width += Column == TWatchTableModel::Host
                 ? std::clamp(std::max(View->sizeHintForColumn(Column), Header->sectionSizeHint(Column)),
                              Header->minimumSectionSize(), kMaxHostWidth)
                 : Header->sectionSize(Column);
  return Width + 2 * Table->frameWidth() + Table->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

void TfmMainView::FitWatchColumn() {
  if (FDividerMoved || FUi->tvWatch->isHidden())
    return;
  QSplitter* Splitter = FUi->spMain;
  const QList<int> Sizes = Splitter->sizes();
  if (Sizes.size() != 2)
    return;
  const int Total = Sizes[0] + Sizes[1];
  const int Room = Total - FUi->pnRight->minimumSizeHint().width();
  const int Left = std::min(WatchTableWidth(), std::max(Room, FUi->pnLeft->minimumWidth()));
  if (Left == Sizes[0])
    return;
  // Set by the program, not the user: the divider stays the table's.
  const QSignalBlocker Quiet(Splitter);
  Splitter->setSizes({Left, Total - Left});
}

void TfmMainView::StartWatch(const TIPAddr& Target, const QString& Typed) {
  // The tab's own watch stays; this one goes beside it.
  if (FWatchState)
    AddWatchTab();
  ClearRoute();
  FWatchTyped = Typed.trimmed();
  FWatchRoundTripMs.reset();
  FComputerList->Clear();
  FLocationList->Clear();
  std::unique_ptr<TWatchThread> Thread = NewWatchThread(FOwner);
  Thread->SetTarget(Target);
  const TWindowProbe Probe = ChooseProbeFor(Target);
  Thread->SetProbe(Probe.Spec);
  Thread->SetFlows(Probe.Flows);
  FWatchProbe = {Probe.Spec, Probe.Flows, Probe.Note.toStdString()};
  FWatchHistory = NewWatchHistory(FWatchTyped);
  FWatchAlerts = NewWatchAlerts(Target.ToString());
  // The table lets go of the last route before it goes.
  FWatchTable->SetState(nullptr);
  FWatchState = std::make_unique<TRouteState>(Target, Thread->Interval());
  FWatchTable->SetState(FWatchState.get());
  ShowWatchTable(true);
  UpdateHopHistory();
  if (QSettings().value(QStringLiteral("trace/names"), true).toBool()) {
    FWatchState->SetNameHintReader(NameHintReader());
    FNames = std::make_shared<THostNames>(
        FOwner,
        // The route of this watch, shown or parked; these names go with it.
        [this, State = FWatchState.get()](const TIPAddr& Address, const std::string& Name) {
          State->SetName(Address, Name);
          if (State == FWatchState.get())
            FWatchTable->Refresh();
        },
        NameResolver());
  }

  Thread->SetFreeOnTerminate(true);
  Thread->SetOnRound(Handler(&TfmMainView::WhenRound));
  Thread->SetOnLocation(Handler(&TfmMainView::WhenWatchLocation));
  Thread->SetOnLookupError(Handler(&TfmMainView::WhenWatchLookupError));
  FWatchLookupError.clear();
  Thread->SetOnTerminate(Handler(&TfmMainView::WhenWatchTerminate));
  SetMapNote(QString());
  Thread->Start();
  // From here the watch owns itself; the pointer serves to stop it.
  FWatch = Thread.release();
  BeginActivity();
  UpdateActions();
  UpdateTabs();
}

void TfmMainView::WhenRound(TThread* Sender, const TRound& Round) {
  if (FClosing)
    return;
  if (Sender != FWatch) {
    ParkedRound(Sender, Round);
    return;
  }
  if (!FWatchState)
    return;
  const uint64_t ChangesBefore = FWatchState->RouteChangeCount();
  FWatchState->AddRound(Round);
  AlertRound(FWatchAlerts.get(), *FWatchState, Round, ChangesBefore);
  FTabs->SetMark(FCurrentTab, TWatchTabs::RouteMark(*FWatchState));
  if (FWatchHistory)
    FWatchHistory->Add(*FWatchState, Round);
  if (FNames)
    for (const TRoundProbe& Probe : Round.Probes)
      if (Probe.Result != prNone)
        FNames->Lookup(Probe.Source);
  FWatchTable->Refresh();
  FitWatchColumn();
  ShowWatchSummary();
  ShowWatchPlacement();
  UpdateActions();
  UpdateHopHistory();
  ScheduleWatchMap();
}

void TfmMainView::WhenWatchLocation(TThread* Sender, const TIPAddr& IPAddr,
                                    const TLocationItem& LocationItem) {
  if (FClosing)
    return;
  if (Sender != FWatch) {
    if (TWatchSession* Session = ParkedFor(Sender); Session && Session->State) {
      Session->State->SetLocation(IPAddr, LocationItem);
      Session->LookupError.clear();
    }
    return;
  }
  if (!FWatchState)
    return;
  FWatchState->SetLocation(IPAddr, LocationItem);
  if (!FWatchLookupError.isEmpty()) {
    FWatchLookupError.clear();
    SetMapNote(QString());
  }
  FWatchTable->Refresh();
  ShowWatchSummary();
  ShowWatchPlacement();
  ScheduleWatchMap();
}

void TfmMainView::WhenWatchTerminate(TThread* Sender) {
  if (Sender != FWatch) {
    if (TWatchSession* Session = ParkedFor(Sender)) {
      Session->Thread = nullptr;
      Session->History.reset();
    }
    return;
  }
  FWatch = nullptr;
  // Its last rounds are written before the writer's thread ends.
  FWatchHistory.reset();
  if (FClosing)
    return;
  // A map worker still running keeps the window busy; it ends the activity itself.
  if (!FWorker)
    EndActivity();
  UpdateActions();
  if (FWatchState && FWatchState->Rounds() > 0)
    ShowWatchOnMap();
  if (!Sender->FatalError().empty()) {
    const QString Details = Shown(Sender->FatalError());
    QTimer::singleShot(
        0, this, [this, Details] { ShowMessage(tr("The watch stopped because of an error."), Details); });
  }
}

void TfmMainView::ShowWatchOnMap() {
  // The route as a trace would have found it: each TTL's main responder at its average.
  FComputerList->Clear();
  const TRouteState& State = *FWatchState;
  for (int32_t Ttl = 1; Ttl <= State.Length(); ++Ttl) {
    const THopStats& Hop = State.Hops()[static_cast<size_t>(Ttl - 1)];
    auto Item = std::make_unique<TComputerItem>();
    if (const TIPAddr* Main = Hop.MainResponder()) {
      Item->SetIPAddr(*Main);
      Item->SetRTT(static_cast<uint32_t>(std::lround(Hop.AverageUs() / 1000)));
      Item->SetResult(*Main == State.Target() ? prSuccess : prExpired);
    }
    FComputerList->Add(std::move(Item));
  }
  FLocationList->CloneFrom(State.Locations());
  ShowPlacement();
  // Not in the database is not the reason when the service could not be asked.
  if (!FWatchLookupError.isEmpty())
    SetMapNote(FWatchLookupError);
  // Asked for now; what was asked for during the watch is this same map.
  FRefreshPending = false;
  RefreshMap();
}

void TfmMainView::WhenWatchLookupError(TThread* Sender, const std::string& Message) {
  if (FClosing)
    return;
  if (Sender != FWatch) {
    if (TWatchSession* Session = ParkedFor(Sender))
      Session->LookupError = tr("The hops' places could not be looked up: %1").arg(Shown(Message));
    return;
  }
  // The watch goes on and asks again later; meanwhile the map says why places are missing.
  FWatchLookupError = tr("The hops' places could not be looked up: %1").arg(Shown(Message));
  SetMapNote(FWatchLookupError);
}

void TfmMainView::ShowWatchSummary() {
  const TWatchSummary Summary = FWatchState->Summary();
  // A round that misses the target keeps the time it had: the label neither blanks nor
  // moves between rounds.
  if (Summary.TargetAverageUs > 0 || FWatchState->TargetReached())
    FWatchRoundTripMs = static_cast<uint32_t>(std::lround(Summary.TargetAverageUs / 1000));
  const QString RoundTrip =
      QString::fromStdString(RoundTripLabel(FWatchRoundTripMs.value_or(0), FWatchRoundTripMs.has_value()));
  // The font is fitted to the longest text each label may take, not to this one.
  constexpr uint32_t kWidestMs = 9999;
  constexpr uint32_t kWidestMetres = 99'999'000;
  FUi->lbDistance->SetFittedText(QString::fromStdString(DistanceLabel(Summary.DistanceMetres, FLocale)),
                                 QString::fromStdString(DistanceLabel(kWidestMetres, FLocale)));
  FUi->lbRoundTrip->SetFittedText(RoundTrip, QString::fromStdString(RoundTripLabel(kWidestMs, true)));
  FUi->lbHops->SetFittedText(QString::fromStdString(HopsLabel(static_cast<uint32_t>(Summary.Hops))),
                             QString::fromStdString(HopsLabel(kMaxTtl)));
}

void TfmMainView::ShowWatchPlacement() {
  // A failed lookup says so itself; the watch asks again.
  if (!FWatchLookupError.isEmpty() || !FWatchState || FWatchState->Rounds() == 0)
    return;
  const TRouteState& State = *FWatchState;
  // The route as a trace would list it, over the hops that answered. The service answers
  // for every address asked, blank where it knows none: until each address has its
  // answer, a place may yet come.
  TComputerList Route;
  bool AllAnswered = true;
  TLocationItem* Location = nullptr;
  for (int32_t Ttl = 1; Ttl <= State.Length(); ++Ttl) {
    auto Item = std::make_unique<TComputerItem>();
    if (const TIPAddr* Main = State.Hops()[static_cast<size_t>(Ttl - 1)].MainResponder()) {
      Item->SetIPAddr(*Main);
      Item->SetResult(prExpired);
      AllAnswered = AllAnswered && State.Locations().TryGetValue(*Main, Location);
    }
    Route.Add(std::move(Item));
  }
  const TRoutePlacement Placement = RoutePlacement(Route, State.Locations());
  if (Placement != TRoutePlacement::Placed && !AllAnswered)
    return;
  SetMapNote(PlacementNote(Placement));
}

void TfmMainView::StopWatchOnClose() {
  const auto AnyRunning = [this] {
    return FWatch || std::any_of(FSessions.begin(), FSessions.end(),
                                 [](const auto& Session) { return Session && Session->Thread; });
  };
  if (!AnyRunning())
    return;
  // As StopWorker: the rounds under way are let finish, within the wait.
  constexpr std::chrono::milliseconds kCloseWait{1300};
  constexpr std::chrono::milliseconds kPoll{20};
  FClosing = true;
  if (FWatch)
    FWatch->Terminate();
  for (const auto& Session : FSessions)
    if (Session->Thread)
      Session->Thread->Terminate();
  const auto Deadline = std::chrono::steady_clock::now() + kCloseWait;
  while (AnyRunning() && std::chrono::steady_clock::now() < Deadline)
    FOwner.ServePosted(kPoll);
  FWatch = nullptr;
  for (const auto& Session : FSessions)
    Session->Thread = nullptr;
}

void TfmMainView::acCopyRowExecute() {
  const QModelIndexList Rows = FUi->tvWatch->selectionModel()->selectedRows();
  if (Rows.isEmpty())
    return;
  // Tab-separated, as a spreadsheet pastes it; the sparkline has no text.
  QStringList Cells;
  for (int Column = 0; Column < FWatchTable->columnCount(); ++Column)
    if (Column != TWatchTableModel::Recent)
      Cells << FWatchTable->index(Rows.first().row(), Column).data().toString();
  CopyToClipboard(Cells.join(QLatin1Char('\t')));
}

// ---- the report ----------------------------------------------------------------------

QString TfmMainView::SuggestedReportName(const QString& Target, TWallClock::time_point Started) {
  // Letters, digits, dots and dashes stay; anything else a file system or a shell may
  // take otherwise (an IPv6 address's colons, a slash, a space) becomes '_'.
  QString Safe;
  for (const QChar Char : Target)
    Safe += (Char.isLetterOrNumber() && Char.unicode() < 0x80) || Char == QLatin1Char('.') ||
                    Char == QLatin1Char('-')
                ? Char
                : QLatin1Char('_');
  const QDateTime Local = QDateTime::fromSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::seconds>(Started.time_since_epoch()).count());
  return QStringLiteral("orbitrace-%1-%2.json").arg(Safe, Local.toString(QStringLiteral("yyyyMMdd-HHmm")));
}

QString TfmMainView::ReportPath() {
  const QString Json = tr("JSON (*.json)");
  const QString Csv = tr("CSV (*.csv)");
  const QString Png = tr("PNG (*.png)");
  QString Filter = Json;
  const QString Target =
      !FWatchTyped.isEmpty() ? FWatchTyped : QString::fromStdString(FWatchState->Target().ToString());
  // The dialog would confirm the name as typed; the window asks of the file it writes.
  QString Path = QFileDialog::getSaveFileName(
      this, tr("Save report"), SuggestedReportName(Target, FWatchState->Started()),
      QStringList{Json, Csv, Png}.join(QStringLiteral(";;")), &Filter, QFileDialog::DontConfirmOverwrite);
  // A name typed without a suffix takes the chosen filter's.
  if (!Path.isEmpty() && QFileInfo(Path).suffix().isEmpty())
    Path += Filter == Csv   ? QStringLiteral(".csv")
            : Filter == Png ? QStringLiteral(".png")
                            : QStringLiteral(".json");
  return Path;
}

void TfmMainView::acSaveReportExecute() {
  UpdateActions();
  if (!FUi->acSaveReport->isEnabled())
    return;
  const QString Path = ReportPath();
  if (Path.isEmpty())
    return;
  const auto Save = [this](const QString& To) {
    if (const std::optional<QString> Error = WriteReport(To))
      ShowMessage(tr("The report could not be saved to %1.").arg(To), *Error);
  };
  // Asked only of a file the report would replace; a name it cannot take is refused first.
  if (!QFileInfo(Path).isFile() || !KnownReportForm(Path)) {
    Save(Path);
    return;
  }
  auto* Question =
      new QMessageBox(QMessageBox::Question, windowTitle(),
                      tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(Path).fileName()),
                      QMessageBox::Yes | QMessageBox::No, this);
  Question->setObjectName(QStringLiteral("mbReplaceReport"));
  Question->setDefaultButton(QMessageBox::No);
  Question->setAttribute(Qt::WA_DeleteOnClose);
  // Modal without a loop of its own, as the window's messages: the watch goes on.
  Question->setWindowModality(Qt::ApplicationModal);
  connect(Question, &QMessageBox::finished, this, [this, Question, Path, Save] {
    if (Question->clickedButton() != Question->button(QMessageBox::Yes))
      return;
    // The route may have gone meanwhile.
    UpdateActions();
    if (FUi->acSaveReport->isEnabled())
      Save(Path);
  });
  Question->show();
}

std::optional<QString> TfmMainView::WriteReport(const QString& Path) const {
  if (!KnownReportForm(Path))
    return tr("Give the file a name ending in .json, .csv or .png.");
  const QString Suffix = QFileInfo(Path).suffix().toLower();
  QByteArray Bytes;
  if (Suffix == QLatin1String("json")) {
    const bool WithNames = QSettings().value(QStringLiteral("trace/names"), true).toBool();
    Bytes =
        QByteArray::fromStdString(WatchReportJson(*FWatchState, WithNames, std::nullopt, FWatchProbe) + "\n");
  } else if (Suffix == QLatin1String("csv")) {
    Bytes = QByteArray::fromStdString(WatchReportCsv(*FWatchState));
  } else {
    QBuffer Buffer(&Bytes);
    if (!Buffer.open(QIODevice::WriteOnly) || !ReportImage().save(&Buffer, "PNG"))
      return tr("The image could not be made.");
  }
  // Written whole or not at all: a file that was there stays as it was on failure. Every
  // write is checked, unbuffered, since commit() does not report a flush that fails (for
  // want of room, say) and would put an empty file in the old one's place.
  QSaveFile File(Path);
  if (!File.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    return File.errorString();
  if (!WriteWhole(File, Bytes) || !File.flush()) {
    const QString Reason = File.errorString();
    File.cancelWriting();
    return Reason.isEmpty() ? tr("Not all of the report could be written.") : Reason;
  }
  if (!File.commit())
    return File.errorString();
  return std::nullopt;
}

QImage TfmMainView::ReportHeading(int Width) const {
  // Hops whose verdict is not "ok" say why, under the facts of the watch.
  constexpr int kMargin = 8;
  const TRouteState& State = *FWatchState;
  const QString Address = QString::fromStdString(State.Target().ToString());
  const QString Target =
      FWatchTyped.isEmpty() || FWatchTyped == Address ? Address : tr("%1 (%2)").arg(FWatchTyped, Address);
  const QDateTime Started = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(State.Started().time_since_epoch()).count());
  QString Probe = QString::fromLatin1(ProbeKindName(FWatchProbe.Spec.Kind)).toUpper();
  if (FWatchProbe.Spec.Kind != pkICMP)
    Probe += tr(" to port %1").arg(FWatchProbe.Spec.DestinationPort());
  if (FWatchProbe.Flows > 1)
    Probe += tr(", %1 flows").arg(FWatchProbe.Flows);
  QStringList Facts{
      tr("Started %1").arg(Started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"))),
      tr("Probes: %1").arg(Probe),
      tr("Rounds: %1")
          .arg(QString::fromStdString(FormatGrouped(static_cast<double>(State.Rounds()), FLocale)))};
  QStringList Reasons;
  for (int Row = 0; Row < FWatchTable->rowCount(); ++Row) {
    const QString Word = FWatchTable->index(Row, TWatchTableModel::Verdict).data().toString();
    if (Word == QString::fromUtf8(VerdictWord(TVerdict::Ok).data()))
      continue;
    const QString Why = FWatchTable->index(Row, TWatchTableModel::Verdict)
                            .data(Qt::ToolTipRole)
                            .toString()
                            .section(QLatin1Char('\n'), 1);
    Reasons << tr("%1. %2 \u2014 %3: %4")
                   .arg(FWatchTable->index(Row, TWatchTableModel::Ttl).data().toString(),
                        FWatchTable->index(Row, TWatchTableModel::Host).data().toString(), Word, Why)
                   .trimmed();
  }

  QFont Title = font();
  Title.setBold(true);
  Title.setPointSizeF(Title.pointSizeF() * 1.25);
  const QFontMetrics TitleMetrics(Title);
  const QFontMetrics Metrics = fontMetrics();
  const int TextWidth = Width - 2 * kMargin;
  const QString Facts1 = Facts.join(QStringLiteral("   "));
  const QRect FactsRect = Metrics.boundingRect(QRect(0, 0, TextWidth, 10000), Qt::TextWordWrap, Facts1);
  const QString ReasonText = Reasons.join(QLatin1Char('\n'));
  const QRect ReasonRect =
      Reasons.isEmpty() ? QRect()
                        : Metrics.boundingRect(QRect(0, 0, TextWidth, 10000), Qt::TextWordWrap, ReasonText);
  const int Height = kMargin + TitleMetrics.height() + 4 + FactsRect.height() +
                     (Reasons.isEmpty() ? 0 : 4 + ReasonRect.height()) + kMargin;
  QImage Image(Width, Height, QImage::Format_RGB32);
  Image.fill(palette().color(QPalette::Window));
  QPainter Painter(&Image);
  Painter.setPen(palette().color(QPalette::WindowText));
  Painter.setFont(Title);
  int Y = kMargin;
  Painter.drawText(QRect(kMargin, Y, TextWidth, TitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   TitleMetrics.elidedText(tr("Watch of %1").arg(Target), Qt::ElideRight, TextWidth));
  Y += TitleMetrics.height() + 4;
  Painter.setFont(font());
  Painter.drawText(QRect(kMargin, Y, TextWidth, FactsRect.height()), Qt::TextWordWrap, Facts1);
  Y += FactsRect.height() + 4;
  if (!Reasons.isEmpty())
    Painter.drawText(QRect(kMargin, Y, TextWidth, ReasonRect.height()), Qt::TextWordWrap, ReasonText);
  return Image;
}

QImage TfmMainView::ReportImage() const {
  // The whole table, whatever of it the window scrolls away, beside the map and its
  // legend as the window shows them, under a heading that says what was watched.
  QTableView Table;
  Table.setAttribute(Qt::WA_DontShowOnScreen);
  Table.setFont(FUi->tvWatch->font());
  Table.setModel(FWatchTable);
  Table.setItemDelegate(new TWatchItemDelegate(&Table));
  Table.verticalHeader()->hide();
  Table.setWordWrap(false);
  Table.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Table.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Table.show();
  Table.resizeColumnsToContents();
  Table.resizeRowsToContents();
  const int Rows = FWatchTable->rowCount();
  Table.resize(Table.horizontalHeader()->length() + 2 * Table.frameWidth(),
               Table.horizontalHeader()->height() +
                   (Rows > 0 ? Table.rowViewportPosition(Rows - 1) + Table.rowHeight(Rows - 1) : 0) +
                   2 * Table.frameWidth());
  QPixmap TablePixels = Table.grab();
  QPixmap Map = FUi->ivMap->grab();
  TablePixels.setDevicePixelRatio(1);
  Map.setDevicePixelRatio(1);
  // The legend under the map, where it covers none of the route.
  QPixmap Legend;
  if (FLegendWanted) {
    // Its long form, whatever room the window's map has.
    TMapLegend Full;
    Full.setFont(FMapLegend->font());
    Full.setPalette(FMapLegend->palette());
    Full.resize(Full.SizeFor(false));
    Legend = Full.grab();
    Legend.setDevicePixelRatio(1);
  }
  constexpr int kLegendMargin = 8;
  const int MapColumn = Map.height() + (Legend.isNull() ? 0 : kLegendMargin + Legend.height());
  const int Width =
      std::max(TablePixels.width() + Map.width(), TablePixels.width() + Legend.width() + kLegendMargin);
  const QImage Heading = ReportHeading(Width);
  QImage Image(Width, Heading.height() + std::max(TablePixels.height(), MapColumn), QImage::Format_RGB32);
  Image.fill(palette().color(QPalette::Window));
  QPainter Painter(&Image);
  Painter.drawImage(0, 0, Heading);
  Painter.drawPixmap(0, Heading.height(), TablePixels);
  Painter.drawPixmap(TablePixels.width(), Heading.height(), Map);
  if (!Legend.isNull())
    Painter.drawPixmap(TablePixels.width() + kLegendMargin, Heading.height() + Map.height() + kLegendMargin,
                       Legend);
  return Image;
}

}  // namespace orbitrace
