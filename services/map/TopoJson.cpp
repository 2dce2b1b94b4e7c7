/*
 * Parses TopoJSON text into arcs and polygon geometries with an event reader that keeps a stack of
 * frames, each given a role by its parent's role and key; only roots, transforms, arcs and
 * geometry arcs are stored, and everything else is skipped. A geometry's arc arrays become a flat
 * list of open, close and index tokens, which are interpreted when its object closes, because
 * "type" may arrive later. Finish checks the root and turns quantized deltas into coordinates, and
 * ParseTopology then checks every arc reference once. A stop token is polled at each array start,
 * and a stopped parse yields no topology.
 */
#include "TopoJson.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace orbitrace {

namespace {

using nlohmann::json;

[[noreturn]] void Malformed(const std::string& What) {
  throw ETopoJsonError("TopoJSON: " + What);
}

// Read as events, not as a document: the detailed Natural Earth file has half a
// million positions, and a tree of them costs twice the time and ten times the memory.
class TTopologyReader : public nlohmann::json_sax<json> {
public:
  explicit TTopologyReader(std::stop_token Stop) : FStop(std::move(Stop)) {}
  TTopology Finish();

  bool null() override { return Scalar(TScalar::Other); }
  bool boolean(bool) override { return Scalar(TScalar::Other); }
  bool number_integer(number_integer_t V) override { return Number(static_cast<double>(V), true, V); }
  bool number_unsigned(number_unsigned_t V) override {
    // Integers above the int64 range still pass as doubles but are flagged as non-integers, so
    // they can never be taken as arc indices.
    const bool Fits = V <= static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max());
    return Number(static_cast<double>(V), Fits, Fits ? static_cast<int64_t>(V) : 0);
  }
  bool number_float(number_float_t V, const string_t&) override { return Number(V, false, 0); }
  bool string(string_t& V) override;
  bool binary(binary_t&) override { return Scalar(TScalar::Other); }
  bool start_object(std::size_t) override { return Open(false); }
  bool key(string_t& Key) override {
    FStack.back().Key = Key;
    return true;
  }
  bool end_object() override { return Close(); }
  // Every position is an array, so a stop is seen within a few hundred bytes.
  bool start_array(std::size_t) override { return !FStop.stop_requested() && Open(true); }
  bool end_array() override { return Close(); }
  // Throwing here, rather than returning false, leaves a false from sax_parse meaning only that a
  // stop was requested.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& Error) override {
    Malformed(std::string("not valid JSON: ") + Error.what());
  }

private:
  // What a container is, by where it stands in the topology.
  enum class TRole : uint8_t {
    Ignore,
    Root,
    Transform,
    Scale,
    Translate,
    Arcs,
    Arc,
    Position,
    Objects,
    NamedObject,
    Geometries,
    Geometry,
    GeometryArcs
  };
  enum class TScalar : uint8_t { Number, String, Other };

  // One per open container; Role decides what its children and scalars mean, and Index and Key say
  // where the next one stands.
  struct TFrame {
    TRole Role;
    bool IsArray;
    size_t Index = 0;  // elements seen so far, for arrays
    std::string Key;   // the current member, for objects
  };

  // A geometry's "arcs" as a flat list of open, close and index tokens; its "type" may
  // come after them, so they are read into geometries only when the object ends.
  static constexpr int64_t kOpen = std::numeric_limits<int64_t>::min();
  // Both sentinels lie at the bottom of int64, far below the int32 range that Number admits for
  // indices, so they cannot clash with a real index.
  static constexpr int64_t kClose = kOpen + 1;
  struct TGeometryText {
    std::string Type;
    std::vector<int64_t> Tokens;
  };

  bool Open(bool IsArray);
  bool Close();
  bool Scalar(TScalar Kind);
  bool Number(double Value, bool IsInteger, int64_t Integer);
  TRole ChildRole(bool IsArray) const;
  // Arcs directly on a named object go to FNamed, and arcs of a member of its geometries go to
  // FGeometry.
  TGeometryText& CurrentGeometry() { return FInGeometry ? FGeometry : FNamed; }
  std::string Where() const { return "object \"" + FObjectName + "\""; }
  TTopoGeometry Interpret(const TGeometryText& Text) const;

  std::stop_token FStop;
  std::vector<TFrame> FStack;
  std::string FType;
  bool FSawArcs = false, FSawTransform = false;
  std::vector<double> FScale, FTranslate;
  std::vector<std::vector<TLonLat>> FArcs;
  // Numbers seen so far in the current position. Only the first two are stored, extra ones are
  // allowed, and fewer than two throw when the position closes.
  size_t FPositionLength = 0;
  std::string FObjectName;
  TGeometryText FNamed, FGeometry;
  bool FInGeometry = false;
  TTopology FResult;
};

