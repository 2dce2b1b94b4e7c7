/*
 * Checks the record types a trace fills: the blank state of a hop and of a location, when a
 * location has coordinates and when it counts as a point of the route, how Assign copies between
 * records and refuses another class, and how the hop and location lists clone and key their items.
 * Every test builds its records through the setters alone and reads them back through the getters,
 * with no thread or service involved.
 */
#include "Core.Routing.h"

#include <gtest/gtest.h>

namespace orbitrace {
namespace {

TEST(Records, NewItemsAreBlank) {
  TComputerItem Hop;
  EXPECT_EQ(Hop.RTT(), 0u);
  EXPECT_EQ(Hop.RttUs(), 0u);
  EXPECT_EQ(Hop.Result(), prNone);
  EXPECT_EQ(Hop.Unreachable(), TUnreachable::None);
  EXPECT_EQ(Hop.IPAddr().Ver, atIPv4);
  EXPECT_EQ(Hop.IPAddr().ToString(), "0.0.0.0");
  TLocationItem Location;
  EXPECT_FALSE(Location.HasLocation());
  EXPECT_TRUE(Location.CityName().empty() && Location.ContinentCode().empty());
}

// The cases fix where zero ends: a coordinate of magnitude 1e-13 or 1e-12 still counts as zero,
// 2e-12 does not, and one coordinate at zero is enough to leave the location without a place.
TEST(Records, HasLocationNeedsBothCoordinatesAwayFromZero) {
  struct Case {
    double Lat, Long;
    bool Expected;
  } Cases[] = {
      {0, 151.2, false},    {-33.9, 0, false},     {1e-13, 151.2, false}, {-33.9, -1e-12, false},
      {-33.9, 151.2, true}, {2e-12, -2e-12, true}, {90, 180, true},
  };
  for (const Case& C : Cases) {
    TLocationItem Location;
    Location.SetLat(C.Lat);
    Location.SetLong(C.Long);
    EXPECT_EQ(Location.HasLocation(), C.Expected) << C.Lat << "," << C.Long;
  }
}

// A point of the route stands for a router: a country's middle, or a place known only
// to 500 km or worse, does not, though it has coordinates.
TEST(Records, RoutePointNeedsMoreThanACountry) {
  // An accuracy of 0 stands for a radius not given. By the table, 500 km or more rules out even a
  // named city. With no radius, a country code without a city rules the place out, while a
  // continent code alone, or no names at all, still makes a point. A named city at (0, 0) is never
  // a point.
  struct Case {
    const char* Name;
    double Lat, Long;
    const char* City;
    const char* CountryCode;
    const char* ContinentCode;
    double AccuracyKm;
    bool Expected;
  } Cases[] = {
      {"a city, radius 20 km", 50.11, 8.68, "Frankfurt am Main", "DE", "EU", 20, true},
      {"a city, radius not said", 50.11, 8.68, "Frankfurt am Main", "DE", "EU", 0, true},
      {"a city, radius 499 km", 50.11, 8.68, "Frankfurt am Main", "DE", "EU", 499, true},
      {"a city, radius 500 km", 50.11, 8.68, "Frankfurt am Main", "DE", "EU", 500, false},
      {"a country alone, radius 1000 km", 51.3, 9.5, "", "DE", "EU", 1000, false},
      {"a country alone, radius not said", 51.3, 9.5, "", "DE", "", 0, false},
      {"a continent alone, radius 1000 km", 51.3, 9.5, "", "", "EU", 1000, false},
      {"a continent alone, radius not said", 51.3, 9.5, "", "", "EU", 0, true},
      {"coordinates with no names at all", 51.3, 9.5, "", "", "", 0, true},
      {"a city without coordinates", 0, 0, "Frankfurt am Main", "DE", "EU", 20, false},
  };
  for (const Case& C : Cases) {
    TLocationItem Location;
    Location.SetLat(C.Lat);
    Location.SetLong(C.Long);
    Location.SetCityName(C.City);
    Location.SetCountryCode(C.CountryCode);
    Location.SetContinentCode(C.ContinentCode);
    Location.SetAccuracyKm(C.AccuracyKm);
    EXPECT_EQ(Location.IsRoutePoint(), C.Expected) << C.Name;
  }
  // A country named in words alone is still only a country.
  TLocationItem Named;
  Named.SetLat(51.3);
  Named.SetLong(9.5);
  Named.SetCountryName("Germany");
  EXPECT_FALSE(Named.IsRoutePoint());
}

// Where a place came from travels with it through the copies the threads hand over.
TEST(Records, AssignCopiesTheSourceAndTheHint) {
  TLocationItem Source;
  Source.SetCityName("Frankfurt am Main");
  Source.SetAccuracyKm(40);
  Source.SetSource(TPlaceSource::Name);
  Source.SetDatabasePlace(TDatabasePlace{51.3, 9.5, "", "Germany", "DE", 1000});
  Source.SetNameHint(THintRecord{"fra", THintKind::Iata, "Frankfurt am Main", "DE", 50.11, 8.68, ""});
  // The copy starts blank, so each value compared below can only have come through Assign; the
  // database place and the hint are compared whole.
  TLocationItem Copy;
  Copy.Assign(Source);
  EXPECT_EQ(Copy.AccuracyKm(), 40);
  EXPECT_EQ(Copy.Source(), TPlaceSource::Name);
  EXPECT_EQ(Copy.DatabasePlace(), Source.DatabasePlace());
  EXPECT_EQ(Copy.NameHint(), Source.NameHint());
}

TEST(Records, AssignAcrossClassesFailsAndCopiesNothing) {
  TComputerItem Hop;
  Hop.SetRTT(7);
  TLocationItem Location;
  Location.SetCityName("Berlin");
  EXPECT_THROW(Hop.Assign(Location), EInvalidCast);
  EXPECT_THROW(Location.Assign(Hop), EInvalidCast);
  // Both records keep what they held, so a refused Assign changes nothing before it throws.
  EXPECT_EQ(Hop.RTT(), 7u);
  EXPECT_EQ(Location.CityName(), "Berlin");
}

TEST(Records, ComputerListCloneIsDeepAndIndependent) {
  auto Source = std::make_unique<TComputerList>();
  auto& First = Source->Add(std::make_unique<TComputerItem>());
  First.SetRTT(12);
  First.SetIPAddr(TIPAddr::Create("192.0.2.1"));
  First.SetResult(prExpired);
  // A hop that answered in under a millisecond: 0 ms but 412 µs, with a report of Host, so the
  // clone must carry the microseconds and the report apart from the milliseconds.
  auto& Rejecting = Source->Add(std::make_unique<TComputerItem>());
  Rejecting.SetRTT(0);
  Rejecting.SetRttUs(412);
  Rejecting.SetIPAddr(TIPAddr::Create("198.51.100.2"));
  Rejecting.SetResult(prOther);
  Rejecting.SetUnreachable(TUnreachable::Host);
  Source->Add(std::make_unique<TComputerItem>());  // silent hop

  TComputerList Copy;
  Copy.Add(std::make_unique<TComputerItem>()).SetRTT(99);  // replaced by the clone
  Copy.CloneFrom(*Source);
  ASSERT_EQ(Copy.Count(), 3u);
  EXPECT_NE(&Copy.Items(0), &Source->Items(0));

  First.SetRTT(13);
  Rejecting.SetUnreachable(TUnreachable::Network);
  Source.reset();
  EXPECT_EQ(Copy.Items(0).RTT(), 12u);
  EXPECT_EQ(Copy.Items(0).IPAddr().ToString(), "192.0.2.1");
  EXPECT_EQ(Copy.Items(0).Result(), prExpired);
  EXPECT_EQ(Copy.Items(0).Unreachable(), TUnreachable::None);
  EXPECT_EQ(Copy.Items(1).RttUs(), 412u);
  EXPECT_EQ(Copy.Items(1).Result(), prOther);
  EXPECT_EQ(Copy.Items(1).Unreachable(), TUnreachable::Host);
  EXPECT_EQ(Copy.Items(2).Result(), prNone);

  // Cloning an empty list empties the copy: its old items are dropped, not kept beside the new
  // ones.
  Copy.CloneFrom(TComputerList());
  EXPECT_EQ(Copy.Count(), 0u);
}

TEST(Records, LocationListCloneCarriesEveryField) {
  auto Source = std::make_unique<TLocationList>();
  const TIPAddr Key = TIPAddr::Create("2001:db8::1");
  auto& Item = Source->Add(Key, std::make_unique<TLocationItem>());
  Item.SetLat(52.52);
  Item.SetLong(13.40);
  Item.SetCityName("Berlin");
  Item.SetCountryName("Germany");
  Item.SetCountryCode("DE");
  Item.SetContinentName("Europe");
  Item.SetContinentCode("EU");

  TLocationList Copy;
  // The copy's own entry under another key is gone after CloneFrom, as the count of 1 shows.
  Copy.Add(TIPAddr::Create("192.0.2.9"), std::make_unique<TLocationItem>());
  Copy.CloneFrom(*Source);
  ASSERT_EQ(Copy.Count(), 1u);
  Item.SetCityName("Potsdam");
  Source.reset();
  const TLocationItem& Cloned = Copy.Items(Key);
  EXPECT_EQ(Cloned.Lat(), 52.52);
  EXPECT_EQ(Cloned.Long(), 13.40);
  EXPECT_EQ(Cloned.CityName(), "Berlin");
  EXPECT_EQ(Cloned.CountryName(), "Germany");
  EXPECT_EQ(Cloned.CountryCode(), "DE");
  EXPECT_EQ(Cloned.ContinentName(), "Europe");
  EXPECT_EQ(Cloned.ContinentCode(), "EU");
}

TEST(Records, LocationKeysAreRawAddressBytes) {
  TLocationList List;
  List.Add(TIPAddr::Create("192.0.2.1"), std::make_unique<TLocationItem>());
  List.Add(TIPAddr::Create("::ffff:192.0.2.1"), std::make_unique<TLocationItem>());
  EXPECT_EQ(List.Count(), 2u);

  auto Replacement = std::make_unique<TLocationItem>();
  Replacement->SetCityName("new");
  TLocationItem* Expected = Replacement.get();
  // AddOrSetValue on a key already present replaces its item with the very object passed in and
  // leaves the count at 2.
  List.AddOrSetValue(TIPAddr::Create("192.0.2.1"), std::move(Replacement));
  EXPECT_EQ(List.Count(), 2u);
  EXPECT_EQ(&List.Items(TIPAddr::Create("192.0.2.1")), Expected);

  // Add refuses a key already present and Items refuses a missing one, both with EListError, while
  // TryGetValue answers false for a missing key and leaves its out parameter as it was.
  EXPECT_THROW(List.Add(TIPAddr::Create("192.0.2.1"), std::make_unique<TLocationItem>()), EListError);
  EXPECT_THROW(List.Items(TIPAddr::Create("192.0.2.2")), EListError);
  TLocationItem* Untouched = Expected;
  EXPECT_FALSE(List.TryGetValue(TIPAddr::Create("192.0.2.2"), Untouched));
  EXPECT_EQ(Untouched, Expected);
}

}  // namespace
}  // namespace orbitrace
