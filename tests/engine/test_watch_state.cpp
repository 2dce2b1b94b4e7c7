// The watched route's state fed round by round: the length as rounds find it, route
// changes with their time, the history's span, and the summary over the main responders.

#include "Core.Watch.State.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;

const TIPAddr kTarget = TIPAddr::Create("203.0.113.10");
const TWallClock::time_point kStart = TWallClock::time_point(std::chrono::hours(24 * 20000));

TRoundProbe Expired(int32_t Ttl, const char* Source, uint32_t RttUs) {
  return {Ttl, prExpired, RttUs, TIPAddr::Create(Source)};
}
TRoundProbe Silent(int32_t Ttl) {
  return {Ttl, prNone, 0, {}};
}
TRoundProbe Reply(int32_t Ttl, uint32_t RttUs) {
  return {Ttl, prSuccess, RttUs, kTarget};
}

TRound Round(uint64_t Number, std::vector<TRoundProbe> Probes) {
  return {Number, kStart + std::chrono::seconds(Number - 1), std::move(Probes)};
}

TEST(RouteState, LengthTargetAndCountsFollowTheRounds) {
  TRouteState State(kTarget, 1s);
  State.AddRound(Round(1, {Expired(1, "192.0.2.1", 1000), Silent(2), Reply(3, 3000)}));
  State.AddRound(Round(2, {Expired(1, "192.0.2.1", 1200), Expired(2, "198.51.100.2", 2000), Reply(3, 3400)}));
  EXPECT_EQ(State.Started(), kStart);
  EXPECT_EQ(State.Rounds(), 2u);
  EXPECT_EQ(State.Length(), 3);
  EXPECT_TRUE(State.TargetReached());
  EXPECT_EQ(State.Hops()[1].Sent(), 2u);
  EXPECT_EQ(State.Hops()[1].Received(), 1u);
  EXPECT_EQ(State.Summary().TargetAverageUs, 3200);
  EXPECT_EQ(State.Summary().Hops, 3);

  // The target stops answering: the next round goes further and reaches nothing.
  std::vector<TRoundProbe> Longer = {Expired(1, "192.0.2.1", 1000), Expired(2, "198.51.100.2", 2000)};
  for (int32_t Ttl = 3; Ttl <= 5; ++Ttl)
    Longer.push_back(Silent(Ttl));
  State.AddRound(Round(3, Longer));
  EXPECT_EQ(State.Length(), 5);
  EXPECT_FALSE(State.TargetReached());
  EXPECT_EQ(State.Summary().TargetAverageUs, 0);
  EXPECT_EQ(State.Hops().size(), 5u);
  EXPECT_EQ(State.Hops()[2].LossPercent(), 100.0 / 3);
}

// A round whose last answer is not the target's own reply ends short of the target, even
// when an earlier round reached it at that TTL: an unreachable report or a router's
// time-exceeded there leaves the target unreached, with no average time.
TEST(RouteState, ARoundEndingInAnotherAnswerLeavesTheTargetUnreached) {
  const auto Unreachable = [](int32_t Ttl, const char* Source, TUnreachable Kind) {
    return TRoundProbe{Ttl, prOther, 4000, TIPAddr::Create(Source), Kind};
  };
  struct Case {
    const char* Name;
    std::vector<std::vector<TRoundProbe>> Rounds;
    TUnreachable End;
  } Cases[] = {
      {"host unreachable from a router",
       {{Expired(1, "192.0.2.1", 1000), Unreachable(2, "198.51.100.2", TUnreachable::Host)}},
       TUnreachable::Host},
      {"an unreachable at the TTL where the target answered before",
       {{Expired(1, "192.0.2.1", 1000), Reply(2, 2000)},
        {Expired(1, "192.0.2.1", 1000), Unreachable(2, "198.51.100.2", TUnreachable::Prohibited)}},
       TUnreachable::Prohibited},
      {"a report that says nothing more",
       {{Expired(1, "192.0.2.1", 1000), Unreachable(2, "198.51.100.2", TUnreachable::None)}},
       TUnreachable::Other},
      {"a router's time-exceeded at the last TTL",
       {{Expired(1, "192.0.2.1", 1000), Reply(2, 2000)},
        {Expired(1, "192.0.2.1", 1000), Expired(2, "198.51.100.2", 3000)}},
       TUnreachable::None},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRouteState State(kTarget, 1s);
    uint64_t Number = 0;
    for (const auto& Probes : C.Rounds)
      State.AddRound(Round(++Number, Probes));
    EXPECT_EQ(State.Length(), 2);
    EXPECT_FALSE(State.TargetReached());
    EXPECT_FALSE(State.End().Reached);
    EXPECT_EQ(State.End().Unreachable, C.End);
    EXPECT_EQ(State.Summary().TargetAverageUs, 0);
  }
}

