/*
 * Tests the route summary: each case is a list of THop entries that BuildRoute turns into a hop
 * list and a location list, which GetDistance and GetRouteRtt then read. The distance cases check
 * that legs are measured only between consecutive located hops and summed after each is rounded,
 * including antipodal points and coordinates beyond a float's range. The RTT cases check that only
 * a final successful answer from the target counts.
 */
#include "Core.Routing.h"
#include "RouteFixtures.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace orbitrace {
namespace {

using test::BuildRoute;
using test::THop;

// One degree of arc on a meridian, 6371000 x pi/180 m, rounded.
constexpr uint32_t kOneDegree = 111195;

// The expected values follow from kOneDegree: hops at (1, 1) and (2, 1) are one degree of latitude
// apart, so 111195 m; adding a hop at (3, 1) adds a second rounded leg, giving 222390 m.
TEST(Summary, DistanceThroughLocatedHops) {
  struct Case {
    const char* Name;
    std::vector<THop> Hops;
    // Metres, on the same scale as kOneDegree.
    uint32_t Expected;
  } Cases[] = {
      {"no hop located", {{prExpired, "192.0.2.1"}, {prSuccess, "203.0.113.2"}}, 0},
      {"one hop located", {{prExpired, "192.0.2.1", 1, {{1, 1}}}, {prSuccess, "203.0.113.2"}}, 0},
      {"one degree on a meridian",
       {{prExpired, "192.0.2.1", 1, {{1, 1}}}, {prSuccess, "203.0.113.2", 2, {{2, 1}}}},
       kOneDegree},
      {"legs A-B and B-C, each rounded",
       {{prExpired, "192.0.2.1", 1, {{1, 1}}},
        {prExpired, "192.0.2.2", 1, {{2, 1}}},
        {prSuccess, "203.0.113.2", 1, {{3, 1}}}},
       2 * kOneDegree},
      {"silent and unlocated hops between A and B change nothing",
       {{prExpired, "192.0.2.1", 1, {{1, 1}}},
        {prNone, ""},
        {prExpired, "198.51.100.1"},
        {prSuccess, "203.0.113.2", 1, {{2, 1}}}},
       kOneDegree},
      {"the same router twice adds a leg of 0",
       {{prExpired, "192.0.2.1", 1, {{1, 1}}},
        {prExpired, "192.0.2.1"},
        {prSuccess, "203.0.113.2", 1, {{2, 1}}}},
       kOneDegree},
      {"a hop on the equator or the prime meridian is passed over",
       {{prExpired, "192.0.2.1", 1, {{1, 1}}},
        {prExpired, "192.0.2.2", 1, {{0, 40}}},
        {prExpired, "192.0.2.3", 1, {{40, 0}}},
        {prSuccess, "203.0.113.2", 1, {{2, 1}}}},
       kOneDegree},
      // Rounding takes the haversine's a just past 1 here; half the circumference, not NaN.
      {"antipodal points",
       {{prExpired, "192.0.2.1", 1, {{10, 20}}}, {prSuccess, "203.0.113.2", 1, {{-10, -160}}}},
       20015087},
      // A service's coordinate beyond a float's range saturates rather than being undefined.
      {"coordinates out of range",
       {{prExpired, "192.0.2.1", 1, {{1e300, 1}}}, {prSuccess, "203.0.113.2", 1, {{2, -1e300}}}},
       LegDistance({std::numeric_limits<float>::max(), 1}, {2, -std::numeric_limits<float>::max()})},
  };
  for (const Case& C : Cases) {
    TComputerList Hops;
    TLocationList Locations;
    // The lists are declared inside the loop, so no hop or location carries over from the previous
    // case.
    BuildRoute(C.Hops, Hops, Locations);
    // The case name is streamed into the failure message because a single TEST covers every case.
    EXPECT_EQ(GetDistance(Hops, Locations), C.Expected) << C.Name;
  }
}

// Legs that change both latitude and longitude, where the haversine's cosine term
// weighs each end's latitude. The expected metres were worked out apart from this code,
// with the same formula, radius and float coordinates; each leg is summed both ways.
TEST(Summary, DistanceOfLegsAcrossLatitudeAndLongitude) {
  struct Case {
    const char* Name;
    std::pair<double, double> From;  // lat, long
    std::pair<double, double> To;
    uint32_t Expected;
  } Cases[] = {
      {"Berlin to Paris", {52.5, 13.375}, {48.875, 2.375}, 872226},
      {"New York to London", {40.75, -74.0}, {51.5, -0.125}, 5567681},
      {"Sydney to Tokyo, across the equator", {-33.875, 151.25}, {35.75, 139.75}, 7833637},
      {"Honolulu to Auckland, across the antimeridian", {21.25, -157.875}, {-36.875, 174.75}, 7072407},
      {"Reykjavik to Ushuaia", {64.125, -21.875}, {-54.75, -68.25}, 13802043},
  };
  for (const Case& C : Cases) {
    for (const bool Reversed : {false, true}) {
      // Tags every failure below with the case name and the direction.
      SCOPED_TRACE(std::string(C.Name) + (Reversed ? ", reversed" : ""));
      TComputerList Hops;
      TLocationList Locations;
      // Only the two ends' coordinates swap; addresses and result types stay in place, so a
      // reversed case differs from the forward one in direction alone.
      BuildRoute({{prExpired, "192.0.2.1", 1, Reversed ? C.To : C.From},
                  {prSuccess, "203.0.113.2", 2, Reversed ? C.From : C.To}},
                 Hops, Locations);
      EXPECT_EQ(GetDistance(Hops, Locations), C.Expected);
    }
  }
}

// A route ending in prSuccess yields that hop's third field, 187 here. Ending with prOther, or
// with kMaxTtl silent hops, yields 0, the same as a target that answered in 0 ms, so 0 alone does
// not tell these apart.
TEST(Summary, RttIsTheTargetsEchoReplyOnly) {
  struct Case {
    const char* Name;
    std::vector<THop> Hops;
    uint32_t Expected;
  } Cases[] = {
      {"target answered", {{prExpired, "192.0.2.1", 3}, {prSuccess, "203.0.113.2", 187}}, 187},
      {"target answered in 0 ms", {{prSuccess, "203.0.113.2", 0}}, 0},
      {"ended with another answer", {{prExpired, "192.0.2.1", 3}, {prOther, "192.0.2.2", 9}}, 0},
      {"ended silent at the hop limit", std::vector<THop>(kMaxTtl, THop{prNone, ""}), 0},
  };
  for (const Case& C : Cases) {
    TComputerList Hops;
    TLocationList Locations;
    BuildRoute(C.Hops, Hops, Locations);
    // GetRouteRtt takes only the hop list; the locations that BuildRoute fills are not passed to
    // it.
    EXPECT_EQ(GetRouteRtt(Hops), C.Expected) << C.Name;
  }
}

}  // namespace
}  // namespace orbitrace
