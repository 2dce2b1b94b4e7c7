#include "TopoJson.h"

#include <nlohmann/json.hpp>

namespace orbitrace {

namespace {

using nlohmann::json;

[[noreturn]] void Malformed(const std::string& What) { throw ETopoJsonError("TopoJSON: " + What); }

const json& Member(const json& Object, const char* Name, const std::string& Where) {
  const auto It = Object.find(Name);
  if (It == Object.end())
    Malformed(Where + " has no \"" + Name + "\"");
  return *It;
}

double Number(const json& Value, const std::string& Where) {
  if (!Value.is_number())
    Malformed(Where + " is not a number");
  return Value.get<double>();
}

struct TTransform {
  double ScaleX = 1, ScaleY = 1, TranslateX = 0, TranslateY = 0;
  bool Quantized = false;
};

TTransform ReadTransform(const json& Doc) {
  TTransform T;
  const auto It = Doc.find("transform");
  if (It == Doc.end())
    return T;
  const json& Scale = Member(*It, "scale", "transform");
  const json& Translate = Member(*It, "translate", "transform");
  if (!Scale.is_array() || Scale.size() != 2 || !Translate.is_array() || Translate.size() != 2)
    Malformed("transform scale and translate must be pairs");
  T.ScaleX = Number(Scale[0], "transform scale");
  T.ScaleY = Number(Scale[1], "transform scale");
  T.TranslateX = Number(Translate[0], "transform translate");
  T.TranslateY = Number(Translate[1], "transform translate");
  T.Quantized = true;
  return T;
}

std::vector<TLonLat> ReadArc(const json& Arc, const TTransform& T, size_t Index) {
  const std::string Where = "arc " + std::to_string(Index);
  if (!Arc.is_array())
    Malformed(Where + " is not an array");
  std::vector<TLonLat> Points;
  Points.reserve(Arc.size());
  double X = 0, Y = 0;
  for (const json& Position : Arc) {
    if (!Position.is_array() || Position.size() < 2)
      Malformed(Where + " has a position that is not a pair");
    const double Px = Number(Position[0], Where), Py = Number(Position[1], Where);
    // Quantized arcs hold deltas from the previous position.
    X = T.Quantized ? X + Px : Px;
    Y = T.Quantized ? Y + Py : Py;
    Points.push_back({X * T.ScaleX + T.TranslateX, Y * T.ScaleY + T.TranslateY});
  }
  return Points;
}

std::vector<int32_t> ReadRing(const json& Ring, const std::string& Where) {
  if (!Ring.is_array())
    Malformed(Where + ": a ring is not an array of arc indices");
  std::vector<int32_t> Refs;
  Refs.reserve(Ring.size());
  for (const json& Ref : Ring) {
    if (!Ref.is_number_integer())
      Malformed(Where + ": an arc index is not an integer");
    const auto Value = Ref.get<int64_t>();
    if (Value < INT32_MIN || Value > INT32_MAX)
      Malformed(Where + ": arc index out of range");
    Refs.push_back(static_cast<int32_t>(Value));
  }
  return Refs;
}

TTopoPolygon ReadPolygon(const json& Rings, const std::string& Where) {
  if (!Rings.is_array())
    Malformed(Where + ": a polygon is not an array of rings");
  TTopoPolygon Polygon;
  for (const json& Ring : Rings)
    Polygon.Rings.push_back(ReadRing(Ring, Where));
  return Polygon;
}

TTopoGeometry ReadGeometry(const json& Geometry, const std::string& Where) {
  TTopoGeometry Result;
  if (!Geometry.is_object())
    Malformed(Where + " is not an object");
  const json& Type = Member(Geometry, "type", Where);
  if (Type == "Polygon") {
    Result.Polygons.push_back(ReadPolygon(Member(Geometry, "arcs", Where), Where));
  } else if (Type == "MultiPolygon") {
    const json& Polygons = Member(Geometry, "arcs", Where);
    if (!Polygons.is_array())
      Malformed(Where + ": MultiPolygon arcs is not an array");
    for (const json& Polygon : Polygons)
      Result.Polygons.push_back(ReadPolygon(Polygon, Where));
  }
  return Result;
}

}  // namespace

size_t TTopology::ArcIndex(int32_t Ref) const {
  const int64_t Index = Ref >= 0 ? Ref : ~static_cast<int64_t>(Ref);
  if (Index >= static_cast<int64_t>(Arcs.size()))
    Malformed("arc reference " + std::to_string(Ref) + " beyond the " + std::to_string(Arcs.size()) +
              " arcs");
  return static_cast<size_t>(Index);
}

std::vector<TLonLat> TTopology::RingPositions(const std::vector<int32_t>& Ring) const {
  std::vector<TLonLat> Points;
  for (const int32_t Ref : Ring) {
    const auto& Arc = Arcs[ArcIndex(Ref)];
    if (Arc.empty())
      continue;
    // Consecutive arcs share their joint; it is kept once.
    const size_t Skip = Points.empty() ? 0 : 1;
    if (Ref >= 0)
      Points.insert(Points.end(), Arc.begin() + Skip, Arc.end());
    else
      Points.insert(Points.end(), Arc.rbegin() + Skip, Arc.rend());
  }
  return Points;
}

TTopology ParseTopology(std::string_view Text) {
  json Doc;
  try {
    Doc = json::parse(Text);
  } catch (const json::exception& Error) {
    Malformed(std::string("not valid JSON: ") + Error.what());
  }
  if (!Doc.is_object() || Doc.value("type", "") != "Topology")
    Malformed("the document is not a Topology");

  TTopology Topology;
  const TTransform Transform = ReadTransform(Doc);
  const json& Arcs = Member(Doc, "arcs", "the topology");
  if (!Arcs.is_array())
    Malformed("arcs is not an array");
  Topology.Arcs.reserve(Arcs.size());
  for (size_t I = 0; I < Arcs.size(); ++I)
    Topology.Arcs.push_back(ReadArc(Arcs[I], Transform, I));

  const json& Objects = Member(Doc, "objects", "the topology");
  if (!Objects.is_object())
    Malformed("objects is not an object");
  for (const auto& [Name, Object] : Objects.items()) {
    const std::string Where = "object \"" + Name + "\"";
    auto& Geometries = Topology.Objects[Name];
    if (Object.is_object() && Object.value("type", "") == "GeometryCollection") {
      const json& Members = Member(Object, "geometries", Where);
      if (!Members.is_array())
        Malformed(Where + ": geometries is not an array");
      for (const json& Geometry : Members)
        Geometries.push_back(ReadGeometry(Geometry, Where));
    } else {
      Geometries.push_back(ReadGeometry(Object, Where));
    }
  }
  // Every reference is checked once here, so that later walks need not.
  for (const auto& [Name, Geometries] : Topology.Objects)
    for (const auto& Geometry : Geometries)
      for (const auto& Polygon : Geometry.Polygons)
        for (const auto& Ring : Polygon.Rings)
          for (const int32_t Ref : Ring)
            Topology.ArcIndex(Ref);
  return Topology;
}

}  // namespace orbitrace
