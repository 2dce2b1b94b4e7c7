#include "Core.Routing.Map.h"

#include "Core.Settings.h"

#include <charconv>
#include <cmath>

namespace orbitrace {

namespace {

constexpr int kCoordinateDigits = 15;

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
  std::string Path = "path=color:0x0000ff|weight:5";
  for (const auto& Hop : ComputerList) {
    if (Hop->Result() == prNone)
      continue;
    TLocationItem* Location = nullptr;
    if (!LocationList.TryGetValue(Hop->IPAddr(), Location) || !Location->HasLocation())
      continue;
    Path += "|" + FormatCoordinate(Location->Lat()) + "," + FormatCoordinate(Location->Long());
  }
  std::string Escaped;
  for (char Ch : Path)
    Escaped += Ch == '|' ? std::string("%7C") : std::string(1, Ch);
  return Escaped;
}

std::string BuildMapUrl(const std::string& BaseUrl, const TSize& ImageSize, const TPointF& Marker,
                        const TComputerList& ComputerList, const TLocationList& LocationList,
                        int32_t PixelRatio) {
  return BaseUrl + kMapPath + GetSizeParam(ImageSize, PixelRatio) + GetDrawScaleParam(ImageSize, PixelRatio) +
         GetMarkersParam(Marker) + GetPathParam(ComputerList, LocationList);
}

}  // namespace orbitrace
