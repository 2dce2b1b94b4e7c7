// The window's watch: starting and stopping it, the table and summary it feeds, and
// its saved report.

#include "GUI.MainView.h"

#include "ui_GUI.MainView.h"

#include "Core.HostNames.h"
#include "Core.PrintableText.h"
#include "GUI.ActivityIndicator.h"
#include "GUI.FitLabel.h"
#include "GUI.WatchTable.h"
#include "Trace.Format.h"
#include "Trace.WatchReport.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QTableView>

#include <cmath>

namespace orbitrace {

namespace {

QString Shown(const std::string& Outside) {
  return QString::fromStdString(PrintableText(Outside));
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
  // The table's columns need more room than the list: up to half the window.
  const QList<int> Sizes = Splitter->sizes();
  const QTableView* Table = FUi->tvWatch;
  const int Wanted = Table->horizontalHeader()->length() + 2 * Table->frameWidth() +
                     Table->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int Total = Sizes.value(0) + Sizes.value(1);
  const int Left = std::min(Wanted, Total / 2);
  if (Sizes.size() == 2 && Left > Sizes[0]) {
    FListSizes = Sizes;
    Splitter->setSizes({Left, Total - Left});
  }
}

void TfmMainView::StartWatch(const TIPAddr& Target) {
  ClearRoute();
  FComputerList->Clear();
  FLocationList->Clear();
  std::unique_ptr<TWatchThread> Thread = NewWatchThread(FOwner);
  Thread->SetTarget(Target);
  const TWindowProbe Probe = ChooseProbeFor(Target);
  Thread->SetProbe(Probe.Spec);
  Thread->SetFlows(Probe.Flows);
  FWatchProbe = {Probe.Spec, Probe.Flows, Probe.Note.toStdString()};
  // The table lets go of the last route before it goes.
  FWatchTable->SetState(nullptr);
  FWatchState = std::make_unique<TRouteState>(Target, Thread->Interval());
  FWatchTable->SetState(FWatchState.get());
  ShowWatchTable(true);
  UpdateHopHistory();
  if (QSettings().value(QStringLiteral("trace/names"), true).toBool())
    FNames = std::make_unique<THostNames>(
        FOwner,
        [this](const TIPAddr& Address, const std::string& Name) {
          if (!FWatchState)
            return;
          FWatchState->SetName(Address, Name);
          FWatchTable->Refresh();
        },
        NameResolver());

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
}

void TfmMainView::WhenRound(TThread*, const TRound& Round) {
  if (FClosing || !FWatchState)
    return;
  FWatchState->AddRound(Round);
  if (FNames)
    for (const TRoundProbe& Probe : Round.Probes)
      if (Probe.Result != prNone)
        FNames->Lookup(Probe.Source);
  FWatchTable->Refresh();
  ShowWatchSummary();
  UpdateActions();
  UpdateHopHistory();
  ScheduleWatchMap();
}

void TfmMainView::WhenWatchLocation(TThread*, const TIPAddr& IPAddr, const TLocationItem& LocationItem) {
  if (FClosing || !FWatchState)
    return;
  FWatchState->SetLocation(IPAddr, LocationItem);
  if (!FWatchLookupError.isEmpty()) {
    FWatchLookupError.clear();
    SetMapNote(QString());
  }
  FWatchTable->Refresh();
  ShowWatchSummary();
  ScheduleWatchMap();
}

void TfmMainView::WhenWatchTerminate(TThread* Sender) {
  FWatch = nullptr;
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

void TfmMainView::WhenWatchLookupError(TThread*, const std::string& Message) {
  if (FClosing)
    return;
  // The watch goes on and asks again later; meanwhile the map says why places are missing.
  FWatchLookupError = tr("The hops' places could not be looked up: %1").arg(Shown(Message));
  SetMapNote(FWatchLookupError);
}

void TfmMainView::ShowWatchSummary() {
  const TWatchSummary Summary = FWatchState->Summary();
  const auto Rtt = static_cast<uint32_t>(std::lround(Summary.TargetAverageUs / 1000));
  const bool Answered = Summary.TargetAverageUs > 0 || FWatchState->TargetReached();
  FUi->lbDistance->SetFittedText(QString::fromStdString(DistanceLabel(Summary.DistanceMetres, FLocale)));
  FUi->lbRoundTrip->SetFittedText(QString::fromStdString(RoundTripLabel(Rtt, Answered)));
  FUi->lbHops->SetFittedText(QString::fromStdString(HopsLabel(static_cast<uint32_t>(Summary.Hops))));
}

void TfmMainView::StopWatchOnClose() {
  if (!FWatch)
    return;
  // As StopWorker: the round under way is let finish, within the wait.
  constexpr std::chrono::milliseconds kCloseWait{1300};
  constexpr std::chrono::milliseconds kPoll{20};
  FClosing = true;
  FWatch->Terminate();
  const auto Deadline = std::chrono::steady_clock::now() + kCloseWait;
  while (FWatch && std::chrono::steady_clock::now() < Deadline)
    FOwner.ServePosted(kPoll);
  FWatch = nullptr;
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

QString TfmMainView::ReportPath() {
  const QString Json = tr("JSON (*.json)");
  const QString Csv = tr("CSV (*.csv)");
  const QString Png = tr("PNG (*.png)");
  QString Filter = Json;
  QString Path = QFileDialog::getSaveFileName(
      this, tr("Save report"), QString(), QStringList{Json, Csv, Png}.join(QStringLiteral(";;")), &Filter);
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
  if (const std::optional<QString> Error = WriteReport(Path))
    ShowMessage(tr("The report could not be saved to %1.").arg(Path), *Error);
}

std::optional<QString> TfmMainView::WriteReport(const QString& Path) const {
  const QString Suffix = QFileInfo(Path).suffix().toLower();
  QByteArray Bytes;
  if (Suffix == QLatin1String("json")) {
    const bool WithNames = QSettings().value(QStringLiteral("trace/names"), true).toBool();
    Bytes =
        QByteArray::fromStdString(WatchReportJson(*FWatchState, WithNames, std::nullopt, FWatchProbe) + "\n");
  } else if (Suffix == QLatin1String("csv")) {
    Bytes = QByteArray::fromStdString(WatchReportCsv(*FWatchState));
  } else if (Suffix != QLatin1String("png")) {
    return tr("Give the file a name ending in .json, .csv or .png.");
  }
  // Written whole or not at all: a file that was there stays as it was on failure.
  QSaveFile File(Path);
  if (!File.open(QIODevice::WriteOnly))
    return File.errorString();
  const bool Written =
      Suffix == QLatin1String("png") ? ReportImage().save(&File, "PNG") : File.write(Bytes) == Bytes.size();
  if (!Written) {
    const QString Reason = File.errorString();
    File.cancelWriting();
    return Reason.isEmpty() ? tr("The image could not be written.") : Reason;
  }
  if (!File.commit())
    return File.errorString();
  return std::nullopt;
}

QImage TfmMainView::ReportImage() const {
  // The table and the map side by side, at the screen's own pixels.
  QPixmap Table = FUi->tvWatch->grab();
  QPixmap Map = FUi->ivMap->grab();
  Table.setDevicePixelRatio(1);
  Map.setDevicePixelRatio(1);
  QImage Image(Table.width() + Map.width(), std::max(Table.height(), Map.height()), QImage::Format_RGB32);
  Image.fill(palette().color(QPalette::Window));
  QPainter Painter(&Image);
  Painter.drawPixmap(0, 0, Table);
  Painter.drawPixmap(Table.width(), 0, Map);
  return Image;
}

}  // namespace orbitrace
