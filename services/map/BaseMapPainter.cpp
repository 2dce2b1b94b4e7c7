#include "BaseMapPainter.h"

#include <cmath>
#include <cstdint>

namespace orbitrace {

namespace {

// Vertices closer than this (device pixels) to the last one drawn add nothing visible
// and are skipped: at small zooms most of the detailed data falls into one pixel.
constexpr double kMinStepPx = 0.5;
// Shapes this far outside the image are still drawn, so that line ends and joins at
// the edge look right.
constexpr double kCullMarginPx = 4.0;
constexpr double kBorderWidthPx = 0.8;

// Which sides of the pixel box Rect a point lies beyond, one bit per side.
uint8_t OutCode(double X, double Y, const double (&Rect)[4]) {
  return static_cast<uint8_t>((X < Rect[0]) | (Y < Rect[1]) << 1 | (X > Rect[2]) << 2 | (Y > Rect[3]) << 3);
}

// Adds one ring or line in device pixels, leaving out what cannot show:
//  1. a vertex within kMinStepPx of the last one drawn (the last vertex always stays);
//  2. the inner vertices of a run that lies wholly beyond one side of Rect. The run is
//     replaced by the straight edge between its ends, which lies beyond that side too,
//     so nothing inside the image (Rect less its margin) changes, neither a fill (even-odd or not) nor a
//     stroke thinner than Rect's margin. At higher zooms most of a continent is such runs.
void AddPolyline(cairo_t* Cr, const std::vector<TWorldPoint>& Points, const TViewport& View, double Shift,
                 const double (&Rect)[4], bool Close) {
  if (Points.empty())
    return;
  double LastX = View.ToPixelX(Points.front().X + Shift), LastY = View.ToPixelY(Points.front().Y);
  cairo_move_to(Cr, LastX, LastY);
  uint8_t RunCode = OutCode(LastX, LastY, Rect);
  bool Pending = false;
  double PendingX = 0, PendingY = 0;
  const size_t Count = Points.size();
  for (size_t I = 1; I < Count; ++I) {
    const double X = View.ToPixelX(Points[I].X + Shift), Y = View.ToPixelY(Points[I].Y);
    const uint8_t Code = OutCode(X, Y, Rect);
    if ((RunCode & Code) != 0 && I + 1 < Count) {
      RunCode &= Code;
      Pending = true;
      PendingX = X;
      PendingY = Y;
      continue;
    }
    if (Pending) {
      cairo_line_to(Cr, PendingX, PendingY);
      Pending = false;
      LastX = PendingX;
      LastY = PendingY;
    }
    RunCode = Code;
    if (I + 1 < Count && std::abs(X - LastX) + std::abs(Y - LastY) < kMinStepPx)
      continue;
    cairo_line_to(Cr, X, Y);
    LastX = X;
    LastY = Y;
  }
  if (Close)
    cairo_close_path(Cr);
}

void StrokeLines(cairo_t* Cr, const std::vector<TLineShape>& Lines, const TViewport& View,
                 const TWorldBox& Visible, const double (&Rect)[4], const TRgb& Color, double Width) {
  cairo_new_path(Cr);
  for (const auto& Line : Lines) {
    int First = 0, Last = 0;
    View.ShiftRange(Line.Box, kCullMarginPx, First, Last);
    for (int K = First; K <= Last; ++K)
      if (Line.Box.Intersects(Visible, K))
        AddPolyline(Cr, Line.Points, View, K, Rect, false);
  }
  cairo_set_source_rgb(Cr, Color.R, Color.G, Color.B);
  cairo_set_line_width(Cr, Width);
  cairo_stroke(Cr);
}

}  // namespace

void PaintBaseMap(cairo_t* Cr, const TMapLayer& Layer, const TViewport& View) {
  cairo_set_source_rgb(Cr, kOceanColor.R, kOceanColor.G, kOceanColor.B);
  cairo_paint(Cr);

  const TWorldBox Visible = View.VisibleBox(kCullMarginPx);
  const double Rect[4] = {-kCullMarginPx, -kCullMarginPx, View.PixelWidth + kCullMarginPx,
                          View.PixelHeight + kCullMarginPx};
  // All land goes into one path and one fill: the copies of the world meet at the
  // 180th meridian without a hairline seam.
  cairo_new_path(Cr);
  for (const auto& Shape : Layer.Land) {
    int First = 0, Last = 0;
    View.ShiftRange(Shape.Box, kCullMarginPx, First, Last);
    for (int K = First; K <= Last; ++K) {
      if (!Shape.Box.Intersects(Visible, K))
        continue;
      for (const auto& Ring : Shape.Rings)
        AddPolyline(Cr, Ring, View, K, Rect, true);
    }
  }
  cairo_set_fill_rule(Cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgb(Cr, kLandColor.R, kLandColor.G, kLandColor.B);
  cairo_fill(Cr);

  // Miter joins: round ones cost a third more and look the same at this width. The
  // coast is the land's own edge; stroking it too would double the time of a map.
  cairo_set_line_join(Cr, CAIRO_LINE_JOIN_MITER);
  StrokeLines(Cr, Layer.Borders, View, Visible, Rect, kBorderColor, kBorderWidthPx * View.Scale);
}

}  // namespace orbitrace
