/*
 * Checks the places that routers' host names suggest against the route's round-trip times, and
 * writes the first allowed place into that address's location. ApplyNameHints splits the answering
 * hops into two groups: hinted addresses, each with the hops it answers, and fixed hops, which are
 * route points. Hinted addresses are then handled in order of first appearance. FirstConflict
 * tests each candidate place against the fixed hops, and TakeHint writes the first place that
 * passes. That address's hops then join the fixed set, so later hints are checked against the
 * accepted city.
 */
#include "Core.Routing.NameHints.h"

#include "Core.Routing.Plausibility.h"
#include "Core.Routing.Summary.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace orbitrace {

namespace {

// A hop that stands somewhere, as the check of rule 1 sees it.
struct TFixedHop {
  // Zero-based; reasons show it plus one.
  size_t Index;  // into the hop list
  uint32_t Rtt;
  double Lat;
  double Long;
  std::string Name;
};

struct TConflict {
  const TFixedHop* Hop = nullptr;
  double DistanceKm = 0;
  double ReachKm = 0;
};

// The coordinates are narrowed to float for LegDistance, and its result is divided by 1000 to give
// km.
double DistanceKm(double Lat1, double Long1, double Lat2, double Long2) {
  return LegDistance({static_cast<float>(Lat1), static_cast<float>(Long1)},
                     {static_cast<float>(Lat2), static_cast<float>(Long2)}) /
         1000.0;
}

// The fixed hop nearest the source (other than the hint's own hops) that the
// candidate, placed at each of its own hops, contradicts.
std::optional<TConflict> FirstConflict(const TPlaceCandidate& Candidate, const std::vector<size_t>& OwnHops,
                                       const std::vector<uint32_t>& OwnRtts,
                                       const std::vector<TFixedHop>& Fixed) {
  std::optional<TConflict> First;
  for (const TFixedHop& Other : Fixed) {
    // Fixed is not in hop order once taken hints are appended, so this skip keeps the result the
    // lowest-index conflicting hop whatever the scan order.
    if (std::find(OwnHops.begin(), OwnHops.end(), Other.Index) != OwnHops.end() ||
        (First && First->Hop->Index <= Other.Index))
      continue;
    const double Distance = DistanceKm(Candidate.Lat, Candidate.Lon, Other.Lat, Other.Long);
    for (uint32_t Rtt : OwnRtts) {
      // With own RTT 10 and other RTT 20, the reach is 100 x (11 + 21) = 3,200 km; any one of the
      // address's RTTs exceeding its reach is a conflict.
      const double Reach = kFibreKmPerMs * ((Rtt + 1.0) + (Other.Rtt + 1.0));
      if (Distance > Reach) {
        First = TConflict{&Other, Distance, Reach};
        break;
      }
    }
  }
  return First;
}

std::string PlaceName(const TLocationItem& Location) {
  // City, else country name, else country code.
  if (Location.CityName().empty())
    return Location.CountryName().empty() ? Location.CountryCode() : Location.CountryName();
  return Location.CityName();
}

std::string RejectionText(const TNameHint& Hint, const TConflict& Conflict) {
  const TPlaceCandidate& Likeliest = Hint.Places.front();
  const TFixedHop& Other = *Conflict.Hop;
  // A distance of 12,345.6 km reads "12,346 km".
  std::string Text = Hint.Code + " (" + Likeliest.City + ", " + Likeliest.CountryCode + ") is " +
                     GroupedNumber(std::lround(Conflict.DistanceKm)) + " km from hop " +
                     std::to_string(Other.Index + 1) + (Other.Name.empty() ? "" : " (" + Other.Name + ")") +
                     ", but light in fibre covers at most " + GroupedNumber(std::lround(Conflict.ReachKm)) +
                     " km in those times";
  // The count leaves out the front place, which is the one the reason is given for.
  if (Hint.Places.size() == 2)
    Text += "; its other place does not fit either";
  else if (Hint.Places.size() > 2)
    Text += "; none of its other " + std::to_string(Hint.Places.size() - 1) + " places fits either";
  return Text;
}

THintRecord Record(const TNameHint& Hint, const TPlaceCandidate& Place, std::string Rejected) {
  return {Hint.Code, Hint.Kind, Place.City, Place.CountryCode, Place.Lat, Place.Lon, std::move(Rejected)};
}

bool IsBlank(const TLocationItem& Location) {
  return !Location.HasLocation() && Location.CityName().empty() && Location.CountryName().empty() &&
         Location.CountryCode().empty();
}

void TakeHint(TLocationItem& Location, const TNameHint& Hint, const TPlaceCandidate& Place) {
  // The database answer is set aside only when the item held something.
  if (!IsBlank(Location))
    Location.SetDatabasePlace(TDatabasePlace{Location.Lat(), Location.Long(), Location.CityName(),
                                             Location.CountryName(), Location.CountryCode(),
                                             Location.AccuracyKm()});
  // The database's country name and continent hold only for the same country; for
  // another, its code stands in for the name, which the data do not give.
  if (Location.CountryCode() != Place.CountryCode) {
    Location.SetCountryName(Place.CountryCode);
    Location.SetContinentName("");
    Location.SetContinentCode("");
  }
  Location.SetLat(Place.Lat);
  Location.SetLong(Place.Lon);
  Location.SetCityName(Place.City);
  Location.SetCountryCode(Place.CountryCode);
  Location.SetAccuracyKm(kNameHintAccuracyKm);
  Location.SetSource(TPlaceSource::Name);
  Location.SetNameHint(Record(Hint, Place, ""));
}

}  // namespace

