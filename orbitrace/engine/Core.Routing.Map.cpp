#include "Core.Routing.Map.h"

#include "Core.Settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace orbitrace {

namespace {

constexpr int kCoordinateDigits = 15;
constexpr const char* kRouteStyle = "path=color:0x0000ff|weight:5";
// Thinner than the route's line: the other ways the route's flows took.
constexpr const char* kFanStyle = "path=color:0x0000ff|weight:3";

struct TPlace {
  double Lat;
  double Long;
  friend bool operator==(const TPlace&, const TPlace&) = default;
};

std::optional<TPlace> PlaceOf(const TIPAddr& Address, const TLocationList& LocationList) {
  TLocationItem* Location = nullptr;
  if (!LocationList.TryGetValue(Address, Location) || !Location->IsRoutePoint())
    return std::nullopt;
  return TPlace{Location->Lat(), Location->Long()};
}

// The place of a hop's main responder, if it answered and is placed as a point of the
// route (a country's middle is not drawn as a router).
std::optional<TPlace> HopPlace(const TComputerItem& Hop, const TLocationList& LocationList) {
  if (Hop.Result() == prNone)
    return std::nullopt;
  return PlaceOf(Hop.IPAddr(), LocationList);
}

// Style and places, '|' escaped as "%7C".
std::string PathPiece(const char* Style, const std::vector<TPlace>& Places) {
  std::string Path = Style;
  for (const TPlace& Place : Places)
    Path += "|" + FormatCoordinate(Place.Lat) + "," + FormatCoordinate(Place.Long);
  std::string Escaped;
  for (char Ch : Path)
    Escaped += Ch == '|' ? std::string("%7C") : std::string(1, Ch);
  return Escaped;
}

}  // namespace

std::string FormatCoordinate(double Value) {
  if (Value == 0)
    return "0";  // also for -0
  char Buffer[64];
  // to_chars ignores the locale; "general" picks the exponent form below 1e-4 (and at
  // 1e15 and above) and drops trailing zeros, as wanted.
  auto [end, error] =
      std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::general, kCoordinateDigits);
  if (error != std::errc())
    return "0";
  std::string Text(Buffer, end);
  const size_t E = Text.find('e');
  if (E == std::string::npos)
    return Text;
  // "5e-05" -> "5E-5": upper-case E, no '+', no leading zeros in the exponent.
  std::string Mantissa = Text.substr(0, E);
  std::string Exponent = Text.substr(E + 1);
  std::string Sign;
  if (!Exponent.empty() && (Exponent[0] == '+' || Exponent[0] == '-')) {
    if (Exponent[0] == '-')
      Sign = "-";
    Exponent.erase(0, 1);
  }
  const size_t Digits = Exponent.find_first_not_of('0');
  Exponent = Digits == std::string::npos ? "0" : Exponent.substr(Digits);
  return Mantissa + "E" + Sign + Exponent;
}

TMapRequestSize MapRequestSize(const TSize& ImageSize, int32_t PixelRatio) {
  if (ImageSize.cx <= kMaxMapSize.cx && ImageSize.cy <= kMaxMapSize.cy)
    return {ImageSize.cx, ImageSize.cy, PixelRatio >= 2 ? 2 : 1};
  // Halved sides are not limited further: 1282 and more still ask for over 640.
  return {ImageSize.cx / 2, ImageSize.cy / 2, 2};
}

std::string GetSizeParam(const TSize& ImageSize, int32_t PixelRatio) {
  const TMapRequestSize Size = MapRequestSize(ImageSize, PixelRatio);
  return "?size=" + std::to_string(Size.Width) + "x" + std::to_string(Size.Height) +
         "&scale=" + std::to_string(Size.Scale) + "&";
}

std::string GetDrawScaleParam(const TSize& ImageSize, int32_t PixelRatio) {
  const TMapRequestSize Size = MapRequestSize(ImageSize, PixelRatio);
  const bool Halved = Size.Width != ImageSize.cx || Size.Height != ImageSize.cy;
  return Halved ? "drawscale=1&" : std::string();
}

std::string GetMarkersParam(const TPointF& Marker) {
  if (Marker.X == 0 && Marker.Y == 0)
    return {};
  return "markers=" + FormatCoordinate(static_cast<double>(Marker.X)) + "," +
         FormatCoordinate(static_cast<double>(Marker.Y)) + "&";
}

std::string GetPathParam(const TComputerList& ComputerList, const TLocationList& LocationList) {
  std::vector<TPlace> Places;
  for (const auto& Hop : ComputerList)
    if (const std::optional<TPlace> Place = HopPlace(*Hop, LocationList))
      Places.push_back(*Place);
  return PathPiece(kRouteStyle, Places);
}

std::string GetFanParams(const TComputerList& ComputerList, const TLocationList& LocationList,
                         size_t PathsLeft) {
  std::vector<std::optional<TPlace>> Mains;
  size_t PointsLeft = kMaxMapPathPoints;
  for (const auto& Hop : ComputerList) {
    Mains.push_back(HopPlace(*Hop, LocationList));
    PointsLeft -= Mains.back() && PointsLeft > 0 ? 1 : 0;
  }
  std::string Pieces;
  for (size_t I = 0; I < Mains.size() && PathsLeft > 0; ++I) {
    const TComputerItem& Hop = ComputerList.Items(I);
    if (Hop.Result() == prNone || Hop.Responders().size() < 2)
      continue;
    // The fan joins the route's line where it is placed on either side of this hop.
    std::optional<TPlace> Before, After;
    for (size_t J = I; J > 0 && !Before; --J)
      Before = Mains[J - 1];
    for (size_t J = I + 1; J < Mains.size() && !After; ++J)
      After = Mains[J];
    std::vector<TPlace> Drawn;
    if (Mains[I])
      Drawn.push_back(*Mains[I]);
    for (const THopResponder& Responder : Hop.Responders()) {
      const std::optional<TPlace> Place = PlaceOf(Responder.Address, LocationList);
      if (!Place || std::find(Drawn.begin(), Drawn.end(), *Place) != Drawn.end())
        continue;
      Drawn.push_back(*Place);
      std::vector<TPlace> Points;
      if (Before)
        Points.push_back(*Before);
      Points.push_back(*Place);
      if (After)
        Points.push_back(*After);
      if (Points.size() > PointsLeft || PathsLeft == 0)
        return Pieces;
      PointsLeft -= Points.size();
      --PathsLeft;
      Pieces += "&" + PathPiece(kFanStyle, Points);
    }
  }
  return Pieces;
}

std::string BuildMapUrl(const std::string& BaseUrl, const TSize& ImageSize, const TPointF& Marker,
                        const TComputerList& ComputerList, const TLocationList& LocationList,
                        int32_t PixelRatio) {
  return BaseUrl + kMapPath + GetSizeParam(ImageSize, PixelRatio) + GetDrawScaleParam(ImageSize, PixelRatio) +
         GetMarkersParam(Marker) + GetPathParam(ComputerList, LocationList) +
         GetFanParams(ComputerList, LocationList);
}

}  // namespace orbitrace
