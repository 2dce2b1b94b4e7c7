/*
 * Turns trace results into text for people and into a JSON report. Whole and fixed-point numbers
 * are written with the grouping and decimal point of the user's locale. Helpers label distance,
 * round-trip time and hop count, write one line per hop, and write notes on hops placed
 * implausibly or refused a place from their name. Text that comes from places, names and reasons
 * passes through PrintableText before it reaches a line. TraceReportJson walks the hops once,
 * adding names, locations, responders and plausibility to each entry.
 */
#include "Trace.Format.h"

#include "Core.PrintableText.h"
#include "Core.Routing.Plausibility.h"
#include "Core.Routing.Summary.h"
#include "IPUtil.Unreachable.h"
#include "Trace.LocationJson.h"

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

}  // namespace

std::locale UserLocale() {
  try {
    // std::locale("") takes the locale named by the environment, and throws std::runtime_error
    // when that name does not exist.
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();  // an unknown LANG: no grouping rather than no run
  }
}

std::string FormatGrouped(double Value, const std::locale& Locale) {
  // A value such as -0.4 rounds to -0, which is not below 0, so no minus sign is written.
  const double Rounded = std::round(Value);  // halves away from zero
  std::string Digits = std::to_string(static_cast<long long>(std::fabs(Rounded)));
  const auto& Punct = std::use_facet<std::numpunct<char>>(Locale);
  const std::string Grouping = Punct.grouping();
  const char Separator = Punct.thousands_sep();
  std::string Result;
  // Groups from the right; grouping's last size repeats, and a size <= 0 ends grouping.
  size_t GroupIndex = 0;
  int InGroup = 0;
  // With grouping "\3", 1234567 becomes "1,234,567"; with "\3\2" the last size repeats and it
  // becomes "12,34,567"; a size of CHAR_MAX stops further grouping.
  for (size_t I = Digits.size(); I-- > 0;) {
    const int Size =
        Grouping.empty() ? 0 : static_cast<int>(Grouping[std::min(GroupIndex, Grouping.size() - 1)]);
    if (Size > 0 && Size != CHAR_MAX && InGroup == Size) {
      Result.insert(Result.begin(), Separator);
      InGroup = 0;
      ++GroupIndex;
    }
    Result.insert(Result.begin(), Digits[I]);
    ++InGroup;
  }
  if (Rounded < 0)
    Result.insert(Result.begin(), '-');
  return Result;
}

std::string FormatFixed(double Value, int Decimals, const std::locale& Locale) {
  // Rounds once at the wanted decimals, then splits that integer: 12.345 with 1 decimal gives 123,
  // whole 12 and fraction 3, so "12.3"; 1.05 with 2 decimals gives 105, whose fraction 5 is padded
  // to "05".
  const double Scale = std::pow(10.0, Decimals);
  const double Scaled = std::round(std::fabs(Value) * Scale);
  const double Whole = std::floor(Scaled / Scale);
  std::string Text = FormatGrouped(Whole, Locale);
  // The sign is added here because Whole is never negative; a value that rounds to zero, such as
  // -0.04 with one decimal, shows no minus.
  if (Value < 0 && Scaled > 0)
    Text.insert(Text.begin(), '-');
  if (Decimals > 0) {
    const std::string Fraction = std::to_string(static_cast<long long>(Scaled - Whole * Scale));
    // The decimal point also comes from the locale, as the grouping does.
    Text += std::use_facet<std::numpunct<char>>(Locale).decimal_point();
    Text += std::string(static_cast<size_t>(Decimals) - Fraction.size(), '0') + Fraction;
  }
  return Text;
}

std::string DistanceLabel(uint32_t Distance, const std::locale& Locale) {
  std::string Label = "Distance: ";
  // Distance is in metres, and 0 leaves the label with no value; 1609344 gives "1,609km [1,000mi]"
  // under a locale that groups by three.
  if (Distance > 0)
    Label += FormatGrouped(Distance / kMetresPerKilometre, Locale) + "km [" +
             FormatGrouped(Distance / kMetresPerMile, Locale) + "mi]";
  return Label;
}

std::string DistanceLine(uint32_t Distance, const std::locale& Locale) {
  // Distance 0 here stands for a route with fewer than two hops placed.
  return Distance > 0 ? DistanceLabel(Distance, Locale) : "Distance: unknown, fewer than two hops placed";
}

