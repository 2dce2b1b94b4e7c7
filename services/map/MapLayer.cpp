#include "MapLayer.h"

#include <cmath>
#include <set>

namespace orbitrace {

namespace {

// Natural Earth cuts shapes at the 180th meridian; a position this close to it lies on
// the cut.
constexpr double kCutLongitude = 180.0 - 1e-6;

const std::vector<TTopoGeometry>& RequiredObject(const TTopology& Topology, const char* Name) {
  const auto It = Topology.Objects.find(Name);
  if (It == Topology.Objects.end())
    throw ETopoJsonError(std::string("TopoJSON: the topology has no object \"") + Name + "\"");
  return It->second;
}

// Natural Earth's merged land has rings that cross the 180th meridian (Chukotka,
// Fiji), stored as jumps from +180 to -180 and back. Each position is moved by whole
// turns to lie nearest the one before it, so the ring stays in one piece and may reach
// beyond the map's edge; drawing the world side by side shows it on both sides. A ring
// that still ends a turn away from its start goes round a pole (Antarctica): on the
// flat map it closes over that pole.
std::vector<TWorldPoint> ProjectRing(const std::vector<TLonLat>& Ring, TWorldBox& Box) {
  std::vector<TWorldPoint> Points;
  Points.reserve(Ring.size() + 2);
  auto Add = [&](double Lat, double Lon) {
    const TWorldPoint P = ProjectLatLng(Lat, Lon);
    Points.push_back(P);
    Box.Extend(P);
  };
  double Lon = 0;
  for (size_t I = 0; I < Ring.size(); ++I) {
    Lon = I == 0 ? Ring[I].Lon : Ring[I].Lon + 360.0 * std::round((Lon - Ring[I].Lon) / 360.0);
    Add(Ring[I].Lat, Lon);
  }
  if (!Ring.empty() && std::abs(Lon - Ring.front().Lon) > 180.0) {
    double LatSum = 0;
    for (const auto& P : Ring)
      LatSum += P.Lat;
    const double Pole = LatSum < 0 ? -90.0 : 90.0;
    Add(Pole, Lon);
    Add(Pole, Ring.front().Lon);
  }
  return Points;
}

// Segments that run along the cut or jump across the map are no border.
bool IsArtificial(const TLonLat& A, const TLonLat& B) {
  if (std::abs(A.Lon - B.Lon) > 180.0)
    return true;
  return std::abs(A.Lon) >= kCutLongitude && std::abs(B.Lon) >= kCutLongitude && (A.Lon > 0) == (B.Lon > 0);
}

void AddLines(const std::vector<TLonLat>& Arc, std::vector<TLineShape>& Lines) {
  TLineShape Line{TWorldBox::Empty(), {}};
  auto Flush = [&] {
    if (Line.Points.size() >= 2)
      Lines.push_back(std::move(Line));
    Line = TLineShape{TWorldBox::Empty(), {}};
  };
  for (size_t I = 0; I < Arc.size(); ++I) {
    if (I > 0 && IsArtificial(Arc[I - 1], Arc[I]))
      Flush();
    const TWorldPoint P = ProjectLatLng(Arc[I].Lat, Arc[I].Lon);
    Line.Points.push_back(P);
    Line.Box.Extend(P);
  }
  Flush();
}

}  // namespace

TMapLayer BuildMapLayer(const TTopology& Topology) {
  const auto& Land = RequiredObject(Topology, "land");
  const auto& Countries = RequiredObject(Topology, "countries");
  TMapLayer Layer;

  for (const auto& Geometry : Land) {
    for (const auto& Polygon : Geometry.Polygons) {
      TLandShape Shape{TWorldBox::Empty(), {}};
      for (const auto& Ring : Polygon.Rings) {
        Shape.Rings.push_back(ProjectRing(Topology.RingPositions(Ring), Shape.Box));
        Layer.PointCount += Shape.Rings.back().size();
      }
      if (!Shape.Box.IsEmpty())
        Layer.Land.push_back(std::move(Shape));
    }
  }

  // A border is an arc that two different countries share.
  std::vector<int> Owners(Topology.Arcs.size(), 0);
  for (const auto& Country : Countries) {
    std::set<size_t> Arcs;
    for (const auto& Polygon : Country.Polygons)
      for (const auto& Ring : Polygon.Rings)
        for (const int32_t Ref : Ring)
          Arcs.insert(Topology.ArcIndex(Ref));
    for (const size_t Arc : Arcs)
      ++Owners[Arc];
  }
  for (size_t Arc = 0; Arc < Owners.size(); ++Arc)
    if (Owners[Arc] >= 2)
      AddLines(Topology.Arcs[Arc], Layer.Borders);
  for (const auto& Line : Layer.Borders)
    Layer.PointCount += Line.Points.size();
  return Layer;
}

}  // namespace orbitrace
