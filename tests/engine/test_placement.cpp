#include "Core.Routing.h"
#include "RouteFixtures.h"

#include <gtest/gtest.h>

namespace orbitrace {
namespace {

using test::BuildRoute;
using test::THop;

// The ordinary addresses here are only classified, never sent to.
TEST(Placement, WhyNoHopIsOnTheMap) {
  struct Case {
    const char* Name;
    std::vector<THop> Hops;
    TRoutePlacement Expected;
  } Cases[] = {
      {"no hop at all", {}, TRoutePlacement::NoHopAnswered},
      {"every probe silent", {{prNone, ""}, {prNone, ""}}, TRoutePlacement::NoHopAnswered},
      {"documentation addresses",
       {{prExpired, "192.0.2.1"}, {prNone, ""}, {prSuccess, "203.0.113.2"}},
       TRoutePlacement::SpecialOnly},
      {"private, shared and link-local",
       {{prExpired, "10.0.0.1"}, {prExpired, "100.64.1.1"}, {prExpired, "fe80::1"}, {prSuccess, "fd00::9"}},
       TRoutePlacement::SpecialOnly},
      {"one ordinary address among reserved ones",
       {{prExpired, "192.168.1.1"}, {prExpired, "11.0.0.1"}, {prSuccess, "203.0.113.2"}},
       TRoutePlacement::NotInDatabase},
      {"one hop located",
       {{prExpired, "192.0.2.1"}, {prSuccess, "203.0.113.2", 1, {{48.1, 11.6}}}},
       TRoutePlacement::Placed},
      // A place the service gives a reserved address still counts: the map shows it.
      {"a reserved address located", {{prExpired, "10.0.0.1", 1, {{48.1, 11.6}}}}, TRoutePlacement::Placed},
      // On the equator and the prime meridian at once is no place at all.
      {"a position of (0, 0)", {{prSuccess, "11.0.0.1", 1, {{0, 0}}}}, TRoutePlacement::NotInDatabase},
  };
  for (const Case& C : Cases) {
    TComputerList Hops;
    TLocationList Locations;
    BuildRoute(C.Hops, Hops, Locations);
    EXPECT_EQ(RoutePlacement(Hops, Locations), C.Expected) << C.Name;
  }
}

}  // namespace
}  // namespace orbitrace