std::string GroupedNumber(long Value) {
  // The sign is stripped and then put back: -12345 becomes "12345", then "12,345", then "-12,345".
  std::string Digits = std::to_string(Value < 0 ? -Value : Value);
  // Works from the right: "1234567" becomes "1234,567" at At = 7, then "1,234,567" at At = 4; the
  // loop stops at At = 1.
  for (size_t At = Digits.size(); At > 3; At -= 3)
    Digits.insert(At - 3, ",");
  return (Value < 0 ? "-" : "") + Digits;
}

void ApplyNameHints(const TComputerList& Hops, const TNameHints& Hints, TLocationList& Locations) {
  // With no hints, nothing is recorded on any location.
  if (Hints.empty())
    return;
  // The hops each hinted address answers, in hop order; the fixed hops of rule 1.
  std::vector<TIPAddr> Hinted;
  std::unordered_map<TIPAddr, std::vector<size_t>, TIPAddrRawHash, TIPAddrRawEqual> HopsOf;
  std::vector<TFixedHop> Fixed;
  for (size_t Index = 0; Index < Hops.Count(); ++Index) {
    const TComputerItem& Hop = Hops.Items(Index);
    if (Hop.Result() == prNone)
      continue;
    // A hinted hop never becomes fixed, even with a database place, so its own place cannot reject
    // its hint.
    if (Hints.count(Hop.IPAddr())) {
      auto& Indices = HopsOf[Hop.IPAddr()];
      // Hinted keeps each address once, at its first answering hop.
      if (Indices.empty())
        Hinted.push_back(Hop.IPAddr());
      Indices.push_back(Index);
      continue;
    }
    TLocationItem* Location = nullptr;
    if (Locations.TryGetValue(Hop.IPAddr(), Location) && Location->IsRoutePoint())
      Fixed.push_back({Index, Hop.RTT(), Location->Lat(), Location->Long(), PlaceName(*Location)});
  }

  for (const TIPAddr& Address : Hinted) {
    const TNameHint& Hint = Hints.at(Address);
    if (Hint.Places.empty())
      continue;  // a hint names a place, or it is none
    // Every Hinted address has an entry here, so at() finds it.
    const std::vector<size_t>& Own = HopsOf.at(Address);
    std::vector<uint32_t> Rtts;
    for (size_t Index : Own)
      Rtts.push_back(Hops.Items(Index).RTT());
    TLocationItem* Location = nullptr;
    if (!Locations.TryGetValue(Address, Location))
      Location = &Locations.Add(Address, std::make_unique<TLocationItem>());

    // Set only once, so the reason given is for the likeliest place that failed.
    std::optional<TConflict> FirstReason;
    const TPlaceCandidate* Taken = nullptr;
    for (const TPlaceCandidate& Place : Hint.Places) {
      const std::optional<TConflict> Conflict = FirstConflict(Place, Own, Rtts, Fixed);
      if (!Conflict) {
        Taken = &Place;
        break;
      }
      if (!FirstReason)
        FirstReason = Conflict;
    }
    // Taken stays null only when every place conflicted, and Places is non-empty, so FirstReason
    // is set.
    if (Taken == nullptr) {
      Location->SetNameHint(Record(Hint, Hint.Places.front(), RejectionText(Hint, *FirstReason)));
      continue;
    }
    TakeHint(*Location, Hint, *Taken);
    // The taken city becomes a fixed point for the hints checked after this one.
    for (size_t Index : Own)
      Fixed.push_back({Index, Hops.Items(Index).RTT(), Taken->Lat, Taken->Lon, Taken->City});
  }
}

}  // namespace orbitrace
