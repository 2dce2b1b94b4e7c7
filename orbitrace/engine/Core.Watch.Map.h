#pragma once

// The static map of a watched route, each segment coloured by how the hop it leads to
// is doing: its average round-trip time, and whether loss that reaches the destination
// has started by then.

#include "Core.Routing.Types.h"
#include "Core.Watch.State.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orbitrace {

// Few classes, so that a glance tells them apart; their colours are the Okabe-Ito
// palette's, which people with the common colour-vision deficiencies can still tell
// apart. Ordered from best to worst.
enum class TSegmentClass {
  Fast,      // average under kModerateFromUs, no forward loss
  Moderate,  // average from kModerateFromUs to under kSlowFromUs
  Slow,      // average kSlowFromUs or more
  Lossy,     // loss that reaches the destination has started at or before this hop
};

inline constexpr uint32_t kModerateFromUs = 50'000;
inline constexpr uint32_t kSlowFromUs = 150'000;
// Paths of one request, within what the map service draws; a route of kMaxTtl hops has
// at most kMaxTtl - 1 segments, so the limit is only reached by a state fed longer rounds.
inline constexpr size_t kMaxWatchMapPaths = 32;

// Every class, best first: the legend's order.
inline constexpr TSegmentClass kSegmentClasses[] = {TSegmentClass::Fast, TSegmentClass::Moderate,
                                                    TSegmentClass::Slow, TSegmentClass::Lossy};

// 0xRRGGBB.
uint32_t SegmentColor(TSegmentClass Class);

// A hop's class by its average time, unless the route loses probes from it on.
TSegmentClass ClassifyHop(const THopStats& Hop, bool CarriesForwardLoss);

// One class per hop of the route as it stands (index TTL - 1, Length() of them): Lossy
// from the first forward-loss verdict on, since every hop after it shares that loss.
std::vector<TSegmentClass> ClassifyHops(const TRouteState& State);

// One "path=" piece per run of equally coloured segments between consecutive placed main
// responders, joined by '&', in route order; a run starts where the one before it ends.
// With fewer than two placed responders there is no segment, and the piece is the one
// a trace's map asks for (its blue line through the lone place, if any).
std::string GetWatchPathParams(const TRouteState& State);

// The fan of the hops that several addresses answered (several flows, or a route that
// changed), as GetFanParams draws a trace's, within PathsLeft paths.
std::string GetWatchFanParams(const TRouteState& State, size_t PathsLeft);

// BuildMapUrl's request for a watched route: the same size, drawscale and markers
// pieces, GetWatchPathParams for the path, and the fan in the paths the path leaves.
std::string BuildWatchMapUrl(const std::string& BaseUrl, const TSize& ImageSize, const TPointF& Marker,
                             const TRouteState& State, int32_t PixelRatio = 1);

}  // namespace orbitrace
