#include "Core.Routing.h"

#include <gtest/gtest.h>

namespace orbitrace {
namespace {

TEST(Records, NewItemsAreBlank) {
  TComputerItem hop;
  EXPECT_EQ(hop.RTT(), 0u);
  EXPECT_EQ(hop.Result(), prNone);
  EXPECT_EQ(hop.IPAddr().Ver, atIPv4);
  EXPECT_EQ(hop.IPAddr().ToString(), "0.0.0.0");
  TLocationItem location;
  EXPECT_FALSE(location.HasLocation());
  EXPECT_TRUE(location.CityName().empty() && location.ContinentCode().empty());
}

TEST(Records, HasLocationNeedsBothCoordinatesAwayFromZero) {
  struct Case {
    double Lat, Long;
    bool Expected;
  } cases[] = {
      {0, 151.2, false}, {-33.9, 0, false}, {1e-13, 151.2, false}, {-33.9, -1e-12, false},
      {-33.9, 151.2, true}, {2e-12, -2e-12, true}, {90, 180, true},
  };
  for (const Case& c : cases) {
    TLocationItem location;
    location.SetLat(c.Lat);
    location.SetLong(c.Long);
    EXPECT_EQ(location.HasLocation(), c.Expected) << c.Lat << "," << c.Long;
  }
}

TEST(Records, AssignAcrossClassesFailsAndCopiesNothing) {
  TComputerItem hop;
  hop.SetRTT(7);
  TLocationItem location;
  location.SetCityName("Berlin");
  EXPECT_THROW(hop.Assign(location), EInvalidCast);
  EXPECT_THROW(location.Assign(hop), EInvalidCast);
  EXPECT_EQ(hop.RTT(), 7u);
  EXPECT_EQ(location.CityName(), "Berlin");
}

TEST(Records, ComputerListCloneIsDeepAndIndependent) {
  auto source = std::make_unique<TComputerList>();
  auto& first = source->Add(std::make_unique<TComputerItem>());
  first.SetRTT(12);
  first.SetIPAddr(TIPAddr::Create("192.0.2.1"));
  first.SetResult(prExpired);
  source->Add(std::make_unique<TComputerItem>());  // silent hop

  TComputerList copy;
  copy.Add(std::make_unique<TComputerItem>()).SetRTT(99);  // replaced by the clone
  copy.CloneFrom(*source);
  ASSERT_EQ(copy.Count(), 2u);
  EXPECT_NE(&copy.Items(0), &source->Items(0));

  first.SetRTT(13);
  source.reset();
  EXPECT_EQ(copy.Items(0).RTT(), 12u);
  EXPECT_EQ(copy.Items(0).IPAddr().ToString(), "192.0.2.1");
  EXPECT_EQ(copy.Items(0).Result(), prExpired);
  EXPECT_EQ(copy.Items(1).Result(), prNone);

  copy.CloneFrom(TComputerList());
  EXPECT_EQ(copy.Count(), 0u);
}

TEST(Records, LocationListCloneCarriesEveryField) {
  auto source = std::make_unique<TLocationList>();
  const TIPAddr key = TIPAddr::Create("2001:db8::1");
  auto& item = source->Add(key, std::make_unique<TLocationItem>());
  item.SetLat(52.52);
  item.SetLong(13.40);
  item.SetCityName("Berlin");
  item.SetCountryName("Germany");
  item.SetCountryCode("DE");
  item.SetContinentName("Europe");
  item.SetContinentCode("EU");

  TLocationList copy;
  copy.Add(TIPAddr::Create("192.0.2.9"), std::make_unique<TLocationItem>());
  copy.CloneFrom(*source);
  ASSERT_EQ(copy.Count(), 1u);
  item.SetCityName("Potsdam");
  source.reset();
  const TLocationItem& cloned = copy.Items(key);
  EXPECT_EQ(cloned.Lat(), 52.52);
  EXPECT_EQ(cloned.Long(), 13.40);
  EXPECT_EQ(cloned.CityName(), "Berlin");
  EXPECT_EQ(cloned.CountryName(), "Germany");
  EXPECT_EQ(cloned.CountryCode(), "DE");
  EXPECT_EQ(cloned.ContinentName(), "Europe");
  EXPECT_EQ(cloned.ContinentCode(), "EU");
}

TEST(Records, LocationKeysAreRawAddressBytes) {
  TLocationList list;
  list.Add(TIPAddr::Create("192.0.2.1"), std::make_unique<TLocationItem>());
  list.Add(TIPAddr::Create("::ffff:192.0.2.1"), std::make_unique<TLocationItem>());
  EXPECT_EQ(list.Count(), 2u);

  auto replacement = std::make_unique<TLocationItem>();
  replacement->SetCityName("new");
  TLocationItem* expected = replacement.get();
  list.AddOrSetValue(TIPAddr::Create("192.0.2.1"), std::move(replacement));
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(&list.Items(TIPAddr::Create("192.0.2.1")), expected);

  EXPECT_THROW(list.Add(TIPAddr::Create("192.0.2.1"), std::make_unique<TLocationItem>()), EListError);
  EXPECT_THROW(list.Items(TIPAddr::Create("192.0.2.2")), EListError);
  TLocationItem* untouched = expected;
  EXPECT_FALSE(list.TryGetValue(TIPAddr::Create("192.0.2.2"), untouched));
  EXPECT_EQ(untouched, expected);
}

}  // namespace
}  // namespace orbitrace