// The route gets shorter (the target answers two TTLs sooner): the verdicts cover the
// route as it stands, and its last hop is judged as the destination, not as a router
// with hops after it.
TEST(RouteState, VerdictsFollowARouteThatGotShorter) {
  TRouteState State(kTarget, 1s);
  State.AddRound(
      Round(1, {Expired(1, "192.0.2.1", 1000), Expired(2, "198.51.100.2", 2000),
                Expired(3, "198.51.100.6", 3000), Expired(4, "198.51.100.9", 4000), Reply(5, 5000)}));
  // Then the target at TTL 3, its replies lost in spells of three rounds of every six.
  for (uint64_t Number = 2; Number <= 61; ++Number)
    State.AddRound(Round(Number, {Expired(1, "192.0.2.1", 1000), Expired(2, "198.51.100.2", 2000),
                                  Number % 6 < 3 ? Silent(3) : Reply(3, 3000)}));
  ASSERT_EQ(State.Length(), 3);
  ASSERT_TRUE(State.TargetReached());
  const std::vector<THopVerdict> Verdicts = State.Verdicts();
  EXPECT_EQ(Verdicts.size(), 3u);
  ASSERT_GE(Verdicts.size(), 3u);
  EXPECT_EQ(Verdicts[0].Verdict, TVerdict::Ok);
  EXPECT_EQ(Verdicts[1].Verdict, TVerdict::Ok);
  EXPECT_EQ(Verdicts[2].Verdict, TVerdict::ForwardLoss) << Verdicts[2].Reason;
  EXPECT_NE(Verdicts[2].Reason.find("of probes to the destination are lost"), std::string::npos)
      << Verdicts[2].Reason;
}

TEST(RouteState, ARespondersChangeIsARouteChangeWithItsTime) {
  TRouteState State(kTarget, 1s);
  State.AddRound(Round(1, {Expired(1, "192.0.2.1", 1000), Reply(2, 2000)}));
  State.AddRound(Round(2, {Expired(1, "192.0.2.1", 1000), Reply(2, 2000)}));
  EXPECT_EQ(State.RouteChangeCount(), 0u);
  // A silent round between two replies of different routers is still one change.
  State.AddRound(Round(3, {Silent(1), Reply(2, 2000)}));
  State.AddRound(Round(4, {Expired(1, "192.0.2.9", 1000), Reply(2, 2000)}));
  ASSERT_EQ(State.RouteChanges().size(), 1u);
  const TRouteChange& Change = State.RouteChanges().front();
  EXPECT_EQ(Change.Ttl, 1);
  EXPECT_EQ(Change.From.ToString(), "192.0.2.1");
  EXPECT_EQ(Change.To.ToString(), "192.0.2.9");
  EXPECT_EQ(Change.At, kStart + 3s);
  EXPECT_EQ(State.Hops()[0].Responders().size(), 2u);
}

// Other flows' answers count as probes of their hop and replies of their responders;
// the history and the route changes follow the hop's own probe.
TEST(RouteState, OtherFlowsCountButChangeNoRoute) {
  TRouteState State(kTarget, 1s);
  for (uint64_t Number = 1; Number <= 2; ++Number) {
    TRoundProbe Balanced = Expired(1, "192.0.2.1", 1000);
    Balanced.OtherFlows = {{prExpired, 3000, TIPAddr::Create("192.0.2.9")}, {prNone, 0, {}}};
    State.AddRound(Round(Number, {Balanced, Reply(2, 2000)}));
  }
  const THopStats& Hop = State.Hops()[0];
  EXPECT_EQ(Hop.Sent(), 6u);
  EXPECT_EQ(Hop.Received(), 4u);
  ASSERT_EQ(Hop.Responders().size(), 2u);
  EXPECT_EQ(Hop.Responders()[1].Address, TIPAddr::Create("192.0.2.9"));
  EXPECT_EQ(Hop.Responders()[1].Received, 2u);
  EXPECT_EQ(State.RouteChangeCount(), 0u);
  EXPECT_EQ(State.History(1).size(), 2u);
}

