// The window's watch on the map and beside the table: the route coloured by how each
// hop does, its legend, and the selected hop's history.

#include "GUI.MainView.h"

#include "ui_GUI.MainView.h"

#include "Core.PrintableText.h"
#include "Core.Watch.Map.h"
#include "Core.Watch.MapThread.h"
#include "GUI.HopHistory.h"
#include "GUI.MapLegend.h"
#include "GUI.WatchTable.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace orbitrace {

void TfmMainView::RefreshWatchMap() {
  if (!FWatchState)
    return;
  if (FWatch) {
    ScheduleWatchMap();
    return;
  }
  FWatchMapDelay->stop();
  StartWatchMap();
}

void TfmMainView::ScheduleWatchMap() {
  // Nothing to colour before a hop is placed.
  if (!FWatchState || FWatchState->Locations().Count() == 0 || FWatchMapDelay->isActive())
    return;
  const auto Interval = static_cast<qint64>(WatchMapInterval().count());
  const qint64 Since = FSinceWatchMap->isValid() ? FSinceWatchMap->elapsed() : Interval;
  FWatchMapDelay->start(static_cast<int>(std::max<qint64>(0, Interval - Since)));
}

void TfmMainView::StartWatchMap() {
  // One worker at a time: the map is asked for again when this one ends.
  if (FWorker) {
    FRefreshPending = true;
    return;
  }
  // A trace about to start clears the route; its own worker comes next.
  if (FLookup || !FWatchState || FWatchState->Locations().Count() == 0)
    return;
  auto Thread = std::make_unique<TWatchMappingThread>(
      FOwner, [Self = FSelf](const std::string& BaseUrl, const TSize& Size, const TPointF& Marker,
                             int32_t PixelRatio) {
        if (!*Self || (*Self)->FClosing || !(*Self)->FWatchState)
          return std::string();
        return BuildWatchMapUrl(BaseUrl, Size, Marker, *(*Self)->FWatchState, PixelRatio);
      });
  Thread->SetFreeOnTerminate(true);
  Thread->SetOnGetImage(Handler(&TfmMainView::WhenGetImage));
  Thread->SetOnMapImage(Handler(&TfmMainView::WhenWatchMapImage));
  Thread->SetOnTerminate(Handler(&TfmMainView::WhenWatchMapTerminate));
  // The selected hop's place, as the list's selection marks a trace's; a place known
  // only to its country or region is no point to pin.
  TPointF Marker;
  const QModelIndexList Rows = FUi->tvWatch->selectionModel()->selectedRows();
  if (!Rows.isEmpty()) {
    const auto Ttl = static_cast<size_t>(Rows.first().row());
    TLocationItem* Location = nullptr;
    if (Ttl < FWatchState->Hops().size())
      if (const TIPAddr* Main = FWatchState->Hops()[Ttl].MainResponder())
        if (FWatchState->Locations().TryGetValue(*Main, Location) && Location->IsRoutePoint())
          Marker = {static_cast<float>(Location->Lat()), static_cast<float>(Location->Long())};
  }
  FWorkerMarker = Marker;
  Thread->SetMarker(Marker);
  FSinceWatchMap->start();
  Thread->SetPixelRatio(devicePixelRatioF() >= 2 ? 2 : 1);
  Thread->Start();
  FWorker = Thread.release();
  BeginActivity();
}

void TfmMainView::WhenWatchMapImage(TThread* Sender, const std::string& Stream) {
  WhenMapImage(Sender, Stream);
  if (FClosing || !FWatchState)
    return;
  // A key to no colour would only hide the map.
  FLegendWanted = WatchMapColoured();
  PlaceMapLegend();
}

bool TfmMainView::WatchMapColoured() const {
  if (!FWatchState)
    return false;
  int Placed = 0;
  TLocationItem* Location = nullptr;
  const int32_t Hops = FWatchState->Length() - FWatchState->SilentRun();
  for (int32_t Ttl = 1; Ttl <= Hops && Placed < 2; ++Ttl)
    if (const TIPAddr* Main = FWatchState->Hops()[static_cast<size_t>(Ttl - 1)].MainResponder())
      if (FWatchState->Locations().TryGetValue(*Main, Location) && Location->IsRoutePoint())
        ++Placed;
  return Placed >= 2;
}

void TfmMainView::WhenWatchMapTerminate(TThread* Sender) {
  FWorker = nullptr;
  if (FClosing)
    return;
  // The watch keeps the window busy until it ends too.
  if (!FWatch && !FLookup)
    EndActivity();
  if (!Sender->FatalError().empty()) {
    const QString Details = QString::fromStdString(PrintableText(Sender->FatalError()));
    QTimer::singleShot(0, this, [this, Details] {
      ShowMessage(tr("The map could not be fetched because of an error."), Details);
    });
    FRefreshPending = false;
    return;
  }
  if (FRefreshPending) {
    FRefreshPending = false;
    RefreshWatchMap();
  }
}

void TfmMainView::PlaceMapLegend() {
  constexpr int kLegendMargin = 8;
  // The legend takes a corner of the map only while the map stays mostly clear of it: a
  // smaller map takes the short form, and a small map shows its route rather than its key.
  constexpr double kMapWidthsPerLegend = 2.5;
  constexpr double kMapWidthsPerShortLegend = 2;
  constexpr double kMapHeightsPerLegend = 3;
  const QSize Viewport = FUi->ivMap->viewport()->size();
  const auto Fits = [&](const QSize& Legend, double Widths) {
    return Viewport.width() >= Widths * Legend.width() &&
           Viewport.height() >= kMapHeightsPerLegend * Legend.height();
  };
  const bool Full = Fits(FMapLegend->SizeFor(false), kMapWidthsPerLegend);
  const bool Room = Full || Fits(FMapLegend->SizeFor(true), kMapWidthsPerShortLegend);
  FMapLegend->SetCompact(!Full);
  const QSize Size = FMapLegend->sizeHint();
  FMapLegend->setVisible(FLegendWanted && Room);
  if (FMapLegend->isHidden())
    return;
  // The bottom left corner of the map's visible area, clear of the note along its top.
  const QRect Map = FUi->ivMap->geometry();
  FMapLegend->setGeometry(Map.left() + kLegendMargin,
                          Map.top() + Viewport.height() - Size.height() - kLegendMargin, Size.width(),
                          Size.height());
  FMapLegend->raise();
}

void TfmMainView::UpdateHopHistory() {
  const QModelIndexList Rows =
      !FUi->tvWatch->isHidden() ? FUi->tvWatch->selectionModel()->selectedRows() : QModelIndexList();
  // The silent run's row has no history worth a chart.
  if (Rows.isEmpty() || !FWatchState || Rows.first().row() >= FWatchTable->HopRows()) {
    FHopHistory->Clear();
    FHopHistory->hide();
    return;
  }
  const int32_t Ttl = Rows.first().row() + 1;
  const TIPAddr* Main = FWatchState->Hops()[static_cast<size_t>(Ttl - 1)].MainResponder();
  const QString Address = Main ? QString::fromStdString(Main->ToString()) : QStringLiteral("*");
  FHopHistory->SetHistory(FWatchState->History(Ttl), TWallClock::now(), tr("%1. %2").arg(Ttl).arg(Address),
                          FWatchState->Started());
  FHopHistory->show();
}

}  // namespace orbitrace
