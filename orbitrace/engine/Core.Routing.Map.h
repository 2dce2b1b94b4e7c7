#pragma once

// The static map request: its URL pieces and their number formats.

#include "Core.Routing.Records.h"
#include "Core.Routing.Types.h"

#include <cstddef>
#include <string>

namespace orbitrace {

// Paths and points (over all paths) of one request, within what the map service draws.
inline constexpr size_t kMaxMapPaths = 32;
inline constexpr size_t kMaxMapPathPoints = 1024;

// Shortest text of at most 15 significant digits, '.' whatever the locale, exponent
// form "5E-5" below 0.0001.
std::string FormatCoordinate(double Value);

// The W, H and scale that the size piece asks for: the size itself at scale 1, or,
// when a side exceeds MaxMapSize, both sides halved (truncated) at scale 2. For a
// screen of PixelRatio 2 or more a size that fits is asked for at scale 2, so that the
// image has a pixel for each of the screen's.
struct TMapRequestSize {
  int32_t Width;
  int32_t Height;
  int32_t Scale;
};
TMapRequestSize MapRequestSize(const TSize& ImageSize, int32_t PixelRatio = 1);

// "?size=WxH&scale=S&" from MapRequestSize.
std::string GetSizeParam(const TSize& ImageSize, int32_t PixelRatio = 1);
// "drawscale=1&" when MapRequestSize halved the sides, else empty. The image then has
// about a pixel per unit of ImageSize, not two, and is shown so: the map service draws
// its lines, pins and texts at the size that it gives them at scale 1, so that they
// keep their size on screen as the map grows past the limit. A service that does not
// know the parameter ignores it.
std::string GetDrawScaleParam(const TSize& ImageSize, int32_t PixelRatio = 1);
// Empty for (0, 0), else "markers=lat,long&" with the floats widened to double.
std::string GetMarkersParam(const TPointF& Marker);
// "path=color:0x0000ff%7Cweight:5" and "%7Clat,long" for every located hop in order.
std::string GetPathParam(const TComputerList& ComputerList, const TLocationList& LocationList);
// The fan of a hop that several addresses answered (on several flows): for each placed
// responder other than the main one, a thinner "&path=" from the placed hop before it,
// through it, to the placed hop after it. Empty when no hop has one. Responders placed
// where the hop's main one is, or where another of the hop's is, add nothing. Paths past
// the service's bounds are left out, the route's last ones first; the route's own line
// (GetPathParam) always stays: the fan takes at most PathsLeft paths, and the points the
// placed hops leave of the bound.
std::string GetFanParams(const TComputerList& ComputerList, const TLocationList& LocationList,
                         size_t PathsLeft = kMaxMapPaths - 1);

// BaseUrl (scheme and host) + the static map path + size, drawscale, markers, path and
// fan pieces.
std::string BuildMapUrl(const std::string& BaseUrl, const TSize& ImageSize, const TPointF& Marker,
                        const TComputerList& ComputerList, const TLocationList& LocationList,
                        int32_t PixelRatio = 1);

}  // namespace orbitrace