std::string RoundTripLabel(uint32_t Rtt, bool Answered) {
  // Rtt is in whole milliseconds: 0 for an answer reads "<1ms", and no answer leaves the value
  // empty.
  if (Rtt > 0)
    return "Round-trip time: " + std::to_string(Rtt) + "ms";
  return Answered ? "Round-trip time: <1ms" : "Round-trip time: ";
}

std::string HopsLabel(uint32_t Hops) {
  return "Hops: " + (Hops > 0 ? std::to_string(Hops) : std::string());
}

std::string PlaceText(const TLocationItem& Location) {
  // The city with its country when both are known, else the country, else the continent, which may
  // itself be empty.
  if (!Location.CountryName().empty() && !Location.CityName().empty())
    return Location.CityName() + ", " + Location.CountryName();
  if (!Location.CountryName().empty())
    return Location.CountryName();
  return Location.ContinentName();
}

std::string PlaceAndNetworkText(const TLocationItem& Location) {
  std::string Said = PlaceText(Location);
  // The "from its name" note is added only when a place was actually said.
  if (Location.Source() == TPlaceSource::Name && !Said.empty())
    Said += " (from its name)";
  const std::string Network = NetworkText(Location);
  if (!Network.empty())
    Said += (Said.empty() ? "" : "  ") + Network;
  return PrintableText(Said);
}

std::string PlaceLine(const TIPAddr& Address, const TLocationItem& Location) {
  const std::string Said = PlaceAndNetworkText(Location);
  // Empty when nothing is known, so the caller can skip the line.
  if (Said.empty())
    return {};
  return "    " + Address.ToString() + "  " + Said;
}

double HopRttMs(const TComputerItem& Hop) {
  // Uses microseconds when recorded, for a fractional value; otherwise the whole milliseconds of
  // RTT().
  return Hop.RttUs() > 0 ? Hop.RttUs() / 1000.0 : static_cast<double>(Hop.RTT());
}

std::optional<double> TargetRttMs(const TComputerList& ComputerList) {
  // Empty unless TargetAnswered holds; then the last hop's time.
  if (!TargetAnswered(ComputerList))
    return std::nullopt;
  return HopRttMs(ComputerList.Last());
}

std::string HopLine(int32_t Ttl, const TComputerItem& Hop, const std::locale& Locale) {
  // A space before one-digit TTLs lines them up with two-digit ones; a silent hop ends at "*".
  std::string Line = (Ttl < 10 ? " " : "") + std::to_string(Ttl) + "  ";
  if (Hop.Result() == prNone)
    return Line + "*";
  Line += Hop.IPAddr().ToString() + "  " + FormatFixed(HopRttMs(Hop), 1, Locale) + "ms";
  if (Hop.Result() == prOther)
    Line += " " + std::string(UnreachableMark(HopKind(Hop)));
  // The other flows' responders, after the main one.
  const char* Separator = "  also ";
  // Responders at the main address are skipped; the first other responder follows "  also " and
  // the rest follow ", ".
  for (const THopResponder& Other : Hop.Responders()) {
    if (Other.Address == Hop.IPAddr())
      continue;
    Line += Separator + Other.Address.ToString() + " " + std::to_string(Other.RTT) + "ms";
    Separator = ", ";
  }
  return Line;
}

TUnreachable HopKind(const TComputerItem& Hop) {
  if (Hop.Result() != prOther)
    return TUnreachable::None;
  // Every prOther hop gets a kind, and one with no specific kind becomes Other.
  return Hop.Unreachable() == TUnreachable::None ? TUnreachable::Other : Hop.Unreachable();
}

const char* PingResultName(TPingResult Result) {
  switch (Result) {
    case prSuccess:
      return "success";
    case prExpired:
      return "expired";
    case prOther:
      return "other";
    case prNone:
      break;
  }
  return "none";
}

std::vector<std::string> ImplausibleNotes(const TComputerList& ComputerList,
                                          const TLocationList& LocationList) {
  return ImplausibleNotes(FindImplausibleHops(ComputerList, LocationList));
}

std::string RejectedHintNote(int32_t Ttl, const TIPAddr& Address, const THintRecord& Hint) {
  return PrintableText("Not placed by its name: hop " + std::to_string(Ttl) + " (" + Address.ToString() +
                       "): " + Hint.Rejected);
}

