#pragma once

// Ocean, land and country borders of one detail level.

#include "CairoHandles.h"
#include "MapLayer.h"
#include "Viewport.h"

namespace orbitrace {

struct TRgb {
  double R, G, B;
};

constexpr TRgb kOceanColor{0.667, 0.827, 0.875};
constexpr TRgb kLandColor{0.949, 0.937, 0.902};
constexpr TRgb kBorderColor{0.624, 0.537, 0.616};
// Beyond the world, where an image is wider or taller than the world it shows.
constexpr TRgb kBeyondColor{0.85, 0.85, 0.85};

void PaintBaseMap(cairo_t* Cr, const TMapLayer& Layer, const TViewport& View);

}  // namespace orbitrace
