#pragma once

// The static map request: its query parameters parsed and checked into values the
// renderer can draw without further checks.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Mercator.h"

namespace orbitrace {

// A request the service refuses; what() is the reason given back to the client.
class EMapQueryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Limits that keep one request's work and memory bounded.
constexpr uint32_t kMinMapSide = 1;
constexpr uint32_t kMaxMapSide = 2048;
constexpr size_t kMaxParams = 64;
constexpr size_t kMaxParamLength = 16384;
// A watched route asks for a path per run of one colour: up to one per segment of a
// route of 29 hops. The points' limit, not this one, bounds the drawing's work.
constexpr size_t kMaxPaths = 32;
constexpr size_t kMaxMarkerGroups = 16;
constexpr size_t kMaxPathPoints = 1024;  // over all paths of one request
constexpr size_t kMaxMarkers = 256;      // over all marker groups of one request
constexpr uint32_t kMaxPathWeight = 64;
constexpr int32_t kMaxZoom = 12;  // beyond it Natural Earth shows nothing more
// How many worlds a filled path may span, its points unwrapped as UnwrapPath() does: a
// ring round a pole spans one, a route once round the globe and back two. Every copy
// of the outline that the view meets is filled over much of the image, and a path that
// winds round the world n times has n copies there (a 9 KB query made 512).
constexpr double kMaxFilledPathWorlds = 2.0;

struct TLatLng {
  double Lat;
  double Lng;
};

struct TRgba {
  uint8_t R, G, B, A;
  bool operator==(const TRgba&) const = default;
};

enum TMarkerSize : uint8_t { msNormal, msMid, msSmall, msTiny };

struct TMarkerGroup {
  TRgba Color;
  char Label;  // 'A'..'Z' or '0'..'9'; 0 for none
  TMarkerSize Size;
  std::vector<TLatLng> Points;
};

struct TMapPath {
  TRgba Color;
  uint32_t Weight;
  std::optional<TRgba> FillColor;
  std::vector<TLatLng> Points;
};

struct TMapQuery {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Scale = 1;
  // drawscale=: the image's pixels to a pixel of the lines, pins, texts and margins,
  // where it differs from Scale. A caller that shows a scale 2 image of halved sides
  // at a pixel per pixel asks for 1, so that nothing grows as the image passes the size
  // limit.
  std::optional<uint32_t> DrawScale;
  std::vector<TMarkerGroup> Markers;
  std::vector<TMapPath> Paths;
  std::optional<TLatLng> Center;
  std::optional<int32_t> Zoom;

  uint32_t PixelWidth() const { return Width * Scale; }
  uint32_t PixelHeight() const { return Height * Scale; }
  uint32_t DrawingScale() const { return DrawScale.value_or(Scale); }
};

constexpr TRgba kDefaultMarkerColor{0xE0, 0x20, 0x20, 0xFF};
constexpr TRgba kDefaultPathColor{0x00, 0x00, 0xFF, 0xFF};
constexpr uint32_t kDefaultPathWeight = 5;

// The path's points in world units, each moved by whole worlds to lie nearest the one
// before it (the first nearest NearX), so that every segment takes the short way round.
std::vector<TWorldPoint> UnwrapPath(const std::vector<TLatLng>& Points, double NearX);

// Parses already percent-decoded parameters (keys may repeat: markers, path). Unknown
// keys are ignored, as API keys and the like are; anything malformed in a known key
// throws EMapQueryError with the reason.
TMapQuery ParseMapQuery(const std::multimap<std::string, std::string>& Params);

}  // namespace orbitrace
