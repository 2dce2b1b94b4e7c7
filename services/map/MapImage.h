#pragma once

// One map image, drawn and encoded.

#include <string>

#include "MapLayer.h"
#include "MapQuery.h"
#include "Viewport.h"

namespace orbitrace {

// The PNG of Layer seen through View with Query's paths and markers on top. Throws
// std::runtime_error when cairo cannot make the image (memory).
std::string RenderMapPng(const TMapLayer& Layer, const TViewport& View, const TMapQuery& Query);

}  // namespace orbitrace
