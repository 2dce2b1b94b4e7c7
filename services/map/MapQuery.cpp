/*
 * Turns a request's parameters into a TMapQuery, refusing any malformed or oversized value with
 * EMapQueryError and a message that repeats only a short prefix of the client's text.
 * ParseMapQuery first checks the parameter count and value lengths, then the single-valued size,
 * scale, drawscale, center and zoom, then every path and markers value. Those two are split on '|'
 * into style tokens (key:value), which must all come before the location tokens (lat,lng). Each
 * style is handed to a callback of ParsePath or ParseMarkers. Filled paths are unwrapped across
 * the 180th meridian to bound how many worlds they span.
 */
#include "MapQuery.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace orbitrace {

namespace {

// How much of a client's text an error message repeats.
constexpr size_t kMaxEchoLength = 48;

// A 60-character text comes back as its first 48 characters plus "...", so no error message grows
// with what a client sends.
std::string Echo(std::string_view Text) {
  if (Text.size() <= kMaxEchoLength)
    return std::string(Text);
  return std::string(Text.substr(0, kMaxEchoLength)) + "...";
}

[[noreturn]] void Refuse(const std::string& Reason) {
  throw EMapQueryError(Reason);
}

// Always returns at least one part: "" gives one empty part, "a||b" gives "a", "" and "b", and a
// trailing separator gives a trailing empty part.
std::vector<std::string_view> Split(std::string_view Text, char Separator) {
  std::vector<std::string_view> Parts;
  size_t Start = 0;
  for (;;) {
    const size_t End = Text.find(Separator, Start);
    // With End at npos, substr takes the rest of Text.
    Parts.push_back(Text.substr(Start, End == std::string_view::npos ? End : End - Start));
    if (End == std::string_view::npos)
      return Parts;
    Start = End + 1;
  }
}

bool ParseUnsigned(std::string_view Text, uint32_t& Value) {
  if (Text.empty())
    return false;
  // from_chars takes no sign and no spaces, so "+3", " 3" and "3x" fail, as does a value past
  // uint32_t (result_out_of_range).
  const auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Ec == std::errc() && Ptr == Text.data() + Text.size();
}

bool ParseNumber(std::string_view Text, double& Value) {
  // from_chars for double refuses a leading '+', so one is stripped here; "+" alone then becomes
  // empty and fails.
  if (!Text.empty() && Text.front() == '+')
    Text.remove_prefix(1);
  if (Text.empty())
    return false;
  const auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  // isfinite refuses "inf" and "nan", which from_chars would parse; "1e999" fails as out of range.
  return Ec == std::errc() && Ptr == Text.data() + Text.size() && std::isfinite(Value);
}

// Only the first character is looked at, to tell a coordinate from a place name for the message:
// "12abc" looks numeric and is then refused as not a number.
bool LooksNumeric(std::string_view Text) {
  if (Text.empty())
    return false;
  const char C = Text.front();
  return (C >= '0' && C <= '9') || C == '-' || C == '+' || C == '.';
}

// "lat,lng" as numbers in range. Anything else is either a broken coordinate or a
// place name, which needs a geocoder that this service does not have.
TLatLng ParseLocation(std::string_view Text) {
  // "Paris" gives one part and "1,2,3" three; both are refused as not a pair.
  const auto Parts = Split(Text, ',');
  if (Parts.size() != 2 || !LooksNumeric(Parts[0]) || !LooksNumeric(Parts[1]))
    Refuse("'" + Echo(Text) + "' is not a lat,lng pair; places given by name are not supported");
  TLatLng Point{};
  if (!ParseNumber(Parts[0], Point.Lat) || !ParseNumber(Parts[1], Point.Lng))
    Refuse("coordinate '" + Echo(Text) + "' is not a number");
  // Both bounds are inclusive, so 90 and -180 pass.
  if (Point.Lat < -90 || Point.Lat > 90)
    Refuse("latitude in '" + Echo(Text) + "' lies outside -90..90");
  if (Point.Lng < -180 || Point.Lng > 180)
    Refuse("longitude in '" + Echo(Text) + "' lies outside -180..180");
  return Point;
}

struct TNamedColor {
  std::string_view Name;
  TRgba Color;
};

// Searched before hex and matched exactly, so "Red" is refused.
constexpr std::array<TNamedColor, 10> kNamedColors{{
    {"black", {0x00, 0x00, 0x00, 0xFF}},
    {"brown", {0x96, 0x4B, 0x00, 0xFF}},
    {"green", {0x1E, 0xA0, 0x32, 0xFF}},
    {"purple", {0x80, 0x20, 0xA0, 0xFF}},
    {"yellow", {0xFF, 0xD7, 0x00, 0xFF}},
    {"blue", {0x20, 0x50, 0xE0, 0xFF}},
    {"gray", {0x80, 0x80, 0x80, 0xFF}},
    {"orange", {0xFF, 0x8C, 0x00, 0xFF}},
    {"red", kDefaultMarkerColor},
    {"white", {0xFF, 0xFF, 0xFF, 0xFF}},
}};

int HexDigit(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

// 0xRRGGBB, 0xRRGGBBAA or one of the named colours.
TRgba ParseColor(std::string_view Text) {
  for (const auto& Named : kNamedColors)
    if (Text == Named.Name)
      return Named.Color;
  // A prefix with no digit after it, or a text without the prefix, leaves Digits empty and is
  // refused by the count check below.
  const bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const std::string_view Digits = Hex ? Text.substr(2) : std::string_view();
  if (Digits.size() != 6 && Digits.size() != 8)
    Refuse("colour '" + Echo(Text) + "' is neither 0xRRGGBB, 0xRRGGBBAA nor a known name");
  // Alpha starts at 0xFF so that a six-digit colour is opaque; "0x1E90FFC0" fills the four bytes
  // with 0x1E, 0x90, 0xFF and 0xC0, one per even I.
  std::array<uint8_t, 4> Bytes{0, 0, 0, 0xFF};
  for (size_t I = 0; I < Digits.size(); I += 2) {
    const int High = HexDigit(Digits[I]), Low = HexDigit(Digits[I + 1]);
    if (High < 0 || Low < 0)
      Refuse("colour '" + Echo(Text) + "' has a character that is not a hex digit");
    Bytes[I / 2] = static_cast<uint8_t>(High * 16 + Low);
  }
  return {Bytes[0], Bytes[1], Bytes[2], Bytes[3]};
}

// Splits "key:value"; false for a token that is not a style.
bool SplitStyle(std::string_view Token, std::string_view& Key, std::string_view& Value) {
  // Only the first colon splits, so a value may hold colons; a lat,lng location has none and is
  // never taken for a style.
  const size_t Colon = Token.find(':');
  if (Colon == std::string_view::npos)
    return false;
  Key = Token.substr(0, Colon);
  Value = Token.substr(Colon + 1);
  return true;
}

// The tokens of one markers= or path= value: styles first, then locations.
template <typename TStyleFn>
std::vector<TLatLng> ParseStylesAndLocations(std::string_view Value, const char* What,
                                             TStyleFn&& ApplyStyle) {
  std::vector<TLatLng> Points;
  for (const auto Token : Split(Value, '|')) {
    // Empty tokens, as from "||" or a trailing '|', are skipped.
    if (Token.empty())
      continue;
    std::string_view Key, StyleValue;
    if (SplitStyle(Token, Key, StyleValue)) {
      // A repeated style is applied again, so the last one wins.
      if (!Points.empty())
        Refuse(std::string(What) + " style '" + Echo(Token) + "' comes after a location");
      ApplyStyle(Key, StyleValue, Token);
    } else {
      Points.push_back(ParseLocation(Token));
    }
  }
  return Points;
}

TMarkerGroup ParseMarkers(std::string_view Value) {
  // Label stays 0 and size msNormal until a style sets them; no size keyword selects msNormal.
  TMarkerGroup Group{kDefaultMarkerColor, 0, msNormal, {}};
  Group.Points = ParseStylesAndLocations(
      Value, "markers", [&](std::string_view Key, std::string_view Style, std::string_view Token) {
        if (Key == "color") {
          Group.Color = ParseColor(Style);
        } else if (Key == "label") {
          // "a" or "AB" is refused: one upper-case letter or digit only.
          const bool Ok = Style.size() == 1 &&
                          ((Style[0] >= 'A' && Style[0] <= 'Z') || (Style[0] >= '0' && Style[0] <= '9'));
          if (!Ok)
            Refuse("marker label '" + Echo(Style) + "' is not one upper-case letter or digit");
          Group.Label = Style[0];
        } else if (Key == "size") {
          if (Style == "tiny")
            Group.Size = msTiny;
          else if (Style == "small")
            Group.Size = msSmall;
          else if (Style == "mid")
            Group.Size = msMid;
          else
            Refuse("marker size '" + Echo(Style) + "' is not tiny, small or mid");
        } else {
          Refuse("unknown markers style '" + Echo(Token) + "'");
        }
      });
  return Group;
}

TMapPath ParsePath(std::string_view Value) {
  // FillColor stays empty unless a fillcolor style sets it, which is what CheckFilledSpan tests.
  TMapPath Path{kDefaultPathColor, kDefaultPathWeight, std::nullopt, {}};
  Path.Points = ParseStylesAndLocations(
      Value, "path", [&](std::string_view Key, std::string_view Style, std::string_view Token) {
        if (Key == "color") {
          Path.Color = ParseColor(Style);
        } else if (Key == "fillcolor") {
          Path.FillColor = ParseColor(Style);
        } else if (Key == "weight") {
          // The weight range is 0 to kMaxPathWeight, both ends included.
          if (!ParseUnsigned(Style, Path.Weight) || Path.Weight > kMaxPathWeight)
            Refuse("path weight '" + Echo(Style) + "' is not a whole number from 0 to " +
                   std::to_string(kMaxPathWeight));
        } else {
          Refuse("unknown path style '" + Echo(Token) + "'");
        }
      });
  return Path;
}

// Refuses a filled path that winds round the world more than kMaxFilledPathWorlds.
void CheckFilledSpan(const TMapPath& Path, size_t Index) {
  // Unfilled and empty paths are not bounded.
  if (!Path.FillColor || Path.Points.empty())
    return;
  TWorldBox Box = TWorldBox::Empty();
  for (const auto& P : UnwrapPath(Path.Points, 0.5))
    Box.Extend(P);
  // The box's width is what the message counts as worlds.
  if (Box.MaxX - Box.MinX > kMaxFilledPathWorlds)
    Refuse("path " + std::to_string(Index + 1) + " has a fillcolor and winds round the world " +
           std::to_string(static_cast<long>(Box.MaxX - Box.MinX)) + " times; a filled path may span " +
           "at most " + std::to_string(static_cast<int>(kMaxFilledPathWorlds)) + " worlds");
}

void ParseSize(std::string_view Value, TMapQuery& Query) {
  // "640x480" splits at the first 'x'; "640X480" and "640x480x2" are refused, the second because
  // "480x2" is not a number.
  const size_t X = Value.find('x');
  uint32_t Width = 0, Height = 0;
  if (X == std::string_view::npos || !ParseUnsigned(Value.substr(0, X), Width) ||
      !ParseUnsigned(Value.substr(X + 1), Height))
    Refuse("size '" + Echo(Value) + "' is not WIDTHxHEIGHT");
  if (Width < kMinMapSide || Width > kMaxMapSide || Height < kMinMapSide || Height > kMaxMapSide)
    Refuse("size '" + Echo(Value) + "' has a side outside " + std::to_string(kMinMapSide) + ".." +
           std::to_string(kMaxMapSide));
  Query.Width = Width;
  Query.Height = Height;
}

}  // namespace

// Each point is placed at the copy whose X is nearest the previous point's, the first at the copy
// nearest NearX, so a path from longitude 179 to -179 takes the short way across the meridian.
std::vector<TWorldPoint> UnwrapPath(const std::vector<TLatLng>& Points, double NearX) {
  std::vector<TWorldPoint> World;
  World.reserve(Points.size());
  for (const auto& LatLng : Points) {
    TWorldPoint P = ProjectLatLng(LatLng.Lat, LatLng.Lng);
    P.X = NearestCopyX(P.X, World.empty() ? NearX : World.back().X);
    World.push_back(P);
  }
  return World;
}

TMapQuery ParseMapQuery(const std::multimap<std::string, std::string>& Params) {
  // Counts and lengths are checked before anything is parsed, so an oversized request is refused
  // cheaply.
  if (Params.size() > kMaxParams)
    Refuse("more than " + std::to_string(kMaxParams) + " parameters");
  for (const auto& [Key, Value] : Params)
    if (Value.size() > kMaxParamLength)
      Refuse("parameter '" + Echo(Key) + "' is longer than " + std::to_string(kMaxParamLength) +
             " characters");
  // These may appear once; path and markers may repeat, each value adding one path or one marker
  // group.
  for (const char* Single : {"size", "scale", "drawscale", "center", "zoom"})
    if (Params.count(Single) > 1)
      Refuse(std::string("parameter '") + Single + "' is given more than once");

  TMapQuery Query;
  const auto Size = Params.find("size");
  if (Size == Params.end())
    Refuse("parameter 'size' is missing");
  ParseSize(Size->second, Query);

  if (const auto Scale = Params.find("scale"); Scale != Params.end()) {
    // Only the exact texts "1" and "2" pass; "01" or "2.0" is refused.
    if (Scale->second != "1" && Scale->second != "2")
      Refuse("scale '" + Echo(Scale->second) + "' is neither 1 nor 2");
    Query.Scale = Scale->second == "2" ? 2 : 1;
  }
  if (const auto DrawScale = Params.find("drawscale"); DrawScale != Params.end()) {
    if (DrawScale->second != "1" && DrawScale->second != "2")
      Refuse("drawscale '" + Echo(DrawScale->second) + "' is neither 1 nor 2");
    Query.DrawScale = DrawScale->second == "2" ? 2 : 1;
  }
  if (const auto Center = Params.find("center"); Center != Params.end())
    Query.Center = ParseLocation(Center->second);
  if (const auto Zoom = Params.find("zoom"); Zoom != Params.end()) {
    uint32_t Value = 0;
    if (!ParseUnsigned(Zoom->second, Value) || Value > static_cast<uint32_t>(kMaxZoom))
      Refuse("zoom '" + Echo(Zoom->second) + "' is not a whole number from 0 to " + std::to_string(kMaxZoom));
    Query.Zoom = static_cast<int32_t>(Value);
  }

  // Totals across all values, checked after each value is parsed.
  size_t PathPoints = 0, Markers = 0;
  const auto [PathBegin, PathEnd] = Params.equal_range("path");
  for (auto It = PathBegin; It != PathEnd; ++It) {
    // Tested before the push, so the value after the kMaxPaths-th is refused.
    if (Query.Paths.size() == kMaxPaths)
      Refuse("more than " + std::to_string(kMaxPaths) + " paths");
    Query.Paths.push_back(ParsePath(It->second));
    // The index is zero-based; the message numbers paths from 1.
    CheckFilledSpan(Query.Paths.back(), Query.Paths.size() - 1);
    PathPoints += Query.Paths.back().Points.size();
    if (PathPoints > kMaxPathPoints)
      Refuse("more than " + std::to_string(kMaxPathPoints) + " path points");
  }
  const auto [MarkBegin, MarkEnd] = Params.equal_range("markers");
  for (auto It = MarkBegin; It != MarkEnd; ++It) {
    if (Query.Markers.size() == kMaxMarkerGroups)
      Refuse("more than " + std::to_string(kMaxMarkerGroups) + " markers parameters");
    Query.Markers.push_back(ParseMarkers(It->second));
    Markers += Query.Markers.back().Points.size();
    if (Markers > kMaxMarkers)
      Refuse("more than " + std::to_string(kMaxMarkers) + " markers");
  }
  return Query;
}

}  // namespace orbitrace
