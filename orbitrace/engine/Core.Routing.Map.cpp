#include "Core.Routing.Map.h"

#include "Core.Settings.h"

#include <charconv>
#include <cmath>

namespace orbitrace {

namespace {

constexpr int kCoordinateDigits = 15;

}  // namespace

std::string FormatCoordinate(double Value) {
  if (Value == 0) return "0";  // also for -0
  char buffer[64];
  // to_chars ignores the locale; "general" picks the exponent form below 1e-4 (and at
  // 1e15 and above) and drops trailing zeros, as wanted.
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::general, kCoordinateDigits);
  if (error != std::errc()) return "0";
  std::string text(buffer, end);
  const size_t e = text.find('e');
  if (e == std::string::npos) return text;
  // "5e-05" -> "5E-5": upper-case E, no '+', no leading zeros in the exponent.
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  const size_t digits = exponent.find_first_not_of('0');
  exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
  return mantissa + "E" + sign + exponent;
}

TMapRequestSize MapRequestSize(const TSize& ImageSize, int32_t PixelRatio) {
  if (ImageSize.cx <= MaxMapSize.cx && ImageSize.cy <= MaxMapSize.cy)
    return {ImageSize.cx, ImageSize.cy, PixelRatio >= 2 ? 2 : 1};
  // Halved sides are not limited further: 1282 and more still ask for over 640.
  return {ImageSize.cx / 2, ImageSize.cy / 2, 2};
}

std::string GetSizeParam(const TSize& ImageSize, int32_t PixelRatio) {
  const TMapRequestSize size = MapRequestSize(ImageSize, PixelRatio);
  return "?size=" + std::to_string(size.Width) + "x" + std::to_string(size.Height) + "&scale=" +
         std::to_string(size.Scale) + "&";
}

std::string GetMarkersParam(const TPointF& Marker) {
  if (Marker.X == 0 && Marker.Y == 0) return {};
  return "markers=" + FormatCoordinate(static_cast<double>(Marker.X)) + "," +
         FormatCoordinate(static_cast<double>(Marker.Y)) + "&";
}

std::string GetPathParam(const TComputerList& ComputerList, const TLocationList& LocationList) {
  std::string path = "path=color:0x0000ff|weight:5";
  for (const auto& hop : ComputerList) {
    if (hop->Result() == prNone) continue;
    TLocationItem* location = nullptr;
    if (!LocationList.TryGetValue(hop->IPAddr(), location) || !location->HasLocation()) continue;
    path += "|" + FormatCoordinate(location->Lat()) + "," + FormatCoordinate(location->Long());
  }
  std::string escaped;
  for (char ch : path) escaped += ch == '|' ? std::string("%7C") : std::string(1, ch);
  return escaped;
}

std::string BuildMapUrl(const std::string& BaseUrl, const TSize& ImageSize, const TPointF& Marker,
                        const TComputerList& ComputerList, const TLocationList& LocationList,
                        int32_t PixelRatio) {
  return BaseUrl + MapPath + GetSizeParam(ImageSize, PixelRatio) + GetMarkersParam(Marker) +
         GetPathParam(ComputerList, LocationList);
}

}  // namespace orbitrace
