// Which hops' places cannot be true, from their round-trip times alone.
#include "Core.Routing.Plausibility.h"
#include "RouteFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orbitrace {
namespace {

using test::THop;

constexpr std::pair<double, double> kBerlin{52.52, 13.40}, kFrankfurt{50.11, 8.68}, kParis{48.86, 2.35},
    kLondon{51.51, -0.13}, kNewYork{40.71, -74.01}, kSydney{-33.87, 151.21}, kHamburg{53.55, 9.99};

THop Hop(const char* Address, uint32_t Rtt, std::pair<double, double> Place) {
  return {prExpired, Address, Rtt, Place};
}

std::vector<size_t> Marked(const std::vector<THop>& Hops) {
  TComputerList Computers;
  TLocationList Locations;
  test::BuildRoute(Hops, Computers, Locations);
  std::vector<size_t> Indexes;
  for (const TImplausibleHop& Hop : FindImplausibleHops(Computers, Locations))
    Indexes.push_back(Hop.Index);
  return Indexes;
}

TEST(Plausibility, MarksTheFewestHopsThatCannotBeTrue) {
  struct TCase {
    const char* Name;
    std::vector<THop> Hops;
    std::vector<size_t> Marked;
  } Cases[] = {
      {"two far places at RTT 0: one of them, the later",
       {Hop("192.0.2.1", 0, kBerlin), Hop("192.0.2.2", 0, kSydney)},
       {1}},
      {"an honest route across the Atlantic",
       {Hop("192.0.2.1", 2, kFrankfurt), Hop("192.0.2.2", 9, kLondon), Hop("192.0.2.3", 78, kNewYork)},
       {}},
      {"one stray router among consistent ones",
       {Hop("192.0.2.1", 5, kBerlin), Hop("192.0.2.2", 6, kSydney), Hop("192.0.2.3", 8, kFrankfurt),
        Hop("192.0.2.4", 12, kParis)},
       {1}},
      {"the first hop when it alone disagrees",
       {Hop("192.0.2.1", 1, kSydney), Hop("192.0.2.2", 2, kBerlin), Hop("192.0.2.3", 3, kHamburg)},
       {0}},
      // Berlin to Hamburg is about 255 km: beyond 200 km at RTT 0 and 0, within 400 km at 1 and 1.
      {"whole milliseconds: RTT 0 and 0", {Hop("192.0.2.1", 0, kBerlin), Hop("192.0.2.2", 0, kHamburg)}, {1}},
      {"whole milliseconds: RTT 1 and 1", {Hop("192.0.2.1", 1, kBerlin), Hop("192.0.2.2", 1, kHamburg)}, {}},
      // The first hop contradicts three far routers (2200 km off, reach 2100 km), and each
      // of those one near hop beyond the first (2500 km off, reach 2300 km). Dropping the
      // most contradicted hop first takes the first hop and then one of every pair: four.
      // The fewest are the three routers.
      {"the most contradicted hop is not among the fewest",
       {Hop("192.0.2.1", 0, {5.0, 20.0}), Hop("192.0.2.2", 19, {24.8, 20.0}),
        Hop("192.0.2.3", 2, {2.3, 20.0}), Hop("192.0.2.4", 19, {-5.0, 37.1}),
        Hop("192.0.2.5", 2, {6.3, 17.6}), Hop("192.0.2.6", 19, {-5.0, 2.9}),
        Hop("192.0.2.7", 2, {6.3, 22.4})},
       {1, 3, 5}},
      {"silent and unplaced hops take no part",
       {Hop("192.0.2.1", 0, kBerlin),
        {prNone, "", 0, std::nullopt},
        {prExpired, "192.0.2.3", 0, std::nullopt},
        Hop("192.0.2.4", 90, kNewYork)},
       {}},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(Marked(C.Hops), C.Marked) << C.Name;
}

TEST(Plausibility, ReasonNamesBothHopsAndTheDistances) {
  TComputerList Hops;
  TLocationList Locations;
  test::BuildRoute({Hop("192.0.2.1", 0, kBerlin), Hop("192.0.2.2", 0, kSydney)}, Hops, Locations);
  Locations.Items(TIPAddr::Create("192.0.2.2")).SetCityName("Sydney");
  const auto Marked = FindImplausibleHops(Hops, Locations);
  ASSERT_EQ(Marked.size(), 1u);
  EXPECT_NE(Marked[0].Reason.find("hop 2 (Sydney), 0 ms"), std::string::npos) << Marked[0].Reason;
  EXPECT_NE(Marked[0].Reason.find("hop 1, 0 ms"), std::string::npos) << Marked[0].Reason;
  EXPECT_NE(Marked[0].Reason.find("at most 200 km"), std::string::npos) << Marked[0].Reason;
}

TEST(Plausibility, AWholeRouteOfFarPlacesStaysCheap) {
  // 29 hops, every pair in conflict: all but the first are marked, without a search
  // that grows with the number of subsets.
  std::vector<THop> Route;
  std::vector<std::string> Addresses;
  for (int I = 0; I < 29; ++I)
    Addresses.push_back("198.51.100." + std::to_string(I + 1));
  std::vector<size_t> Expected;
  for (int I = 0; I < 29; ++I) {
    Route.push_back({prExpired, Addresses[I], 0, std::pair{-58.5 + 4 * I, -170.0 + 12 * I}});
    if (I > 0)
      Expected.push_back(I);
  }
  EXPECT_EQ(Marked(Route), Expected);
}

}  // namespace
}  // namespace orbitrace
