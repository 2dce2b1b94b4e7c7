#include "Core.Routing.Geo.h"

#include <cmath>
#include <set>
#include <unordered_set>
#include <vector>

namespace orbitrace {

using nlohmann::json;

namespace {

struct TTooDeep {};

bool IsValidUtf8(const std::string& Text) {
  size_t I = 0;
  const size_t N = Text.size();
  while (I < N) {
    const auto C = static_cast<unsigned char>(Text[I]);
    size_t Extra;
    uint32_t Min;
    if (C < 0x80) {
      ++I;
      continue;
    }
    if ((C & 0xE0) == 0xC0) {
      Extra = 1;
      Min = 0x80;
    } else if ((C & 0xF0) == 0xE0) {
      Extra = 2;
      Min = 0x800;
    } else if ((C & 0xF8) == 0xF0) {
      Extra = 3;
      Min = 0x10000;
    } else
      return false;
    if (I + Extra >= N)
      return false;
    uint32_t Cp = C & (0x3F >> Extra);
    for (size_t K = 1; K <= Extra; ++K) {
      const auto Cc = static_cast<unsigned char>(Text[I + K]);
      if ((Cc & 0xC0) != 0x80)
        return false;
      Cp = (Cp << 6) | (Cc & 0x3F);
    }
    if (Cp < Min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))
      return false;
    I += Extra + 1;
  }
  return true;
}

// The reply's bytes as text. UTF-8 stays as it is; anything else is read as Latin-1,
// the single-byte code page that a service without UTF-8 most likely meant.
std::string DecodeReply(const std::string& Bytes) {
  if (IsValidUtf8(Bytes))
    return Bytes;
  std::string Text;
  Text.reserve(Bytes.size() * 2);
  for (char Ch : Bytes) {
    const auto C = static_cast<unsigned char>(Ch);
    if (C < 0x80) {
      Text += Ch;
    } else {
      Text += static_cast<char>(0xC0 | (C >> 6));
      Text += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Text;
}

// Parses Text; a repeated member name keeps its first value, so that a path finds the
// first member of that name. Discarded on invalid JSON or nesting beyond the limit.
// The names seen are kept per depth, not on a stack: the library raises no object_end
// for an object inside a discarded member, so pops would not match pushes.
json ParseReply(const std::string& Text) {
  std::vector<std::set<std::string>> Names;  // index: depth of the object
  auto Callback = [&Names](int Depth, json::parse_event_t Event, json& Parsed) -> bool {
    switch (Event) {
      case json::parse_event_t::object_start:
        if (Depth >= kMaxGeoReplyDepth)
          throw TTooDeep{};
        Names.resize(static_cast<size_t>(Depth) + 1);
        Names[Depth].clear();
        return true;
      case json::parse_event_t::array_start:
        if (Depth >= kMaxGeoReplyDepth)
          throw TTooDeep{};
        return true;
      case json::parse_event_t::key:
        // A key's depth is one below its object's.
        return Names.at(static_cast<size_t>(Depth) - 1).insert(Parsed.get<std::string>()).second;
      default:
        return true;
    }
  };
  try {
    return json::parse(Text, Callback, /*allow_exceptions=*/false);
  } catch (const TTooDeep&) {
    return json(json::value_t::discarded);
  }
}

std::string ValueText(const json& Value) {
  switch (Value.type()) {
    case json::value_t::string:
      return Value.get<std::string>();
    case json::value_t::boolean:
      return Value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return Value.dump();
    default:
      return {};  // an array reads as empty text
  }
}

double CoordinateValue(const json& Value, const char* Path, const std::string& Item) {
  if (!Value.is_number())
    throw EInvalidCast("Invalid class typecast: geolocation reply for " + Item + " gives " + Path + " as " +
                       Value.type_name() + ", not a number");
  return Value.get<double>();
}

// The AS number when Value is a whole number that fits; anything else counts as none,
// so that a network the service garbled never costs the hop its place.
uint32_t ASNumberValue(const json& Value) {
  if (!Value.is_number_integer())
    return 0;
  if (Value.is_number_unsigned()) {
    const auto Number = Value.get<uint64_t>();
    return Number <= UINT32_MAX ? static_cast<uint32_t>(Number) : 0;
  }
  const auto Number = Value.get<int64_t>();
  return Number >= 0 && Number <= INT64_C(0xFFFFFFFF) ? static_cast<uint32_t>(Number) : 0;
}

// The accuracy radius in km; one that is not a positive finite number counts as not
// said, so that a garbled radius never costs the hop its place.
double AccuracyValue(const json& Value) {
  if (!Value.is_number())
    return 0;
  const double Km = Value.get<double>();
  return std::isfinite(Km) && Km > 0 ? Km : 0;
}

// The earth's ranges, which the map service also holds a route's points to.
constexpr double kMaxLatitude = 90;
constexpr double kMaxLongitude = 180;

bool OnEarth(double Lat, double Long) {
  return std::isfinite(Lat) && std::isfinite(Long) && std::fabs(Lat) <= kMaxLatitude &&
         std::fabs(Long) <= kMaxLongitude;
}

enum TField {
  fLat,
  fLong,
  fContinentCode,
  fContinentName,
  fCountryCode,
  fCountryName,
  fCityName,
  fASNumber,
  fASOrganization,
  fAccuracy
};

struct TPathField {
  const char* Path;
  TField Field;
};

// In this order; a later path never depends on an earlier one.
constexpr TPathField kPaths[] = {
    {"info/location/latitude", fLat},
    {"info/location/longitude", fLong},
    {"info/continent/code", fContinentCode},
    {"info/continent/names/en", fContinentName},
    {"info/country/iso_code", fCountryCode},
    {"info/country/names/en", fCountryName},
    {"info/city/names/en", fCityName},
    {"info/traits/autonomous_system_number", fASNumber},
    {"info/traits/autonomous_system_organization", fASOrganization},
    {"info/location/accuracy_radius", fAccuracy},
};

// A point off the earth is no place: kept, it would cost the route its whole map. The
// names and the network are read on their own paths and stay.
void DropOffEarth(TLocationItem& Location) {
  if (OnEarth(Location.Lat(), Location.Long()))
    return;
  Location.SetLat(0);
  Location.SetLong(0);
}

void ApplyPaths(const json& Element, const std::string& Item, TLocationItem& Location) {
  for (const auto& [path, field] : kPaths) {
    const json* Value = nullptr;
    if (!FindJSONValue(&Element, path, Value))
      continue;
    switch (field) {
      case fLat:
        Location.SetLat(CoordinateValue(*Value, path, Item));
        break;
      case fLong:
        Location.SetLong(CoordinateValue(*Value, path, Item));
        break;
      case fContinentCode:
        Location.SetContinentCode(ValueText(*Value));
        break;
      case fContinentName:
        Location.SetContinentName(ValueText(*Value));
        break;
      case fCountryCode:
        Location.SetCountryCode(ValueText(*Value));
        break;
      case fCountryName:
        Location.SetCountryName(ValueText(*Value));
        break;
      case fCityName:
        Location.SetCityName(ValueText(*Value));
        break;
      case fASNumber:
        Location.SetASNumber(ASNumberValue(*Value));
        break;
      case fASOrganization:
        Location.SetASOrganization(ValueText(*Value));
        break;
      case fAccuracy:
        Location.SetAccuracyKm(AccuracyValue(*Value));
        break;
    }
  }
}

void ApplyElement(const json& Element, size_t Index, TLocationList& LocationList) {
  const std::string Where = "geolocation reply element " + std::to_string(Index);
  if (!Element.is_object())
    throw EInvalidCast("Invalid class typecast: " + Where + " is " + Element.type_name() + ", not an object");
  auto Item = Element.find("item");
  if (Item == Element.end() || !Item->is_string())
    throw EConvertError(Where + " has no \"item\" text");
  const std::string Text = Item->get<std::string>();
  TIPAddr Address;
  try {
    Address = TIPAddr::Create(Text);
  } catch (const EConvertError&) {
    throw EConvertError(Where + ": \"item\" \"" + Text + "\" is not an address");
  }
  TLocationItem* Found = nullptr;
  if (!LocationList.TryGetValue(Address, Found))
    throw EListError(Where + ": \"item\" \"" + Text + "\" is no address of this route");
  TLocationItem& Location = *Found;

  // A value that raises leaves what came before it written, so the earth's ranges are
  // applied on that way out too.
  try {
    ApplyPaths(Element, Text, Location);
  } catch (...) {
    DropOffEarth(Location);
    throw;
  }
  DropOffEarth(Location);
}

}  // namespace

std::string BuildGeoRequest(const TIPAddr& Target, const TComputerList& ComputerList,
                            const TLocationList& LocationList) {
  nlohmann::ordered_json Document = nlohmann::ordered_json::object();
  Document["version"] = 1;
  Document["target"] = Target.ToString();
  auto Items = nlohmann::ordered_json::array();
  std::unordered_set<std::string> Asked;
  for (const auto& Hop : ComputerList)
    if (Hop->Result() != prNone && LocationList.ContainsKey(Hop->IPAddr())) {
      Items.push_back(Hop->IPAddr().ToString());
      Asked.insert(Items.back().get<std::string>());
    }
  for (const auto& Hop : ComputerList)
    for (const THopResponder& Responder : Hop->Responders()) {
      if (Items.size() >= kMaxGeoRequestItems)
        break;
      if (!LocationList.ContainsKey(Responder.Address))
        continue;
      std::string Text = Responder.Address.ToString();
      if (Asked.insert(Text).second)
        Items.push_back(std::move(Text));
    }
  Document["items"] = std::move(Items);
  return Document.dump();
}

bool FindJSONValue(const json* Obj, const std::string& Path, const json*& Value) {
  if (Obj == nullptr || !Obj->is_object() || Path.empty())
    return false;
  const size_t Slash = Path.find('/');
  const std::string First = Path.substr(0, Slash);
  const std::string Rest = Slash == std::string::npos ? "" : Path.substr(Slash + 1);
  auto Member = Obj->find(First);
  if (Member == Obj->end())
    return false;
  if (Member->is_object())
    return FindJSONValue(&*Member, Rest, Value);
  if (Member->is_null())
    return false;
  Value = &*Member;
  return true;
}

bool ParseGeoData(const std::string& Stream, TLocationList& LocationList) {
  const json Reply = ParseReply(DecodeReply(Stream));
  if (Reply.is_discarded() || !Reply.is_array())
    return false;
  size_t Index = 0;
  for (const json& Element : Reply)
    ApplyElement(Element, Index++, LocationList);
  return true;
}

}  // namespace orbitrace
