#include "Core.Routing.Geo.h"

#include <cmath>
#include <set>
#include <vector>

namespace orbitrace {

using nlohmann::json;

namespace {

struct TTooDeep {};

bool IsValidUtf8(const std::string& Text) {
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(Text[i]);
    size_t extra;
    uint32_t min;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; min = 0x10000; }
    else return false;
    if (i + extra >= n) return false;
    uint32_t cp = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(Text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The reply's bytes as text. UTF-8 stays as it is; anything else is read as Latin-1,
// the single-byte code page that a service without UTF-8 most likely meant.
std::string DecodeReply(const std::string& Bytes) {
  if (IsValidUtf8(Bytes)) return Bytes;
  std::string text;
  text.reserve(Bytes.size() * 2);
  for (char ch : Bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      text += ch;
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// Parses Text; a repeated member name keeps its first value, so that a path finds the
// first member of that name. Discarded on invalid JSON or nesting beyond the limit.
// The names seen are kept per depth, not on a stack: the library raises no object_end
// for an object inside a discarded member, so pops would not match pushes.
json ParseReply(const std::string& Text) {
  std::vector<std::set<std::string>> names;  // index: depth of the object
  auto callback = [&names](int Depth, json::parse_event_t Event, json& Parsed) -> bool {
    switch (Event) {
      case json::parse_event_t::object_start:
        if (Depth >= MaxGeoReplyDepth) throw TTooDeep{};
        names.resize(static_cast<size_t>(Depth) + 1);
        names[Depth].clear();
        return true;
      case json::parse_event_t::array_start:
        if (Depth >= MaxGeoReplyDepth) throw TTooDeep{};
        return true;
      case json::parse_event_t::key:
        // A key's depth is one below its object's.
        return names.at(static_cast<size_t>(Depth) - 1).insert(Parsed.get<std::string>()).second;
      default:
        return true;
    }
  };
  try {
    return json::parse(Text, callback, /*allow_exceptions=*/false);
  } catch (const TTooDeep&) {
    return json(json::value_t::discarded);
  }
}

std::string ValueText(const json& Value) {
  switch (Value.type()) {
    case json::value_t::string: return Value.get<std::string>();
    case json::value_t::boolean: return Value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return Value.dump();
    default: return {};  // an array reads as empty text
  }
}

double CoordinateValue(const json& Value, const char* Path, const std::string& Item) {
  if (!Value.is_number())
    throw EInvalidCast("Invalid class typecast: geolocation reply for " + Item + " gives " +
                       Path + " as " + Value.type_name() + ", not a number");
  return Value.get<double>();
}

// The AS number when Value is a whole number that fits; anything else counts as none,
// so that a network the service garbled never costs the hop its place.
uint32_t ASNumberValue(const json& Value) {
  if (!Value.is_number_integer()) return 0;
  if (Value.is_number_unsigned()) {
    const auto number = Value.get<uint64_t>();
    return number <= UINT32_MAX ? static_cast<uint32_t>(number) : 0;
  }
  const auto number = Value.get<int64_t>();
  return number >= 0 && number <= INT64_C(0xFFFFFFFF) ? static_cast<uint32_t>(number) : 0;
}

// The earth's ranges, which the map service also holds a route's points to.
constexpr double kMaxLatitude = 90;
constexpr double kMaxLongitude = 180;

bool OnEarth(double Lat, double Long) {
  return std::isfinite(Lat) && std::isfinite(Long) && std::fabs(Lat) <= kMaxLatitude &&
         std::fabs(Long) <= kMaxLongitude;
}

enum TField {
  fLat, fLong, fContinentCode, fContinentName, fCountryCode, fCountryName, fCityName,
  fASNumber, fASOrganization
};

struct TPathField {
  const char* Path;
  TField Field;
};

// In this order; a later path never depends on an earlier one.
constexpr TPathField kPaths[] = {
    {"info/location/latitude", fLat},      {"info/location/longitude", fLong},
    {"info/continent/code", fContinentCode}, {"info/continent/names/en", fContinentName},
    {"info/country/iso_code", fCountryCode}, {"info/country/names/en", fCountryName},
    {"info/city/names/en", fCityName},
    {"info/traits/autonomous_system_number", fASNumber},
    {"info/traits/autonomous_system_organization", fASOrganization},
};

// A point off the earth is no place: kept, it would cost the route its whole map. The
// names and the network are read on their own paths and stay.
void DropOffEarth(TLocationItem& Location) {
  if (OnEarth(Location.Lat(), Location.Long())) return;
  Location.SetLat(0);
  Location.SetLong(0);
}

void ApplyPaths(const json& Element, const std::string& Item, TLocationItem& Location) {
  for (const auto& [path, field] : kPaths) {
    const json* value = nullptr;
    if (!FindJSONValue(&Element, path, value)) continue;
    switch (field) {
      case fLat: Location.SetLat(CoordinateValue(*value, path, Item)); break;
      case fLong: Location.SetLong(CoordinateValue(*value, path, Item)); break;
      case fContinentCode: Location.SetContinentCode(ValueText(*value)); break;
      case fContinentName: Location.SetContinentName(ValueText(*value)); break;
      case fCountryCode: Location.SetCountryCode(ValueText(*value)); break;
      case fCountryName: Location.SetCountryName(ValueText(*value)); break;
      case fCityName: Location.SetCityName(ValueText(*value)); break;
      case fASNumber: Location.SetASNumber(ASNumberValue(*value)); break;
      case fASOrganization: Location.SetASOrganization(ValueText(*value)); break;
    }
  }
}

void ApplyElement(const json& Element, size_t Index, TLocationList& LocationList) {
  const std::string where = "geolocation reply element " + std::to_string(Index);
  if (!Element.is_object())
    throw EInvalidCast("Invalid class typecast: " + where + " is " + Element.type_name() +
                       ", not an object");
  auto item = Element.find("item");
  if (item == Element.end() || !item->is_string())
    throw EConvertError(where + " has no \"item\" text");
  const std::string text = item->get<std::string>();
  TIPAddr address;
  try {
    address = TIPAddr::Create(text);
  } catch (const EConvertError&) {
    throw EConvertError(where + ": \"item\" \"" + text + "\" is not an address");
  }
  TLocationItem* found = nullptr;
  if (!LocationList.TryGetValue(address, found))
    throw EListError(where + ": \"item\" \"" + text + "\" is no address of this route");
  TLocationItem& location = *found;

  // A value that raises leaves what came before it written, so the earth's ranges are
  // applied on that way out too.
  try {
    ApplyPaths(Element, text, location);
  } catch (...) {
    DropOffEarth(location);
    throw;
  }
  DropOffEarth(location);
}

}  // namespace

std::string BuildGeoRequest(const TIPAddr& Target, const TComputerList& ComputerList,
                            const TLocationList& LocationList) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["version"] = 1;
  document["target"] = Target.ToString();
  auto items = nlohmann::ordered_json::array();
  for (const auto& hop : ComputerList)
    if (hop->Result() != prNone && LocationList.ContainsKey(hop->IPAddr()))
      items.push_back(hop->IPAddr().ToString());
  document["items"] = std::move(items);
  return document.dump();
}

bool FindJSONValue(const json* Obj, const std::string& Path, const json*& Value) {
  if (Obj == nullptr || !Obj->is_object() || Path.empty()) return false;
  const size_t slash = Path.find('/');
  const std::string first = Path.substr(0, slash);
  const std::string rest = slash == std::string::npos ? "" : Path.substr(slash + 1);
  auto member = Obj->find(first);
  if (member == Obj->end()) return false;
  if (member->is_object()) return FindJSONValue(&*member, rest, Value);
  if (member->is_null()) return false;
  Value = &*member;
  return true;
}

bool ParseGeoData(const std::string& Stream, TLocationList& LocationList) {
  const json reply = ParseReply(DecodeReply(Stream));
  if (reply.is_discarded() || !reply.is_array()) return false;
  size_t index = 0;
  for (const json& element : reply) ApplyElement(element, index++, LocationList);
  return true;
}

}  // namespace orbitrace