std::vector<std::string> RejectedHintNotes(const TComputerList& ComputerList,
                                           const TLocationList& LocationList) {
  std::vector<std::string> Notes;
  // Ttl counts every hop, silent ones too, so each note carries the hop's real TTL.
  int32_t Ttl = 0;
  for (const auto& Hop : ComputerList) {
    ++Ttl;
    TLocationItem* Location = nullptr;
    if (Hop->Result() == prNone || !LocationList.TryGetValue(Hop->IPAddr(), Location))
      continue;
    if (Location->NameHint() && !Location->NameHint()->Rejected.empty())
      Notes.push_back(RejectedHintNote(Ttl, Hop->IPAddr(), *Location->NameHint()));
  }
  return Notes;
}

std::vector<std::string> ImplausibleNotes(const std::vector<TImplausibleHop>& Hops) {
  std::vector<std::string> Notes;
  for (const TImplausibleHop& Hop : Hops)
    Notes.push_back("    note: hop " + std::to_string(Hop.Index + 1) + ": " + PrintableText(Hop.Reason));
  return Notes;
}

std::string TraceReportJson(const std::string& Target, const TComputerList& ComputerList,
                            const TLocationList& LocationList, const std::optional<TTraceSummary>& Summary,
                            const std::optional<TTraceMap>& Map, const std::optional<std::string>& Error,
                            const std::optional<std::map<std::string, std::string>>& Names,
                            const std::optional<TProbeUsed>& Probe) {
  using ojson = nlohmann::ordered_json;
  const std::vector<TImplausibleHop> Implausible = FindImplausibleHops(ComputerList, LocationList);
  // Next walks the implausible list once, in step with the hops, so a hop is marked only when it
  // is the next one listed.
  auto Next = Implausible.begin();
  ojson Hops = ojson::array();
  int32_t Ttl = 0;
  for (const auto& Hop : ComputerList) {
    ojson Entry;
    Entry["ttl"] = ++Ttl;
    Entry["result"] = PingResultName(Hop->Result());
    Entry["address"] = Hop->Result() == prNone ? "*" : Hop->IPAddr().ToString();
    Entry["rtt"] = Hop->RTT();
    if (Hop->Result() == prOther)
      Entry["unreachable"] = std::string(UnreachableName(HopKind(*Hop)));
    if (Names && Hop->Result() != prNone) {
      const auto Name = Names->find(Hop->IPAddr().ToString());
      // "name" is written only when names were looked up and the hop answered, and it is null when
      // its address has no name.
      Entry["name"] = Name != Names->end() ? ojson(Name->second) : ojson(nullptr);
    }
    TLocationItem* Location = nullptr;
    // A silent hop, or a lookup that fails, leaves Location null.
    if (Hop->Result() == prNone || !LocationList.TryGetValue(Hop->IPAddr(), Location))
      Location = nullptr;
    Entry["location"] = LocationJson(Location);
    if (!Hop->Responders().empty()) {
      ojson Responders = ojson::array();
      for (const THopResponder& Responder : Hop->Responders()) {
        TLocationItem* Place = nullptr;
        Responders.push_back(
            {{"address", Responder.Address.ToString()},
             {"rtt", Responder.RTT},
             {"flows", Responder.Flows},
             {"location",
              LocationList.TryGetValue(Responder.Address, Place) ? LocationJson(Place) : ojson(nullptr)}});
      }
      Entry["responders"] = std::move(Responders);
    }
    // "plausible" and "implausible_reason" appear only for hops whose location has a place.
    if (!Entry["location"].is_null() && Location->HasLocation()) {
      const bool Marked = Next != Implausible.end() && Next->Index == static_cast<size_t>(Ttl - 1);
      Entry["plausible"] = !Marked;
      if (Marked)
        Entry["implausible_reason"] = (Next++)->Reason;
    }
    Hops.push_back(std::move(Entry));
  }
  ojson Document;
  Document["target"] = Target;
  if (Probe)
    Document["probe"] = ProbeJson(*Probe);
  Document["hops"] = std::move(Hops);
  // "summary", "map" and "error" are always present, and null when not given; "probe" appears only
  // when given.
  Document["summary"] = Summary ? ojson{{"distance", Summary->Distance},
                                        {"rtt", Summary->Rtt ? ojson(*Summary->Rtt) : ojson(nullptr)},
                                        {"hops", Summary->Hops}}
                                : ojson(nullptr);
  Document["map"] = Map ? ojson{{"width", Map->Width},
                                {"height", Map->Height},
                                {"scale", Map->Scale},
                                {"bytes", Map->Bytes}}
                        : ojson(nullptr);
  Document["error"] = Error ? ojson(*Error) : ojson(nullptr);
  // Replace rather than throw on text that is not UTF-8 (a service's own names).
  return Document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orbitrace
