// The main window's map view: the size a worker asks for, the image it hands over, the
// refreshes that a resize or another selected hop start, and the note over a map that
// shows no hop.

#include "GUI.MainView.h"

#include "ui_GUI.MainView.h"

#include "GUI.HopList.h"

#include <QLabel>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orbitrace {

namespace {

bool SameMarker(const TPointF& A, const TPointF& B) {
  return A.X == B.X && A.Y == B.Y;
}

}  // namespace

TSize TfmMainView::ImageSizeFor(const QSizeF& ClientArea) {
  // nearbyint rounds in the default mode: to the nearest, halves to even.
  return {static_cast<int32_t>(std::nearbyint(ClientArea.width())),
          static_cast<int32_t>(std::nearbyint(ClientArea.height()))};
}

void TfmMainView::WireMapEvents(TMappingThread& Thread) {
  Thread.SetOnGetImage(Handler(&TfmMainView::WhenGetImage));
  Thread.SetOnMapImage(Handler(&TfmMainView::WhenMapImage));
  Thread.SetOnTerminate(Handler(&TfmMainView::WhenThreadTerminate));
}

void TfmMainView::WhenGetImage(TThread*, TSize& Size) {
  if (FClosing)
    return;
  // The viewport as it is without scroll bars: a map that fits needs none.
  Size = ImageSizeFor(QSizeF(FUi->ivMap->maximumViewportSize()));
  FAskedSize = Size;
}

void TfmMainView::WhenMapImage(TThread*, const std::string& Stream) {
  if (FClosing)
    return;
  QPixmap Image;
  if (!Stream.empty() &&
      !Image.loadFromData(reinterpret_cast<const uchar*>(Stream.data()), static_cast<uint>(Stream.size())))
    throw std::runtime_error("The map image could not be decoded (" + std::to_string(Stream.size()) +
                             " bytes)");
  // An image with twice the pixels of the size asked for was drawn at scale 2 for this
  // screen: it is shown at the size asked for, a pixel for each of the screen's.
  if (FAskedSize.cx > 0 && Image.width() >= 2 * FAskedSize.cx)
    Image.setDevicePixelRatio(2);
  FUi->ivMapImage->setPixmap(Image);
  FUi->ivMapImage->resize(Image.deviceIndependentSize().toSize());
  FShownSize = FAskedSize;
  FShownMarker = FWorkerMarker;
}

void TfmMainView::FormResize() {
  FitWatchColumn();
  PlaceMapNote();
  PlaceMapLegend();
  // An enabled timer keeps its interval: it fires 100 ms after the first resize of a burst.
  if (!FResizeDelay->isActive())
    FResizeDelay->start();
}

void TfmMainView::tmResizeDelayTimer() {
  FResizeDelay->stop();
  RefreshMap();
}

void TfmMainView::lvHopsChange() {
  TIPAddr Address;
  if (!GetSelectedAddr(Address)) {
    // The map is about to lose its marker: no address is remembered for it.
    FLastAddr = TIPAddr();
    RefreshMap();
    return;
  }
  if (Address != FLastAddr) {
    RefreshMap();
    FLastAddr = Address;
  }
}

bool TfmMainView::GetSelectedAddr(TIPAddr& IPAddr) const {
  const int Row = SelectedRow();
  if (Row < 0)
    return false;
  try {
    IPAddr = TIPAddr::Create(FHops->Text(Row).toStdString());
    return true;
  } catch (const EConvertError&) {
    return false;  // a "*" row
  }
}

TPointF TfmMainView::SelectedMarker() const {
  TIPAddr Address;
  TLocationItem* Location = nullptr;
  // A place known only to its country or region is no point to pin.
  if (!GetSelectedAddr(Address) || !FLocationList->TryGetValue(Address, Location) ||
      !Location->IsRoutePoint())
    return {};
  return {static_cast<float>(Location->Lat()), static_cast<float>(Location->Long())};
}

bool TfmMainView::MapOutOfDate() const {
  return !(ImageSizeFor(QSizeF(FUi->ivMap->maximumViewportSize())) == FShownSize) ||
         !SameMarker(SelectedMarker(), FShownMarker);
}

void TfmMainView::RefreshMap() {
  // A watch's route, once a hop of it is placed, is mapped in its colours.
  if (FWatchState && FWatchState->Locations().Count() > 0) {
    RefreshWatchMap();
    return;
  }
  if (FRouting) {
    // Remembered, and started when the worker ends, so the map catches up.
    FRefreshPending = true;
    return;
  }
  // With no hop placed (none answered, even) the map is the world, as at the trace's end.
  if (FComputerList->Count() == 0)
    return;
  std::unique_ptr<TMappingThread> Thread = NewMappingThread(FOwner);
  Thread->SetFreeOnTerminate(true);
  WireMapEvents(*Thread);
  Thread->ComputerList().CloneFrom(*FComputerList);
  Thread->LocationList().CloneFrom(*FLocationList);
  FWorkerMarker = SelectedMarker();
  Thread->SetMarker(FWorkerMarker);
  StartWorker(std::move(Thread));
}

QString TfmMainView::PlacementNote(TRoutePlacement Placement) {
  switch (Placement) {
    case TRoutePlacement::Placed:
      return {};
    case TRoutePlacement::NoHopAnswered:
      return tr("No hop could be placed: none of them answered");
    case TRoutePlacement::SpecialOnly:
      return tr("No hop could be placed: their addresses are private or reserved");
    case TRoutePlacement::NotInDatabase:
      return tr("No hop could be placed: none of their addresses is in the database");
    case TRoutePlacement::CountryOnly:
      return tr("No hop could be placed on the route: the database knows them only by their country");
  }
  return {};
}

void TfmMainView::ShowPlacement() {
  const TRoutePlacement Placement = RoutePlacement(*FComputerList, *FLocationList);
  SetMapNote(PlacementNote(Placement));
  // No map came when no address was looked up, or the lookup failed.
  if (Placement != TRoutePlacement::Placed && FShownSize == TSize{})
    FRefreshPending = true;
}

void TfmMainView::SetMapNote(const QString& Text) {
  FUi->lbMapNote->setText(Text);
  FUi->lbMapNote->setVisible(!Text.isEmpty());
  PlaceMapNote();
}

void TfmMainView::PlaceMapNote() {
  constexpr int kNoteMargin = 8;
  QLabel* Note = FUi->lbMapNote;
  if (Note->isHidden())
    return;
  // Along the top of the map's visible area, however wide the map is.
  const QRect Map = FUi->ivMap->geometry();
  const int Width = std::max(0, FUi->ivMap->viewport()->width() - 2 * kNoteMargin);
  Note->setGeometry(Map.left() + kNoteMargin, Map.top() + kNoteMargin, Width, Note->heightForWidth(Width));
  Note->raise();
}

}  // namespace orbitrace
