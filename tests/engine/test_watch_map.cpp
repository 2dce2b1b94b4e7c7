// The watched route's map request: segments coloured by the hop they lead to, runs of
// one colour as one path, and the trace's request where there is no segment.

#include "Core.Routing.Map.h"
#include "Core.Watch.Map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;

const TWallClock::time_point kStart = TWallClock::time_point(std::chrono::hours(24 * 20000));
constexpr uint64_t kRounds = 200;

struct TWatchedHop {
  std::string Address;  // empty: never answers
  uint32_t RttMs = 10;
  bool LosesHalf = false;                             // about half its rounds unanswered, at random
  std::optional<std::pair<double, double>> Position;  // lat, long
};

// kRounds rounds over Hops, the last being the target; every address placed as given.
TRouteState Watch(const std::vector<TWatchedHop>& Hops) {
  const TIPAddr Target = TIPAddr::Create(Hops.back().Address);
  TRouteState State(Target, 1s);
  for (uint64_t Number = 1; Number <= kRounds; ++Number) {
    TRound Round{Number, kStart + std::chrono::seconds(Number), {}};
    for (size_t I = 0; I < Hops.size(); ++I) {
      const TWatchedHop& Hop = Hops[I];
      const int32_t Ttl = static_cast<int32_t>(I + 1);
      // Lost at no steady pace (a multiplicative hash of the round), as loss is: every
      // other round exactly is what an answerer held to a rate looks like.
      const bool Lost = Hop.LosesHalf && (((Number * 0x9E3779B1u) & 0xFFFFFFFFu) >> 16 & 1) != 0;
      if (Hop.Address.empty() || Lost) {
        Round.Probes.push_back({Ttl, prNone, 0, {}});
        continue;
      }
      const bool Last = I + 1 == Hops.size();
      Round.Probes.push_back(
          {Ttl, Last ? prSuccess : prExpired, Hop.RttMs * 1000, TIPAddr::Create(Hop.Address)});
    }
    State.AddRound(Round);
  }
  for (const TWatchedHop& Hop : Hops) {
    if (Hop.Address.empty() || !Hop.Position)
      continue;
    TLocationItem Location;
    Location.SetLat(Hop.Position->first);
    Location.SetLong(Hop.Position->second);
    State.SetLocation(TIPAddr::Create(Hop.Address), Location);
  }
  return State;
}

