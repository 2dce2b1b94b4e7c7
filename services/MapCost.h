#pragma once

// What drawing a static map costs a worker, told from its query before it is queued:
// the front refuses a map above kMaxMapCost and sends one above kCostlyMapCost to the
// lane of costly maps, so that neither holds up the cheap ones.

#include <cstdint>

namespace orbitrace {

struct TMapQuery;

// The cost in image pixels' worth of work. Measured on the 2-core build machine: the
// image's pixels (clearing, the base map and the PNG encoding) take about 30 ns each
// and dominate; a path's stroke and fill cost about a 64th of that per pixel covered.
// So: width*height*scale² + (stroke area + fill area) / kPathPixelsPerPixel.
inline constexpr uint64_t kPathPixelsPerPixel = 64;
// About 250 ms of one worker here (2048x1440 at scale 2 took 240 ms): a 4K window's
// map (1920x1080 at scale 2, 8.3 million pixels) with room for its paths; not
// 2048x2048 at scale 2 (16.8 million, 300 to 500 ms).
inline constexpr uint64_t kMaxMapCost = 12'000'000;
// About 30 ms: a 1024x1024 map. Above it a map goes to the costly lane.
inline constexpr uint64_t kCostlyMapCost = 1'000'000;

// The query's cost as above; the view is fitted as the renderer fits it.
uint64_t MapCost(const TMapQuery& Query);

}  // namespace orbitrace
