#pragma once

// What the request adds on top of the base map: paths, marker pins, and the credit.

#include <vector>

#include "CairoHandles.h"
#include "MapQuery.h"
#include "Viewport.h"

namespace orbitrace {

// Pin of the normal size, in logical pixels: from the tip up to the top of the head.
constexpr double kPinHeightPx = 40.0;
constexpr double kPinHeadRadiusPx = 11.0;

void PaintPaths(cairo_t* Cr, const std::vector<TMapPath>& Paths, const TViewport& View);
void PaintMarkers(cairo_t* Cr, const std::vector<TMarkerGroup>& Groups, const TViewport& View);
void PaintCredit(cairo_t* Cr, const TViewport& View);

}  // namespace orbitrace
