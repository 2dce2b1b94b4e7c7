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

  PaintBaseMap(Cr.get(), Layer, View);
  PaintPaths(Cr.get(), Query.Paths, View);
  PaintMarkers(Cr.get(), Query.Markers, View);
  PaintCredit(Cr.get(), View);
  CheckCairo(cairo_status(Cr.get()), "drawing the map");
  return EncodePng(Surface.get());
}

}  // namespace orbitrace