// Picks a new container's role from its parent frame and throws where the topology needs an array
// and finds an object, or the reverse. Example: an array under the root's "arcs" key becomes Arcs,
// each array in it an Arc, and each array in that a Position.
TTopologyReader::TRole TTopologyReader::ChildRole(bool IsArray) const {
  if (FStack.empty())
    return IsArray ? TRole::Ignore : TRole::Root;
  const TFrame& Parent = FStack.back();
  const std::string& Key = Parent.Key;
  switch (Parent.Role) {
    case TRole::Root:
      if (Key == "transform" && !IsArray)
        return TRole::Transform;
      if (Key == "arcs")
        return IsArray ? TRole::Arcs : (Malformed("arcs is not an array"), TRole::Ignore);
      if (Key == "objects")
        return IsArray ? (Malformed("objects is not an object"), TRole::Ignore) : TRole::Objects;
      return TRole::Ignore;
    case TRole::Transform:
      if (IsArray && Key == "scale")
        return TRole::Scale;
      if (IsArray && Key == "translate")
        return TRole::Translate;
      return TRole::Ignore;
    case TRole::Arcs:
      if (!IsArray)
        Malformed("arc " + std::to_string(Parent.Index) + " is not an array");
      return TRole::Arc;
    case TRole::Arc:
      if (!IsArray)
        Malformed("arc " + std::to_string(FArcs.size() - 1) + " has a position that is not a pair");
      return TRole::Position;
    case TRole::Position:
      // A position holds only numbers, so any container in it throws; Malformed never returns, so
      // this case does not fall through.
      Malformed("arc " + std::to_string(FArcs.size() - 1) + " is not a number pair");
    case TRole::Objects:
      if (IsArray)
        Malformed("object \"" + Key + "\" is not an object");
      return TRole::NamedObject;
    case TRole::NamedObject:
      if (IsArray && Key == "geometries")
        return TRole::Geometries;
      if (Key == "arcs")
        return IsArray ? TRole::GeometryArcs : (Malformed(Where() + ": arcs is not an array"), TRole::Ignore);
      return TRole::Ignore;
    case TRole::Geometries:
      if (IsArray)
        Malformed(Where() + ": a geometry is not an object");
      return TRole::Geometry;
    case TRole::Geometry:
      if (Key == "arcs")
        return IsArray ? TRole::GeometryArcs : (Malformed(Where() + ": arcs is not an array"), TRole::Ignore);
      return TRole::Ignore;
    case TRole::GeometryArcs:
      if (!IsArray)
        Malformed(Where() + ": arcs holds an object");
      // Nested arrays keep this role at every depth, and each adds its own open and close token,
      // so the nesting survives in the flat list.
      return TRole::GeometryArcs;
    case TRole::Scale:
    case TRole::Translate:
    case TRole::Ignore:
      break;
  }
  return TRole::Ignore;
}

bool TTopologyReader::Open(bool IsArray) {
  // The role is judged before the new frame is pushed, so that ChildRole sees the parent.
  const TRole Role = ChildRole(IsArray);
  switch (Role) {
    case TRole::Root:
      break;
    case TRole::Transform:
      FSawTransform = true;
      break;
    case TRole::Arcs:
      FSawArcs = true;
      break;
    case TRole::Arc:
      FArcs.emplace_back();
      break;
    case TRole::Position:
      FPositionLength = 0;
      // The position is appended at once as 0, 0, and Number fills it in as its values arrive.
      FArcs.back().push_back({0, 0});
      break;
    case TRole::NamedObject:
      // An object's name is the key it sits under in objects.
      FObjectName = FStack.back().Key;
      FNamed = {};
      break;
    case TRole::Geometry:
      FGeometry = {};
      FInGeometry = true;
      break;
    case TRole::GeometryArcs:
      CurrentGeometry().Tokens.push_back(kOpen);
      break;
    default:
      break;
  }
  FStack.push_back({Role, IsArray, 0, {}});
  return true;
}

