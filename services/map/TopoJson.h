#pragma once

// TopoJSON topologies: shared arcs of delta-encoded, quantized positions, and polygon
// geometries that refer to them by index (~i walks arc i backwards).

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orbitrace {

// A topology that cannot be decoded; what() says what is wrong in it.
class ETopoJsonError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TLonLat {
  double Lon;
  double Lat;
};

// One ring is a list of arc references; the first ring of a polygon is its outside.
struct TTopoPolygon {
  std::vector<std::vector<int32_t>> Rings;
};

// A Polygon or MultiPolygon; geometries of other types decode to no polygons.
struct TTopoGeometry {
  std::vector<TTopoPolygon> Polygons;
};

struct TTopology {
  std::vector<std::vector<TLonLat>> Arcs;  // absolute positions
  std::map<std::string, std::vector<TTopoGeometry>> Objects;

  // The index of arc reference Ref, checked against the arc count.
  size_t ArcIndex(int32_t Ref) const;
  // The positions of a ring, its arcs joined (each joint once) and closed.
  std::vector<TLonLat> RingPositions(const std::vector<int32_t>& Ring) const;
};

// Decodes a topology; every object must be a GeometryCollection or a single geometry.
TTopology ParseTopology(std::string_view Json);
// The same, giving up (nothing) soon after Stop is requested: the detailed file takes
// a tenth of a second or more, which an owner that is shutting down need not wait for.
std::optional<TTopology> ParseTopology(std::string_view Json, std::stop_token Stop);

}  // namespace orbitrace
