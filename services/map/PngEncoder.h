#pragma once

#include <string>

#include "CairoHandles.h"

namespace orbitrace {

// The surface as a PNG file in memory.
std::string EncodePng(cairo_surface_t* Surface);

}  // namespace orbitrace
