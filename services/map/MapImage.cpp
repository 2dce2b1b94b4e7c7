#include "MapImage.h"

#include "BaseMapPainter.h"
#include "CairoHandles.h"
#include "OverlayPainter.h"
#include "PngEncoder.h"

namespace orbitrace {

std::string RenderMapPng(const TMapLayer& Layer, const TViewport& View, const TMapQuery& Query) {
  // RGB24: a map has no transparency, and the PNG comes out smaller and sooner.
  TCairoSurface Surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(View.PixelWidth),
                                                   static_cast<int>(View.PixelHeight)));
  CheckCairo(cairo_surface_status(Surface.get()), "creating the map image");
  TCairoContext Cr(cairo_create(Surface.get()));
  CheckCairo(cairo_status(Cr.get()), "creating the map's drawing context");
  cairo_set_antialias(Cr.get(), CAIRO_ANTIALIAS_DEFAULT);

  // Beyond the one world the image shows lies the background; the map and its lines
  // stop at the world's edge, while a pin near it is drawn whole.
  const TPixelRect World = View.WorldRect();
  cairo_set_source_rgb(Cr.get(), kBeyondColor.R, kBeyondColor.G, kBeyondColor.B);
  cairo_paint(Cr.get());
  cairo_rectangle(Cr.get(), World.Left, World.Top, World.Right - World.Left, World.Bottom - World.Top);
  cairo_clip(Cr.get());
  PaintBaseMap(Cr.get(), Layer, View);
  PaintPaths(Cr.get(), Query.Paths, View);
  cairo_reset_clip(Cr.get());
  PaintMarkers(Cr.get(), Query.Markers, View);
  PaintCredit(Cr.get(), View);
  CheckCairo(cairo_status(Cr.get()), "drawing the map");
  return EncodePng(Surface.get());
}

}  // namespace orbitrace
