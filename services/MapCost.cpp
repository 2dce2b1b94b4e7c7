#include "MapCost.h"

#include "MapQuery.h"
#include "Viewport.h"

#include <algorithm>
#include <cmath>

namespace orbitrace {

namespace {

// The covered pixels of one path, stroke and fill. A segment is stroked only where it
// crosses the image, so none counts for more than the image's diagonal; a fill covers
// at most the path's box within the image.
double PathPixels(const TMapPath& Path, const TViewport& View) {
  const std::vector<TWorldPoint> World = UnwrapPath(Path.Points, View.CenterX);
  const double Width = View.PixelWidth;
  const double Height = View.PixelHeight;
  const double Diagonal = std::hypot(Width, Height);
  const double Stroke = std::max<double>(Path.Weight, 1) * View.Scale;
  double Length = World.size() == 1 ? Stroke : 0;  // a lone point is a dot
  for (size_t I = 1; I < World.size(); ++I) {
    const double Dx = (World[I].X - World[I - 1].X) * View.PixelsPerWorld;
    const double Dy = (World[I].Y - World[I - 1].Y) * View.PixelsPerWorld;
    Length += std::min(std::hypot(Dx, Dy), Diagonal);
  }
  double Covered = Length * Stroke;
  if (Path.FillColor && !World.empty()) {
    TWorldBox Box = TWorldBox::Empty();
    for (const auto& P : World)
      Box.Extend(P);
    const double Left = std::clamp(View.ToPixelX(Box.MinX), 0.0, Width);
    const double Right = std::clamp(View.ToPixelX(Box.MaxX), 0.0, Width);
    const double Top = std::clamp(View.ToPixelY(Box.MinY), 0.0, Height);
    const double Bottom = std::clamp(View.ToPixelY(Box.MaxY), 0.0, Height);
    // A box wider than the view may still meet the image through another copy.
    const bool Wraps = (Box.MaxX - Box.MinX) * View.PixelsPerWorld >= Width;
    Covered += (Wraps ? Width : Right - Left) * (Bottom - Top);
  }
  return Covered;
}

}  // namespace

uint64_t MapCost(const TMapQuery& Query) {
  const TViewport View = FitViewport(Query);
  const uint64_t Pixels = uint64_t{Query.PixelWidth()} * Query.PixelHeight();
  double Paths = 0;
  for (const auto& Path : Query.Paths)
    Paths += PathPixels(Path, View);
  return Pixels + static_cast<uint64_t>(Paths / kPathPixelsPerPixel);
}

}  // namespace orbitrace