TEST(RouteState, MemoryStaysBoundedOverDays) {
  // Two routers taking turns at TTL 1 make a change every round, one round each 100 ms.
  TRouteState State(kTarget, 100ms);
  const uint64_t Rounds = 20000;  // over half an hour at that pace
  for (uint64_t N = 1; N <= Rounds; ++N) {
    TRound R{N,
             kStart + std::chrono::milliseconds(100 * (N - 1)),
             {Expired(1, N % 2 ? "192.0.2.1" : "192.0.2.2", 1000), Reply(2, 2000)}};
    State.AddRound(R);
  }
  EXPECT_EQ(State.RouteChangeCount(), Rounds - 1);
  EXPECT_EQ(State.RouteChanges().size(), kMaxRouteChanges);
  EXPECT_EQ(State.RouteChanges().back().At, kStart + std::chrono::milliseconds(100 * (Rounds - 1)));
  // Ten minutes of rounds at 100 ms, both ends included.
  EXPECT_EQ(State.History(1).size(), 6001u);
  EXPECT_TRUE(State.History(7).empty());
}

// The responders a hop keeps are bounded; the changes it counts are not.
TEST(RouteState, ChangesPastTheRespondersBoundStillCount) {
  TRouteState State(kTarget, 1s);
  const uint64_t Rounds = 150;
  const auto Router = [](uint64_t N) {
    return TIPAddr::Create(HostToNet32(0xC6336400u + N));
  };  // 198.51.100.N
  for (uint64_t N = 1; N <= Rounds; ++N) {
    TRoundProbe First{1, prExpired, 1000, Router(N)};
    State.AddRound(Round(N, {First, Reply(2, 2000)}));
  }
  EXPECT_EQ(State.Hops()[0].Responders().size(), kMaxResponders);
  EXPECT_EQ(State.RouteChangeCount(), Rounds - 1);
  ASSERT_EQ(State.RouteChanges().size(), Rounds - 1);
  EXPECT_EQ(State.RouteChanges().back().From, Router(Rounds - 1));
  EXPECT_EQ(State.RouteChanges().back().To, Router(Rounds));
  EXPECT_EQ(State.RouteChanges().back().At, kStart + std::chrono::seconds(Rounds - 1));
}

TEST(RouteState, DistanceOverTheMainRespondersPlaces) {
  TRouteState State(kTarget, 1s);
  // TTL 1 answers mostly from A; its one reply from B must not move the route.
  State.AddRound(Round(1, {Expired(1, "192.0.2.1", 1000), Reply(2, 90000)}));
  State.AddRound(Round(2, {Expired(1, "192.0.2.1", 1000), Reply(2, 90000)}));
  State.AddRound(Round(3, {Expired(1, "192.0.2.2", 1000), Reply(2, 90000)}));
  const auto Place = [](double Lat, double Long) {
    TLocationItem Location;
    Location.SetLat(Lat);
    Location.SetLong(Long);
    return Location;
  };
  State.SetLocation(TIPAddr::Create("192.0.2.1"), Place(52.52, 13.40));  // Berlin
  State.SetLocation(TIPAddr::Create("192.0.2.2"), Place(40.71, -74.0));  // New York
  State.SetLocation(kTarget, Place(48.86, 2.35));                        // Paris
  // Berlin to Paris is about 878 km.
  EXPECT_NEAR(State.Summary().DistanceMetres, 878000, 5000);
  State.SetName(kTarget, "www.example");
  ASSERT_NE(State.Name(kTarget), nullptr);
  EXPECT_EQ(*State.Name(kTarget), "www.example");
  EXPECT_EQ(State.Name(TIPAddr::Create("192.0.2.1")), nullptr);
}

}  // namespace
}  // namespace orbitrace
