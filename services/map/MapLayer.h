#pragma once

// One detail level of the base map, projected once: land to fill and country
// borders to stroke, each shape with its box so that drawing can skip what
// lies outside the image.

#include <string>
#include <vector>

#include "Mercator.h"
#include "TopoJson.h"

namespace orbitrace {

struct TLandShape {
  TWorldBox Box;
  std::vector<std::vector<TWorldPoint>> Rings;  // filled even-odd: holes need no order
};

struct TLineShape {
  TWorldBox Box;
  std::vector<TWorldPoint> Points;
};

struct TMapLayer {
  std::vector<TLandShape> Land;
  std::vector<TLineShape> Borders;
  size_t PointCount = 0;
};

// Builds a layer from a world-atlas topology with the objects "land" and "countries".
// Throws ETopoJsonError when either is missing.
TMapLayer BuildMapLayer(const TTopology& Topology);

}  // namespace orbitrace
