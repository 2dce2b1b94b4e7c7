#include "Viewport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orbitrace {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double PixelsAtZoom(double Zoom, double Scale) {
  return kTileSize * std::exp2(Zoom) * Scale;
}

std::vector<TWorldPoint> QueryPoints(const TMapQuery& Query) {
  std::vector<TWorldPoint> Points;
  for (const auto& Path : Query.Paths)
    for (const auto& P : Path.Points)
      Points.push_back(ProjectLatLng(P.Lat, P.Lng));
  for (const auto& Group : Query.Markers)
    for (const auto& P : Group.Points)
      Points.push_back(ProjectLatLng(P.Lat, P.Lng));
  return Points;
}

}  // namespace

TWorldBox TViewport::VisibleBox(double MarginPx) const {
  const double HalfW =
      (std::min(static_cast<double>(PixelWidth), PixelsPerWorld) / 2.0 + MarginPx) / PixelsPerWorld;
  const double HalfH = (PixelHeight / 2.0 + MarginPx) / PixelsPerWorld;
  return {CenterX - HalfW, CenterY - HalfH, CenterX + HalfW, CenterY + HalfH};
}

TPixelRect TViewport::WorldRect() const {
  const double HalfW = std::min(static_cast<double>(PixelWidth), PixelsPerWorld) / 2.0;
  return {PixelWidth / 2.0 - HalfW, std::max(0.0, ToPixelY(0)), PixelWidth / 2.0 + HalfW,
          std::min(static_cast<double>(PixelHeight), ToPixelY(1))};
}

bool TViewport::InShownWorld(double X) const {
  return std::abs(X - CenterX) <= 0.5;
}

void TViewport::ShiftRange(const TWorldBox& Box, double MarginPx, int& First, int& Last) const {
  const TWorldBox View = VisibleBox(MarginPx);
  First = static_cast<int>(std::ceil(View.MinX - Box.MaxX));
  Last = static_cast<int>(std::floor(View.MaxX - Box.MinX));
}

void MinimalCoveringArc(std::vector<double> Xs, double& Start, double& Span) {
  if (Xs.empty()) {
    Start = 0.5;
    Span = 0;
    return;
  }
  for (double& X : Xs)
    X -= std::floor(X);
  std::sort(Xs.begin(), Xs.end());
  // The arc is the circle minus its largest empty gap; the wrap-around gap comes first
  // so that a set that does not cross the edge keeps its plain order.
  double LargestGap = Xs.front() + 1.0 - Xs.back();
  size_t After = 0;
  for (size_t I = 1; I < Xs.size(); ++I) {
    if (Xs[I] - Xs[I - 1] > LargestGap) {
      LargestGap = Xs[I] - Xs[I - 1];
      After = I;
    }
  }
  Start = Xs[After];
  Span = 1.0 - LargestGap;
}

// Rules of the fit:
//  1. zoom= sets the scale and center= the middle, whatever the points;
//  2. otherwise the middle is the middle of the points' box, with longitudes on their
//     shortest arc, so that a route over the 180th meridian stays in one piece;
//  3. the scale is the largest at which the box and its margins fit, no closer than
//     kMaxFitZoom;
//  4. without points and without zoom= the inhabited latitudes fill the height: an
//     image narrower than they are shows the longitudes round kWorldViewCenterLng,
//     a wider one the world once, with the background either side;
//  5. margins and the closest fitted zoom are in pixels of the drawing scale, so that
//     a drawscale=1 image of halved sides at scale 2 shows what scale 1 would; zoom=
//     keeps to scale=, as the area it names is that of the size asked for.
TViewport FitViewport(const TMapQuery& Query) {
  const double Scale = Query.DrawingScale();
  TViewport View{0.5, 0.5, 0, Query.PixelWidth(), Query.PixelHeight(), Scale};
  const std::vector<TWorldPoint> Points = QueryPoints(Query);
  const bool HasMarkers = std::any_of(Query.Markers.begin(), Query.Markers.end(),
                                      [](const TMarkerGroup& G) { return !G.Points.empty(); });

  double SpanX = 0, SpanY = 0;
  double ShiftY = 0;  // world units that move the middle down to leave room for pins
  double AvailW = View.PixelWidth, AvailH = View.PixelHeight;
  if (!Points.empty()) {
    const double Side = std::min(kFitMarginPx * Scale, std::min(AvailW, AvailH) / 4);
    const double Top = std::min(Side + (HasMarkers ? kPinRoomPx * Scale : 0), AvailH / 3);
    AvailW -= 2 * Side;
    AvailH -= Side + Top;
    if (Query.Center) {
      const TWorldPoint C = ProjectLatLng(Query.Center->Lat, Query.Center->Lng);
      View.CenterX = C.X;
      View.CenterY = C.Y;
      for (const auto& P : Points) {
        SpanX = std::max(SpanX, 2 * std::abs(NearestCopyX(P.X, C.X) - C.X));
        SpanY = std::max(SpanY, 2 * std::abs(P.Y - C.Y));
      }
    } else {
      std::vector<double> Xs;
      double MinY = kInf, MaxY = -kInf;
      for (const auto& P : Points) {
        Xs.push_back(P.X);
        MinY = std::min(MinY, P.Y);
        MaxY = std::max(MaxY, P.Y);
      }
      double Start = 0;
      MinimalCoveringArc(std::move(Xs), Start, SpanX);
      SpanY = MaxY - MinY;
      View.CenterX = Start + SpanX / 2;
      View.CenterY = (MinY + MaxY) / 2;
      ShiftY = (Top - Side) / 2;
    }
  } else if (Query.Center) {
    const TWorldPoint C = ProjectLatLng(Query.Center->Lat, Query.Center->Lng);
    View.CenterX = C.X;
    View.CenterY = C.Y;
  } else {
    const TWorldPoint North = ProjectLatLng(kWorldViewNorthLat, kWorldViewCenterLng);
    View.CenterX = North.X;
    View.CenterY = (North.Y + ProjectLatLng(kWorldViewSouthLat, kWorldViewCenterLng).Y) / 2;
  }

  if (Query.Zoom) {
    View.PixelsPerWorld = PixelsAtZoom(*Query.Zoom, Query.Scale);
  } else if (Points.empty()) {
    const double BandY = ProjectLatLng(kWorldViewSouthLat, 0).Y - ProjectLatLng(kWorldViewNorthLat, 0).Y;
    View.PixelsPerWorld = View.PixelHeight / BandY;
  } else {
    const double FitW = SpanX > 0 ? AvailW / SpanX : kInf;
    const double FitH = SpanY > 0 ? AvailH / SpanY : kInf;
    View.PixelsPerWorld = std::min({FitW, FitH, PixelsAtZoom(kMaxFitZoom, Scale)});
  }
  View.CenterY -= ShiftY / View.PixelsPerWorld;
  return View;
}

}  // namespace orbitrace
