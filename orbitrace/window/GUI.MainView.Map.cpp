// The main window's map view: the size a worker asks for, the image it hands over, and
// the refreshes that a resize or another selected hop start.

#include "GUI.MainView.h"

#include "ui_GUI.MainView.h"

#include "GUI.HopList.h"

#include <QTimer>

#include <cmath>

namespace orbitrace {

namespace {

bool SameMarker(const TPointF& A, const TPointF& B) { return A.X == B.X && A.Y == B.Y; }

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
  if (FClosing) return;
  // The viewport as it is without scroll bars: a map that fits needs none.
  Size = ImageSizeFor(QSizeF(FUi->ivMap->maximumViewportSize()));
  FAskedSize = Size;
}

void TfmMainView::WhenMapImage(TThread*, const std::string& Stream) {
  if (FClosing) return;
  QPixmap image;
  if (!Stream.empty() &&
      !image.loadFromData(reinterpret_cast<const uchar*>(Stream.data()), static_cast<uint>(Stream.size())))
    throw std::runtime_error("The map image could not be decoded (" + std::to_string(Stream.size()) + " bytes)");
  // An image with twice the pixels of the size asked for was drawn at scale 2 for this
  // screen: it is shown at the size asked for, a pixel for each of the screen's.
  if (FAskedSize.cx > 0 && image.width() >= 2 * FAskedSize.cx) image.setDevicePixelRatio(2);
  FUi->ivMapImage->setPixmap(image);
  FUi->ivMapImage->resize(image.deviceIndependentSize().toSize());
  FShownSize = FAskedSize;
  FShownMarker = FWorkerMarker;
}

void TfmMainView::FormResize() {
  // An enabled timer keeps its interval: it fires 100 ms after the first resize of a burst.
  if (!FResizeDelay->isActive()) FResizeDelay->start();
}

void TfmMainView::tmResizeDelayTimer() {
  FResizeDelay->stop();
  RefreshMap();
}

void TfmMainView::lvHopsChange() {
  TIPAddr address;
  if (!GetSelectedAddr(address)) {
    // The map is about to lose its marker: no address is remembered for it.
    FLastAddr = TIPAddr();
    RefreshMap();
    return;
  }
  if (address != FLastAddr) {
    RefreshMap();
    FLastAddr = address;
  }
}

bool TfmMainView::GetSelectedAddr(TIPAddr& IPAddr) const {
  const int row = SelectedRow();
  if (row < 0) return false;
  try {
    IPAddr = TIPAddr::Create(FHops->Text(row).toStdString());
    return true;
  } catch (const EConvertError&) {
    return false;  // a "*" row
  }
}

TPointF TfmMainView::SelectedMarker() const {
  TIPAddr address;
  TLocationItem* location = nullptr;
  if (!GetSelectedAddr(address) || !FLocationList->TryGetValue(address, location)) return {};
  return {static_cast<float>(location->Lat()), static_cast<float>(location->Long())};
}

bool TfmMainView::MapOutOfDate() const {
  return !(ImageSizeFor(QSizeF(FUi->ivMap->maximumViewportSize())) == FShownSize) ||
         !SameMarker(SelectedMarker(), FShownMarker);
}

void TfmMainView::RefreshMap() {
  if (FRouting) {
    // Remembered, and started when the worker ends, so the map catches up.
    FRefreshPending = true;
    return;
  }
  if (FComputerList->Count() == 0 || FLocationList->Count() == 0) return;
  std::unique_ptr<TMappingThread> thread = NewMappingThread(FOwner);
  thread->SetFreeOnTerminate(true);
  WireMapEvents(*thread);
  thread->ComputerList().CloneFrom(*FComputerList);
  thread->LocationList().CloneFrom(*FLocationList);
  FWorkerMarker = SelectedMarker();
  thread->SetMarker(FWorkerMarker);
  StartWorker(std::move(thread));
}

}  // namespace orbitrace
