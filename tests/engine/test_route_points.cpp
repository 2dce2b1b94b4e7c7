// A place known only to a country (or to 500 km or worse) is no point of the route: the
// map does not draw the route through it, the distance leaves it out, and the
// impossible-place marks do not weigh it.
#include "Core.Routing.Placement.h"
#include "Core.Routing.Plausibility.h"
#include "Core.Routing.h"
#include "RouteFixtures.h"

#include <gtest/gtest.h>

namespace orbitrace {
namespace {

using test::THop;

constexpr std::pair<double, double> kFrankfurt{50.11, 8.68}, kCologne{50.94, 6.96},
    kUnitedStatesMiddle{37.75, -97.82};

// Makes the location of Address known only to a country, or to Radius km.
void Blur(TLocationList& Locations, const char* Address, const char* City, double RadiusKm) {
  TLocationItem& Location = Locations.Items(TIPAddr::Create(Address));
  Location.SetCityName(City);
  Location.SetCountryCode("US");
  Location.SetAccuracyKm(RadiusKm);
}

size_t PathPoints(const std::string& Path) {
  size_t Bars = 0;
  for (size_t At = Path.find("%7C"); At != std::string::npos; At = Path.find("%7C", At + 1))
    ++Bars;
  return Bars - 1;  // the style's weight is the first
}

TEST(RoutePoints, ImprecisePlacesTakeNoPart) {
  struct TCase {
    const char* Name;
    const char* City;
    double RadiusKm;
    bool Point;
  } Cases[] = {
      {"a country alone", "", 1000, false},
      {"a city to 1000 km", "Wichita", 1000, false},
      {"a city to 500 km", "Wichita", 500, false},
      {"a city to 100 km", "Wichita", 100, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TComputerList Hops;
    TLocationList Locations;
    // Frankfurt, the middle of the United States, Cologne: the route's own legs are
    // about 160 km; through the United States they are some 15,000 km.
    test::BuildRoute({{prExpired, "192.0.2.1", 1, kFrankfurt},
                      {prExpired, "192.0.2.2", 2, kUnitedStatesMiddle},
                      {prSuccess, "192.0.2.3", 3, kCologne}},
                     Hops, Locations);
    Blur(Locations, "192.0.2.2", C.City, C.RadiusKm);
    const uint32_t Direct = LegDistance({50.11f, 8.68f}, {50.94f, 6.96f});
    if (C.Point) {
      EXPECT_GT(GetDistance(Hops, Locations), 10'000'000u);
      EXPECT_EQ(PathPoints(GetPathParam(Hops, Locations)), 3u);
      EXPECT_EQ(FindImplausibleHops(Hops, Locations).size(), 1u);
    } else {
      EXPECT_EQ(GetDistance(Hops, Locations), Direct);
      EXPECT_EQ(PathPoints(GetPathParam(Hops, Locations)), 2u) << GetPathParam(Hops, Locations);
      EXPECT_TRUE(FindImplausibleHops(Hops, Locations).empty());
    }
    // It keeps its country and network: only the point goes.
    EXPECT_EQ(Locations.Items(TIPAddr::Create("192.0.2.2")).CountryCode(), "US");
    EXPECT_EQ(RoutePlacement(Hops, Locations), TRoutePlacement::Placed);
  }
}

// A route whose every place is a country's middle is not "placed": the window says why
// its map shows no route.
TEST(RoutePoints, PlacementOfARouteKnownOnlyToCountries) {
  TComputerList Hops;
  TLocationList Locations;
  test::BuildRoute({{prExpired, "192.0.2.1", 1, kUnitedStatesMiddle}, {prSuccess, "198.51.100.1", 2, {}}},
                   Hops, Locations);
  Blur(Locations, "192.0.2.1", "", 1000);
  EXPECT_EQ(RoutePlacement(Hops, Locations), TRoutePlacement::CountryOnly);
  EXPECT_EQ(GetDistance(Hops, Locations), 0u);
  EXPECT_EQ(PathPoints(GetPathParam(Hops, Locations)), 0u);
}

}  // namespace
}  // namespace orbitrace
