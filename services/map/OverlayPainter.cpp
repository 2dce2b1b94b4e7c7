#include "OverlayPainter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orbitrace {

namespace {

constexpr const char* kCreditText = "Natural Earth";
constexpr double kCreditFontPx = 10.0;
constexpr double kCreditPaddingPx = 3.0;
constexpr double kPinOutlinePx = 1.0;
constexpr double kLabelFontPx = 13.0;
constexpr double kDotRadiusPx = 3.5;

void SetSource(cairo_t* Cr, const TRgba& C) {
  cairo_set_source_rgba(Cr, C.R / 255.0, C.G / 255.0, C.B / 255.0, C.A / 255.0);
}

// cairo rasterises strokes in 16.16 fixed point: an end some 32000 pixels off the
// image (a long route at a high zoom=) bends the part of the line that shows. So each
// segment is cut (Liang-Barsky) to the image widened by Margin, which no cap or join
// of the line crosses back from. False when nothing of the segment lies in the box.
bool ClipSegment(double X0, double Y0, double X1, double Y1, const double (&Box)[4], double& T0, double& T1) {
  T0 = 0;
  T1 = 1;
  const double Dx = X1 - X0, Dy = Y1 - Y0;
  const double P[4] = {-Dx, Dy, Dx, -Dy};
  const double Q[4] = {X0 - Box[0], Box[3] - Y0, Box[2] - X0, Y0 - Box[1]};
  for (int I = 0; I < 4; ++I) {
    if (P[I] == 0) {
      if (Q[I] < 0)
        return false;
      continue;
    }
    const double T = Q[I] / P[I];
    if (P[I] < 0)
      T0 = std::max(T0, T);
    else
      T1 = std::min(T1, T);
  }
  return T0 <= T1;
}

// The path's segments as cut by ClipSegment; runs of whole segments stay joined.
void AddClippedLine(cairo_t* Cr, const std::vector<TWorldPoint>& Points, bool Closed, const TViewport& View,
                    double Shift, double Margin) {
  const double Box[4] = {-Margin, -Margin, View.PixelWidth + Margin, View.PixelHeight + Margin};
  const size_t Count = Points.size();
  // A lone point is a segment of no length, which the round cap draws as a dot of the
  // line's width.
  const size_t Segments = Count < 2 ? Count : Closed ? Count : Count - 1;
  bool Joined = false;  // the current point is the previous segment's uncut end
  for (size_t I = 0; I < Segments; ++I) {
    const TWorldPoint& A = Points[I];
    const TWorldPoint& B = Points[(I + 1) % Count];
    const double X0 = View.ToPixelX(A.X + Shift), Y0 = View.ToPixelY(A.Y);
    const double X1 = View.ToPixelX(B.X + Shift), Y1 = View.ToPixelY(B.Y);
    double T0 = 0, T1 = 1;
    if (!ClipSegment(X0, Y0, X1, Y1, Box, T0, T1)) {
      Joined = false;
      continue;
    }
    if (!Joined || T0 > 0)
      cairo_move_to(Cr, X0 + T0 * (X1 - X0), Y0 + T0 * (Y1 - Y0));
    cairo_line_to(Cr, X0 + T1 * (X1 - X0), Y0 + T1 * (Y1 - Y0));
    Joined = T1 >= 1;
  }
}

double PinFactor(TMarkerSize Size) {
  switch (Size) {
    case msMid:
      return 0.8;
    case msSmall:
      return 0.6;
    case msTiny:
      return 0.4;
    case msNormal:
      break;
  }
  return 1.0;
}

// A teardrop: a round head joined by its two tangents to the tip at (X, Y).
void PaintPin(cairo_t* Cr, double X, double Y, const TMarkerGroup& Group, double Scale) {
  const double Factor = PinFactor(Group.Size) * Scale;
  const double Radius = kPinHeadRadiusPx * Factor;
  const double HeadY = Y - (kPinHeightPx * Factor - Radius);
  const double Reach = Y - HeadY;
  const double Beta = std::acos(Radius / Reach);
  const double Down = std::numbers::pi / 2;

  cairo_new_path(Cr);
  cairo_move_to(Cr, X, Y);
  cairo_arc(Cr, X, HeadY, Radius, Down + Beta, Down - Beta + 2 * std::numbers::pi);
  cairo_close_path(Cr);
  SetSource(Cr, Group.Color);
  cairo_fill_preserve(Cr);
  cairo_set_source_rgba(Cr, 0, 0, 0, 0.45);
  cairo_set_line_width(Cr, kPinOutlinePx * Scale);
  cairo_set_line_join(Cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(Cr);

  // Dark ink on light pins, white on dark ones.
  const double Luma = (0.299 * Group.Color.R + 0.587 * Group.Color.G + 0.114 * Group.Color.B) / 255;
  const double Ink = Luma > 0.6 ? 0.0 : 1.0;
  cairo_set_source_rgb(Cr, Ink, Ink, Ink);
  // Small and tiny pins have no room for a letter; they get the dot, as in the API
  // whose parameters these are.
  if (Group.Label != 0 && (Group.Size == msNormal || Group.Size == msMid)) {
    const char Text[2] = {Group.Label, 0};
    cairo_select_font_face(Cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(Cr, kLabelFontPx * Factor);
    cairo_text_extents_t Extents;
    cairo_text_extents(Cr, Text, &Extents);
    cairo_move_to(Cr, X - Extents.width / 2 - Extents.x_bearing,
                  HeadY - Extents.height / 2 - Extents.y_bearing);
    cairo_show_text(Cr, Text);
  } else {
    cairo_arc(Cr, X, HeadY, kDotRadiusPx * Factor, 0, 2 * std::numbers::pi);
    cairo_fill(Cr);
  }
}

}  // namespace

void PaintPaths(cairo_t* Cr, const std::vector<TMapPath>& Paths, const TViewport& View) {
  cairo_set_line_join(Cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(Cr, CAIRO_LINE_CAP_ROUND);
  for (const auto& Path : Paths) {
    const std::vector<TWorldPoint> Points = UnwrapPath(Path.Points, View.CenterX);
    if (Points.empty())
      continue;
    TWorldBox Box = TWorldBox::Empty();
    for (const auto& P : Points)
      Box.Extend(P);
    const double Width = Path.Weight * View.Scale;
    int First = 0, Last = 0;
    View.ShiftRange(Box, Width, First, Last);
    // A filled path spans at most kMaxFilledPathWorlds (the parser sees to it), so
    // that the fills here stay few.
    for (int K = First; Path.FillColor && K <= Last; ++K) {
      cairo_new_path(Cr);
      for (const auto& P : Points)
        cairo_line_to(Cr, View.ToPixelX(P.X + K), View.ToPixelY(P.Y));
      cairo_close_path(Cr);
      SetSource(Cr, *Path.FillColor);
      cairo_fill(Cr);
    }
    // Every copy in one stroke: a line that winds round the world lies over itself in
    // each copy, and a stroke per copy would cover the image (and a translucent line's
    // pixels) once for every winding.
    if (Path.Weight > 0) {
      cairo_new_path(Cr);
      for (int K = First; K <= Last; ++K)
        AddClippedLine(Cr, Points, Path.FillColor.has_value(), View, K, Width + 1);
      SetSource(Cr, Path.Color);
      cairo_set_line_width(Cr, Width);
      cairo_stroke(Cr);
    }
    cairo_new_path(Cr);
  }
}

void PaintMarkers(cairo_t* Cr, const std::vector<TMarkerGroup>& Groups, const TViewport& View) {
  const double Room = kPinHeightPx * View.Scale;
  for (const auto& Group : Groups) {
    for (const auto& LatLng : Group.Points) {
      const TWorldPoint P = ProjectLatLng(LatLng.Lat, LatLng.Lng);
      const TWorldBox Box{P.X, P.Y, P.X, P.Y};
      int First = 0, Last = 0;
      View.ShiftRange(Box, Room, First, Last);
      for (int K = First; K <= Last; ++K)
        if (View.InShownWorld(P.X + K))
          PaintPin(Cr, View.ToPixelX(P.X + K), View.ToPixelY(P.Y), Group, View.Scale);
    }
  }
}

void PaintCredit(cairo_t* Cr, const TViewport& View) {
  cairo_select_font_face(Cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(Cr, kCreditFontPx * View.Scale);
  cairo_text_extents_t Extents;
  cairo_text_extents(Cr, kCreditText, &Extents);
  const double Pad = kCreditPaddingPx * View.Scale;
  const double BoxW = Extents.x_advance + 2 * Pad;
  const double BoxH = kCreditFontPx * View.Scale + 2 * Pad;
  // An image too small for the credit is better without it than covered by it.
  if (BoxW > View.PixelWidth / 2.0 || BoxH > View.PixelHeight / 4.0)
    return;
  const double Left = View.PixelWidth - BoxW, Top = View.PixelHeight - BoxH;
  cairo_rectangle(Cr, Left, Top, BoxW, BoxH);
  cairo_set_source_rgba(Cr, 1, 1, 1, 0.7);
  cairo_fill(Cr);
  cairo_set_source_rgb(Cr, 0.2, 0.2, 0.2);
  cairo_move_to(Cr, Left + Pad, View.PixelHeight - Pad - Extents.height / 4);
  cairo_show_text(Cr, kCreditText);
}

}  // namespace orbitrace
