// Map queries come from any client: the parser must refuse with a reason or yield a
// query whose viewport is sound, never crash. Input: "key=value&key=value...", keys and
// values as the HTTP layer hands them over (already decoded).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "MapQuery.h"
#include "Viewport.h"

using namespace orbitrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  std::multimap<std::string, std::string> Params;
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find('&', Start);
    if (End == std::string_view::npos)
      End = Text.size();
    const std::string_view Pair = Text.substr(Start, End - Start);
    const size_t Eq = Pair.find('=');
    Params.emplace(std::string(Pair.substr(0, Eq)),
                   Eq == std::string_view::npos ? std::string() : std::string(Pair.substr(Eq + 1)));
    Start = End + 1;
  }
  try {
    const TMapQuery Query = ParseMapQuery(Params);
    if (Query.Width < kMinMapSide || Query.Width > kMaxMapSide || Query.Height < kMinMapSide ||
        Query.Height > kMaxMapSide || (Query.Scale != 1 && Query.Scale != 2) ||
        (Query.DrawingScale() != 1 && Query.DrawingScale() != 2))
      std::abort();
    const TViewport View = FitViewport(Query);
    if (!std::isfinite(View.CenterX) || !std::isfinite(View.CenterY) || !(View.PixelsPerWorld > 0) ||
        !std::isfinite(View.PixelsPerWorld))
      std::abort();
    // The image shows one world: the copies it meets are that world's two halves, and
    // a third copy that only touches an edge.
    int First = 0, Last = 0;
    View.ShiftRange(TWorldBox{0, 0, 1, 1}, 0, First, Last);
    if (Last - First > 2)
      std::abort();
  } catch (const EMapQueryError&) {
  }
  return 0;
}