TEST(WatchMap, PathsPerRunOfOneColour) {
  const auto P1 = std::make_pair(48.5, 2.25), P2 = std::make_pair(50.5, 8.75),
             P3 = std::make_pair(52.5, 13.5);
  struct Case {
    const char* Name;
    std::vector<TWatchedHop> Hops;
    const char* Expected;
  } const Cases[] = {
      {"all fast: one green path",
       {{"192.0.2.1", 5, false, P1}, {"192.0.2.2", 20, false, P2}, {"203.0.113.9", 30, false, P3}},
       "path=color:0x009e73%7Cweight:5%7C48.5,2.25%7C50.5,8.75%7C52.5,13.5"},
      {"a slow hop between fast ones: the segment into it orange, the next green",
       {{"192.0.2.1", 5, false, P1}, {"192.0.2.2", 160, false, P2}, {"203.0.113.9", 30, false, P3}},
       "path=color:0xe69f00%7Cweight:5%7C48.5,2.25%7C50.5,8.75&"
       "path=color:0x009e73%7Cweight:5%7C50.5,8.75%7C52.5,13.5"},
      {"moderate then slow, shared end point",
       {{"192.0.2.1", 5, false, P1}, {"192.0.2.2", 50, false, P2}, {"203.0.113.9", 150, false, P3}},
       "path=color:0xf0e442%7Cweight:5%7C48.5,2.25%7C50.5,8.75&"
       "path=color:0xe69f00%7Cweight:5%7C50.5,8.75%7C52.5,13.5"},
      {"an unplaced and a silent hop are passed over; the segment takes the next placed hop's colour",
       {{"192.0.2.1", 5, false, P1},
        {"192.0.2.2", 90, false, std::nullopt},
        {"", 0, false, std::nullopt},
        {"203.0.113.9", 200, false, P3}},
       "path=color:0xe69f00%7Cweight:5%7C48.5,2.25%7C52.5,13.5"},
      {"loss from the second hop to the target: vermillion from there on",
       {{"192.0.2.1", 5, false, P1}, {"192.0.2.2", 20, true, P2}, {"203.0.113.9", 30, true, P3}},
       "path=color:0xd55e00%7Cweight:5%7C48.5,2.25%7C50.5,8.75%7C52.5,13.5"},
      {"a rate-limited hop is coloured by its time, not its lost replies",
       {{"192.0.2.1", 5, false, P1}, {"192.0.2.2", 20, true, P2}, {"203.0.113.9", 30, false, P3}},
       "path=color:0x009e73%7Cweight:5%7C48.5,2.25%7C50.5,8.75%7C52.5,13.5"},
      {"loss at the target only",
       {{"192.0.2.1", 5, false, P1}, {"192.0.2.2", 20, false, P2}, {"203.0.113.9", 30, true, P3}},
       "path=color:0x009e73%7Cweight:5%7C48.5,2.25%7C50.5,8.75&"
       "path=color:0xd55e00%7Cweight:5%7C50.5,8.75%7C52.5,13.5"},
      {"one place: the trace's blue dot",
       {{"192.0.2.1", 5, false, std::nullopt}, {"203.0.113.9", 30, false, P3}},
       "path=color:0x0000ff%7Cweight:5%7C52.5,13.5"},
      {"no place: the trace's empty path",
       {{"192.0.2.1", 5}, {"203.0.113.9", 30}},
       "path=color:0x0000ff%7Cweight:5"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(GetWatchPathParams(Watch(C.Hops)), C.Expected) << C.Name;
}

// Every piece but the path is the trace's, so the map looks the same but for its colours.
TEST(WatchMap, UrlKeepsTheTracesOtherPieces) {
  const TRouteState State = Watch({{"192.0.2.1", 5, false, std::make_pair(48.5, 2.25)},
                                   {"203.0.113.9", 60, false, std::make_pair(52.5, 13.5)}});
  const std::string Url = BuildWatchMapUrl("http://m", {800, 300}, {52.5f, 13.5f}, State, 2);
  const std::string Expected = "http://m/maps/api/staticmap" + GetSizeParam({800, 300}, 2) +
                               GetDrawScaleParam({800, 300}, 2) + GetMarkersParam({52.5f, 13.5f}) +
                               "path=color:0xf0e442%7Cweight:5%7C48.5,2.25%7C52.5,13.5";
  EXPECT_EQ(Url, Expected);
}

// A hop that a second flow found answered from elsewhere: its fan joins the coloured
// route, thinner, from the hop before through the other responder to the hop after;
// a route that takes every path leaves the fan out.
TEST(WatchMap, OtherRespondersFanOutWithinThePathBound) {
  TRouteState State = Watch({{"192.0.2.1", 5, false, std::make_pair(48.5, 2.25)},
                             {"198.51.100.2", 5, false, std::make_pair(50.0, 8.0)},
                             {"203.0.113.9", 5, false, std::make_pair(52.5, 13.5)}});
  TRound Round{kRounds + 1, kStart + std::chrono::seconds(kRounds + 1), {}};
  Round.Probes = {{1, prExpired, 5000, TIPAddr::Create("192.0.2.1")},
                  {2, prExpired, 5000, TIPAddr::Create("198.51.100.2")},
                  {3, prSuccess, 5000, TIPAddr::Create("203.0.113.9")}};
  Round.Probes[1].OtherFlows = {{prExpired, 6000, TIPAddr::Create("198.51.100.10")}};
  State.AddRound(Round);
  TLocationItem Elsewhere;
  Elsewhere.SetLat(45.0);
  Elsewhere.SetLong(9.0);
  State.SetLocation(TIPAddr::Create("198.51.100.10"), Elsewhere);

  const std::string Url = BuildWatchMapUrl("http://m", {640, 640}, {}, State);
  EXPECT_NE(
      Url.find(GetWatchPathParams(State) + "&path=color:0x0000ff%7Cweight:3%7C48.5,2.25%7C45,9%7C52.5,13.5"),
      std::string::npos)
      << Url;
  EXPECT_EQ(GetWatchFanParams(State, 0), "");
}

// A state fed a longer route than a watch probes still asks for no more paths than the
// service draws: the rest of the route is one run in its worst colour, and every place
// is still on the line.
TEST(WatchMap, AlternatingColoursStopAtThePathLimit) {
  std::vector<TWatchedHop> Hops;
  const size_t Count = kMaxWatchMapPaths + 8;
  for (size_t I = 0; I < Count; ++I)
    Hops.push_back({"198.51.100." + std::to_string(I + 1), I % 2 ? 200u : 5u, false,
                    std::make_pair(10.0 + static_cast<double>(I), 20.0)});
  const std::string Params = GetWatchPathParams(Watch(Hops));
  size_t Paths = 0, Points = 0;
  for (size_t At = Params.find("path="); At != std::string::npos; At = Params.find("path=", At + 1))
    ++Paths;
  for (size_t At = Params.find("%7C"); At != std::string::npos; At = Params.find("%7C", At + 1))
    ++Points;
  EXPECT_EQ(Paths, kMaxWatchMapPaths);
  // A weight per path, the places once each and the shared ends once more.
  EXPECT_EQ(Points, Paths + Count + (Paths - 1));
  const std::string Last = Params.substr(Params.rfind("path="));
  EXPECT_EQ(Last.rfind("path=color:0xe69f00", 0), 0u) << Last;
  EXPECT_NE(Last.find(FormatCoordinate(10.0 + static_cast<double>(Count - 1)) + ",20"), std::string::npos);
}

TEST(WatchMap, ClassBoundaries) {
  struct Case {
    uint32_t RttUs;
    bool Lossy;
    TSegmentClass Expected;
  } Cases[] = {
      {49'999, false, TSegmentClass::Fast},      {50'000, false, TSegmentClass::Moderate},
      {149'999, false, TSegmentClass::Moderate}, {150'000, false, TSegmentClass::Slow},
      {1'000, true, TSegmentClass::Lossy},       {400'000, true, TSegmentClass::Lossy},
  };
  for (const Case& C : Cases) {
    THopStats Hop;
    Hop.AddReply(TIPAddr::Create("192.0.2.1"), C.RttUs);
    EXPECT_EQ(ClassifyHop(Hop, C.Lossy), C.Expected) << C.RttUs << " lossy " << C.Lossy;
  }
}

}  // namespace
}  // namespace orbitrace
