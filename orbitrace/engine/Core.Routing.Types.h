#pragma once

// Small value types that the route engine shares with its owners.

#include <cstdint>

namespace orbitrace {

// A pixel size: width cx, height cy.
struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

// A point of two 32-bit floats; the engine uses X for latitude, Y for longitude.
struct TPointF {
  float X = 0;
  float Y = 0;
};

// The initial map size of every worker and the largest size asked for at scale 1.
inline constexpr TSize kMaxMapSize{640, 640};

}  // namespace orbitrace