bool TTopologyReader::Close() {
  // The frame is moved out before the pop, because a reference to it would dangle afterwards.
  const TFrame Frame = std::move(FStack.back());
  FStack.pop_back();
  switch (Frame.Role) {
    case TRole::Position:
      if (FPositionLength < 2)
        Malformed("arc " + std::to_string(FArcs.size() - 1) + " has a position that is not a pair");
      break;
    case TRole::GeometryArcs:
      CurrentGeometry().Tokens.push_back(kClose);
      break;
    case TRole::Geometry:
      // The member's type and tokens are complete once it closes, so it is interpreted now and
      // appended under the enclosing object's name.
      FResult.Objects[FObjectName].push_back(Interpret(FGeometry));
      FInGeometry = false;
      break;
    case TRole::NamedObject: {
      auto& Geometries = FResult.Objects[FObjectName];
      // A GeometryCollection's members were appended one by one as each closed; any other named
      // object is itself one geometry.
      if (FNamed.Type != "GeometryCollection")
        Geometries.push_back(Interpret(FNamed));
      break;
    }
    default:
      break;
  }
  // The closed container counts as one element of its parent array, as scalars do in Scalar and
  // Number.
  if (!FStack.empty() && FStack.back().IsArray)
    ++FStack.back().Index;
  return true;
}

// Throws where the role needs a number or a container and finds some other value; anywhere else
// the value is skipped and only counted.
bool TTopologyReader::Scalar(TScalar Kind) {
  if (FStack.empty())
    Malformed("the document is not a Topology");
  TFrame& Parent = FStack.back();
  switch (Parent.Role) {
    case TRole::Arcs:
      Malformed("arc " + std::to_string(Parent.Index) + " is not an array");
    case TRole::Arc:
      Malformed("arc " + std::to_string(FArcs.size() - 1) + " has a position that is not a pair");
    case TRole::Position:
    case TRole::Scale:
    case TRole::Translate:
      if (Kind != TScalar::Number)
        Malformed(std::string(Parent.Role == TRole::Position ? "an arc position" : "transform") +
                  " is not a number");
      break;
    case TRole::GeometryArcs:
      Malformed(Where() + ": an arc index is not an integer");
    default:
      break;
  }
  if (Parent.IsArray)
    ++Parent.Index;
  return true;
}

// Stores numbers by role. A number with no role to fill is passed to Scalar, which counts it
// itself, and the early return keeps it from being counted twice.
bool TTopologyReader::Number(double Value, bool IsInteger, int64_t Integer) {
  if (FStack.empty())
    Malformed("the document is not a Topology");
  TFrame& Parent = FStack.back();
  switch (Parent.Role) {
    case TRole::Position:
      if (FPositionLength == 0)
        FArcs.back().back().Lon = Value;
      else if (FPositionLength == 1)
        FArcs.back().back().Lat = Value;
      ++FPositionLength;
      break;
    case TRole::Scale:
      FScale.push_back(Value);
      break;
    case TRole::Translate:
      FTranslate.push_back(Value);
      break;
    case TRole::GeometryArcs:
      // Indices must fit int32 because a negative index names an arc reversed as its one's
      // complement, which ArcIndex undoes.
      if (!IsInteger || Integer < std::numeric_limits<int32_t>::min() ||
          Integer > std::numeric_limits<int32_t>::max())
        Malformed(Where() + ": an arc index is not an integer in range");
      CurrentGeometry().Tokens.push_back(Integer);
      break;
    default:
      return Scalar(TScalar::Number);
  }
  ++Parent.Index;
  return true;
}

// Keeps the "type" strings of the root, of a named object and of a collection member; Scalar then
// checks and counts the value like any other.
bool TTopologyReader::string(string_t& Value) {
  if (!FStack.empty()) {
    const TFrame& Parent = FStack.back();
    if (Parent.Role == TRole::Root && Parent.Key == "type")
      FType = Value;
    else if (Parent.Role == TRole::NamedObject && Parent.Key == "type")
      FNamed.Type = Value;
    else if (Parent.Role == TRole::Geometry && Parent.Key == "type")
      FGeometry.Type = Value;
  }
  return Scalar(TScalar::String);
}

