#include "Trace.Format.h"

#include "Core.PrintableText.h"
#include "Core.Routing.Plausibility.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace orbitrace {

namespace {

// The international mile, computed in this order as the window computes it.
const double kMetresPerMile = 0.0254 * 12 * 3 * 1760;
constexpr double kMetresPerKilometre = 1000;

bool IsBlank(const TLocationItem& Location) {
  return Location.Lat() == 0 && Location.Long() == 0 && Location.CityName().empty() &&
         Location.CountryName().empty() && Location.CountryCode().empty() &&
         Location.ContinentName().empty() && Location.ContinentCode().empty() &&
         Location.ASNumber() == 0;
}

}  // namespace

std::locale UserLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();  // an unknown LANG: no grouping rather than no run
  }
}

std::string FormatGrouped(double Value, const std::locale& Locale) {
  const double rounded = std::round(Value);  // halves away from zero
  std::string digits = std::to_string(static_cast<long long>(std::fabs(rounded)));
  const auto& punct = std::use_facet<std::numpunct<char>>(Locale);
  const std::string grouping = punct.grouping();
  const char separator = punct.thousands_sep();
  std::string result;
  // Groups from the right; grouping's last size repeats, and a size <= 0 ends grouping.
  size_t groupIndex = 0;
  int inGroup = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    const int size = grouping.empty() ? 0 : static_cast<int>(grouping[std::min(groupIndex, grouping.size() - 1)]);
    if (size > 0 && size != CHAR_MAX && inGroup == size) {
      result.insert(result.begin(), separator);
      inGroup = 0;
      ++groupIndex;
    }
    result.insert(result.begin(), digits[i]);
    ++inGroup;
  }
  if (rounded < 0) result.insert(result.begin(), '-');
  return result;
}

std::string DistanceLabel(uint32_t Distance, const std::locale& Locale) {
  std::string label = "Distance: ";
  if (Distance > 0)
    label += FormatGrouped(Distance / kMetresPerKilometre, Locale) + "km [" +
             FormatGrouped(Distance / kMetresPerMile, Locale) + "mi]";
  return label;
}

std::string RoundTripLabel(uint32_t Rtt, bool Answered) {
  if (Rtt > 0) return "Round-trip time: " + std::to_string(Rtt) + "ms";
  return Answered ? "Round-trip time: <1ms" : "Round-trip time: ";
}

std::string HopsLabel(uint32_t Hops) {
  return "Hops: " + (Hops > 0 ? std::to_string(Hops) : std::string());
}

std::string PlaceText(const TLocationItem& Location) {
  if (!Location.CountryName().empty() && !Location.CityName().empty())
    return Location.CityName() + ", " + Location.CountryName();
  if (!Location.CountryName().empty()) return Location.CountryName();
  return Location.ContinentName();
}

std::string PlaceLine(const TIPAddr& Address, const TLocationItem& Location) {
  std::string said = PlaceText(Location);
  const std::string network = NetworkText(Location);
  if (!network.empty()) said += (said.empty() ? "" : "  ") + network;
  if (said.empty()) return {};
  return "    " + Address.ToString() + "  " + PrintableText(said);
}

std::string HopLine(int32_t Ttl, const TComputerItem& Hop) {
  std::string line = (Ttl < 10 ? " " : "") + std::to_string(Ttl) + "  ";
  if (Hop.Result() == prNone) return line + "*";
  return line + Hop.IPAddr().ToString() + "  " + std::to_string(Hop.RTT()) + "ms";
}

const char* PingResultName(TPingResult Result) {
  switch (Result) {
    case prSuccess: return "success";
    case prExpired: return "expired";
    case prOther: return "other";
    case prNone: break;
  }
  return "none";
}

std::vector<std::string> ImplausibleNotes(const TComputerList& ComputerList, const TLocationList& LocationList) {
  std::vector<std::string> notes;
  for (const TImplausibleHop& hop : FindImplausibleHops(ComputerList, LocationList))
    notes.push_back("    note: hop " + std::to_string(hop.Index + 1) + ": " + PrintableText(hop.Reason));
  return notes;
}

std::string TraceReportJson(const std::string& Target, const TComputerList& ComputerList,
                            const TLocationList& LocationList,
                            const std::optional<TTraceSummary>& Summary,
                            const std::optional<TTraceMap>& Map,
                            const std::optional<std::string>& Error,
                            const std::optional<std::map<std::string, std::string>>& Names) {
  using ojson = nlohmann::ordered_json;
  const std::vector<TImplausibleHop> implausible = FindImplausibleHops(ComputerList, LocationList);
  auto next = implausible.begin();
  ojson hops = ojson::array();
  int32_t ttl = 0;
  for (const auto& hop : ComputerList) {
    ojson entry;
    entry["ttl"] = ++ttl;
    entry["result"] = PingResultName(hop->Result());
    entry["address"] = hop->Result() == prNone ? "*" : hop->IPAddr().ToString();
    entry["rtt"] = hop->RTT();
    if (Names && hop->Result() != prNone) {
      const auto name = Names->find(hop->IPAddr().ToString());
      entry["name"] = name != Names->end() ? ojson(name->second) : ojson(nullptr);
    }
    TLocationItem* location = nullptr;
    if (hop->Result() != prNone && LocationList.TryGetValue(hop->IPAddr(), location) &&
        !IsBlank(*location)) {
      entry["location"] = ojson{{"lat", location->Lat()},
                                {"long", location->Long()},
                                {"city", location->CityName()},
                                {"country", location->CountryName()},
                                {"country_code", location->CountryCode()},
                                {"continent", location->ContinentName()},
                                {"continent_code", location->ContinentCode()}};
      entry["location"]["as"] = location->ASNumber() == 0
                                    ? ojson(nullptr)
                                    : ojson{{"number", location->ASNumber()},
                                            {"organization", location->ASOrganization()}};
      if (location->HasLocation()) {
        const bool marked = next != implausible.end() && next->Index == static_cast<size_t>(ttl - 1);
        entry["plausible"] = !marked;
        if (marked) entry["implausible_reason"] = (next++)->Reason;
      }
    } else {
      entry["location"] = nullptr;
    }
    hops.push_back(std::move(entry));
  }
  ojson document;
  document["target"] = Target;
  document["hops"] = std::move(hops);
  document["summary"] = Summary ? ojson{{"distance", Summary->Distance},
                                        {"rtt", Summary->Rtt},
                                        {"hops", Summary->Hops}}
                                : ojson(nullptr);
  document["map"] = Map ? ojson{{"width", Map->Width},
                                {"height", Map->Height},
                                {"scale", Map->Scale},
                                {"bytes", Map->Bytes}}
                        : ojson(nullptr);
  document["error"] = Error ? ojson(*Error) : ojson(nullptr);
  // Replace rather than throw on text that is not UTF-8 (a service's own names).
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orbitrace