// Polygon: [[i, ...], ...] (rings); MultiPolygon: [[[i, ...], ...], ...] (polygons of
// rings). Other geometry types have nothing to fill and give no polygons.
TTopoGeometry TTopologyReader::Interpret(const TGeometryText& Text) const {
  TTopoGeometry Geometry;
  const bool Multi = Text.Type == "MultiPolygon";
  if (!Multi && Text.Type != "Polygon")
    return Geometry;
  const auto& T = Text.Tokens;
  size_t I = 0;
  auto Expect = [&](int64_t Token) {
    if (I >= T.size() || T[I] != Token)
      Malformed(Where() + ": " + Text.Type + " arcs are not nested as the type requires");
    ++I;
  };
  // Reads one polygon: an open token, then rings that are each an open, some indices and a close,
  // then a close. Example: open open 0 -2 close close is one ring of arc 0 and arc 1 reversed.
  auto ReadPolygon = [&] {
    TTopoPolygon Polygon;
    Expect(kOpen);
    while (I < T.size() && T[I] == kOpen) {
      ++I;
      std::vector<int32_t> Ring;
      // A ring ends at the first token that is not an index; if that token is an open, the ring is
      // nested one level too deep and Expect throws.
      while (I < T.size() && T[I] != kOpen && T[I] != kClose)
        Ring.push_back(static_cast<int32_t>(T[I++]));
      Expect(kClose);
      Polygon.Rings.push_back(std::move(Ring));
    }
    Expect(kClose);
    return Polygon;
  };
  if (Multi) {
    Expect(kOpen);
    while (I < T.size() && T[I] == kOpen)
      Geometry.Polygons.push_back(ReadPolygon());
    Expect(kClose);
  } else {
    Geometry.Polygons.push_back(ReadPolygon());
  }
  // Leftover tokens mean deeper nesting, or a second polygon where the type allows only one.
  if (I != T.size())
    Malformed(Where() + ": " + Text.Type + " arcs are not nested as the type requires");
  return Geometry;
}

TTopology TTopologyReader::Finish() {
  if (FType != "Topology")
    Malformed("the document is not a Topology");
  if (!FSawArcs)
    Malformed("the topology has no \"arcs\"");
  // A transform object alone marks the arcs as quantized, even without scale or translate, which
  // then fail the pair check.
  const bool Quantized = FSawTransform;
  if (Quantized && (FScale.size() != 2 || FTranslate.size() != 2))
    Malformed("transform scale and translate must be pairs");
  for (auto& Arc : FArcs) {
    // Quantized arcs hold deltas from the previous position.
    double X = 0, Y = 0;
    for (auto& P : Arc) {
      if (!Quantized)
        continue;
      // Example: deltas (10, 5) then (2, -1) with scale (0.5, 0.5) and translate (-180, -90) give
      // (-175, -87.5) then (-174, -88).
      X += P.Lon;
      Y += P.Lat;
      P = {X * FScale[0] + FTranslate[0], Y * FScale[1] + FTranslate[1]};
    }
  }
  FResult.Arcs = std::move(FArcs);
  return std::move(FResult);
}

}  // namespace

size_t TTopology::ArcIndex(int32_t Ref) const {
  // Example: reference 3 is arc 3, -1 is arc 0 reversed, and -3 is arc 2 reversed.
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
    // An empty arc adds nothing and does not count as the first, so the next arc keeps its
    // starting position.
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
  // A default stop token is never requested, and every other failure throws, so the optional
  // always holds a topology here.
  return *ParseTopology(Text, std::stop_token());
}

std::optional<TTopology> ParseTopology(std::string_view Text, std::stop_token Stop) {
  TTopologyReader Reader(std::move(Stop));
  // Errors throw from the reader, so a parse that ends early was stopped.
  if (!json::sax_parse(Text, &Reader))
    return std::nullopt;
  // Finish runs only after a complete parse, since a stopped one has returned already.
  TTopology Topology = Reader.Finish();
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
