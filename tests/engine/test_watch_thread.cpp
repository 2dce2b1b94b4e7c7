// The watch thread over a scripted echo service: rounds, their order and overlap, the
// route's length found again, the cadence, stops, and the route state it feeds.

#include "Core.Watch.State.h"
#include "Core.Watch.Thread.h"
#include "LoopbackServer.h"
#include "ScriptedWatch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;
using test::TScriptedWatchThread;
using test::TWatchAnswer;
using test::TWatchScript;
using TSteady = std::chrono::steady_clock;

// Bounds every wait of these tests; a run takes a few seconds at most.
constexpr auto kRunLimit = 30s;
const char* const kTarget = "203.0.113.2";

const std::vector<TWatchAnswer> kThreeHops = {
    {prExpired, "192.0.2.1", 1}, {prExpired, "198.51.100.1", 2}, {prSuccess, kTarget, 7}};

std::vector<size_t> ProbeCounts(const std::vector<TRound>& Rounds) {
  std::vector<size_t> Counts;
  for (const auto& Round : Rounds)
    Counts.push_back(Round.Probes.size());
  return Counts;
}

// One watch on the scripted echo; what it reports is kept on the owner's thread. The
// thread is declared last, so that it goes before what it uses.
struct TWatchRun {
  TWatchScript Script;
  TCallLoop Loop;
  std::vector<TRound> Rounds;
  // Runs on the owner's thread after each round is kept.
  std::function<void(TScriptedWatchThread&, const TRound&)> AfterRound;
  bool AllOnOwner = true;
  bool Ended = false;
  std::string FatalError;
  TSteady::time_point EndedAt;
  std::unique_ptr<TScriptedWatchThread> Watch;

  explicit TWatchRun(std::vector<TWatchAnswer> Answers = kThreeHops) {
    Script.SetAnswers(std::move(Answers));
  }

  TScriptedWatchThread& Watcher() {
    if (!Watch) {
      Watch = std::make_unique<TScriptedWatchThread>(Loop, Script);
      Watch->SetTarget(TIPAddr::Create(kTarget));
      Watch->SetInterval(kMinWatchInterval);
      Watch->SetOnRound([this](TThread*, const TRound& Round) {
        AllOnOwner = AllOnOwner && Loop.IsOwnerThread();
        Rounds.push_back(Round);
        if (AfterRound)
          AfterRound(*Watch, Round);
      });
      Watch->SetOnTerminate([this](TThread* Sender) {
        FatalError = Sender->FatalError();
        EndedAt = TSteady::now();
        Ended = true;
      });
    }
    return *Watch;
  }

  bool RunToEnd() {
    Watcher().Start();
    return Loop.RunUntil([this] { return Ended; }, kRunLimit);
  }
};

TEST(WatchThread, RoundsComeInOrderOnTheirCadenceWithTheRoutesProbes) {
  TWatchRun Run;
  Run.Watcher().SetInterval(10ms);
  EXPECT_EQ(Run.Watcher().Interval(), kMinWatchInterval) << "an interval below the least is raised to it";
  Run.Watcher().SetInterval(200ms);
  Run.Watcher().SetRounds(5);
  ASSERT_TRUE(Run.RunToEnd());
  EXPECT_EQ(Run.FatalError, "");
  EXPECT_TRUE(Run.AllOnOwner);

  ASSERT_EQ(Run.Rounds.size(), 5u);
  for (size_t I = 0; I < Run.Rounds.size(); ++I) {
    const TRound& Round = Run.Rounds[I];
    SCOPED_TRACE("round " + std::to_string(I + 1));
    EXPECT_EQ(Round.Number, I + 1);
    ASSERT_EQ(Round.Probes.size(), 3u);
    for (size_t T = 0; T < 3; ++T) {
      EXPECT_EQ(Round.Probes[T].Ttl, static_cast<int32_t>(T + 1));
      EXPECT_EQ(Round.Probes[T].Result, kThreeHops[T].Result);
      EXPECT_EQ(Round.Probes[T].Source.ToString(), kThreeHops[T].Source);
      EXPECT_EQ(Round.Probes[T].RttUs, kThreeHops[T].RttMs * 1000);
    }
    if (I > 0) {
      // Generous bounds: the machine may be busy, but a start is neither early nor a
      // whole interval late.
      const auto Gap = Round.Started - Run.Rounds[I - 1].Started;
      EXPECT_GE(Gap, 150ms);
      EXPECT_LE(Gap, 400ms);
    }
  }
  // The first round looks for the end a few TTLs at a time, so at most kSearchWindow of
  // its probes reach the target; the others stop at it, one probe each on the target.
  EXPECT_EQ(Run.Script.Sent(1), 5);
  EXPECT_EQ(Run.Script.Sent(3), 5);
  EXPECT_EQ(Run.Script.Sent(4), 1);
  int PastTheTarget = 0;
  for (int Ttl = 4; Ttl <= kMaxTtl; ++Ttl)
    PastTheTarget += Run.Script.Sent(Ttl);
  EXPECT_LE(PastTheTarget, kSearchWindow - 1);
  EXPECT_EQ(Run.Script.Sent(kSearchWindow + 3), 0);
}

TEST(WatchThread, SlowProbesOverlapRoundsUpToTheBoundAndKeepTheirOrder) {
  struct Case {
    std::chrono::milliseconds SlowHop;  // TTL 2's time for every probe
    uint64_t Rounds;
    int LeastOverlap;
    int MostOverlap;
  };
  // At 0.1 s a round, a 0.35 s hop has about four rounds out; a hop slower than any
  // time-out meets the bound of rounds in flight (a time-out over the least interval).
  const Case Cases[] = {{350ms, 8, 3, 5}, {1500ms, 14, 10, 11}};
  for (const Case& C : Cases) {
    SCOPED_TRACE("TTL 2 takes " + std::to_string(C.SlowHop.count()) + " ms");
    std::vector<TWatchAnswer> Answers = kThreeHops;
    Answers[1].Delay = C.SlowHop;
    TWatchRun Run(Answers);
    Run.Watcher().SetRounds(C.Rounds);
    ASSERT_TRUE(Run.RunToEnd());
    EXPECT_EQ(Run.FatalError, "");
    ASSERT_EQ(Run.Rounds.size(), C.Rounds);
    for (size_t I = 0; I < Run.Rounds.size(); ++I)
      EXPECT_EQ(Run.Rounds[I].Number, I + 1);
    EXPECT_GE(Run.Script.MostOut(2), C.LeastOverlap);
    EXPECT_LE(Run.Script.MostOut(2), C.MostOverlap);
    EXPECT_EQ(Run.Script.Sent(2), static_cast<int>(C.Rounds)) << "a round was sent twice or not at all";
  }
}

TEST(WatchThread, AStopReportsNoRoundUnderWayAndEndsWithinATimeOut) {
  // Rounds 3 and 4 are out (TTL 2 takes 0.25 s) when round 2's report asks for the stop.
  {
    std::vector<TWatchAnswer> Answers = kThreeHops;
    Answers[1].Delay = 250ms;
    TWatchRun Run(Answers);
    Run.AfterRound = [](TScriptedWatchThread& Watch, const TRound& Round) {
      if (Round.Number == 2)
        Watch.Terminate();
    };
    ASSERT_TRUE(Run.RunToEnd());
    EXPECT_EQ(ProbeCounts(Run.Rounds), (std::vector<size_t>{3, 3}));
    EXPECT_EQ(Run.FatalError, "");
  }
  // Stopped while the first round's probe waits out its time-out: nothing more is sent,
  // nothing reported, and the run ends once that probe has.
  {
    std::vector<TWatchAnswer> Answers = kThreeHops;
    Answers[1] = {prNone, "", 0, std::chrono::milliseconds(kEchoTimeout)};
    TWatchRun Run(Answers);
    Run.Watcher().SetInterval(400ms);
    Run.Watcher().Start();
    // The first round's probes have all gone out (each on a thread that takes its time
    // to start), and the next rounds would be due while TTL 2 waits out its time-out.
    ASSERT_TRUE(
        Run.Loop.RunUntil([&] { return Run.Script.Sent(3) >= 1 && Run.Script.Sent(2) >= 1; }, kRunLimit));
    const auto StopAt = TSteady::now();
    Run.Watcher().Terminate();
    ASSERT_TRUE(Run.Loop.RunUntil([&] { return Run.Ended; }, kRunLimit));
    EXPECT_TRUE(Run.Rounds.empty());
    EXPECT_EQ(Run.Script.Sent(1), 1) << "a round started after the stop";
    EXPECT_LE(Run.Script.SentInAll(), kSearchWindow + 2);
    EXPECT_LE(Run.EndedAt - StopAt, std::chrono::milliseconds(kEchoTimeout) + 500ms);
  }
}

TEST(WatchThread, TheRoutesLengthIsFoundAgain) {
  struct Case {
    const char* Name;
    int Ttl;
    TWatchAnswer Changed;        // TTL's answer from round 3 on
    std::vector<size_t> Probes;  // each round's probes reported
    std::vector<int> Sent;       // each round's probes sent
  };
  // The first round's probes (4 to 6: further TTLs go out as the nearer ones answer)
  // are checked apart.
  const Case Cases[] = {
      // Rounds 3 and 4 miss the end; too few misses in a row to look past it, and
      // silence is no reason to grow the route, which keeps its length; the target
      // answers again from round 5 on.
      {"the target stops answering", 3, {prNone, "", 0}, {3, 3, 3, 3, 3, 3}, {0, 3, 3, 3, 3, 3}},
      {"the target answers at a lower TTL",
       2,
       {prSuccess, kTarget, 2},
       {3, 3, 2, 2, 2, 2},
       {0, 3, 3, 2, 2, 2}},
      {"an unreachable ends the route lower",
       2,
       {prOther, "198.51.100.1", 2},
       {3, 3, 2, 2, 2, 2},
       {0, 3, 3, 2, 2, 2}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWatchRun Run;
    // Rounds far enough apart that each is reported before the next starts, even under
    // a sanitizer on a busy machine.
    Run.Watcher().SetInterval(300ms);
    Run.Watcher().SetRounds(6);
    std::vector<int> SentPerRound;
    int SentBefore = 0;
    Run.AfterRound = [&](TScriptedWatchThread&, const TRound& Round) {
      // A round is reported before the next starts: every probe here answers at once.
      const int Sent = Run.Script.SentInAll();
      SentPerRound.push_back(Sent - SentBefore);
      SentBefore = Sent;
      if (Round.Number == 2)
        Run.Script.SetAnswer(C.Ttl, C.Changed);
      if (Round.Number == 4 && C.Changed.Result == prNone)
        Run.Script.SetAnswer(C.Ttl, kThreeHops[C.Ttl - 1]);
    };
    ASSERT_TRUE(Run.RunToEnd());
    EXPECT_EQ(Run.FatalError, "");
    EXPECT_EQ(ProbeCounts(Run.Rounds), C.Probes);
    ASSERT_FALSE(SentPerRound.empty());
    EXPECT_GE(SentPerRound[0], kSearchWindow);
    EXPECT_LE(SentPerRound[0], kSearchWindow + 2);
    SentPerRound[0] = 0;
    EXPECT_EQ(SentPerRound, C.Sent);
    ASSERT_EQ(Run.Rounds.size(), 6u);
    EXPECT_EQ(Run.Rounds.back().Probes.back().Result,
              C.Changed.Result == prNone ? prSuccess : C.Changed.Result);
  }
}

// The target loses its reply at its own TTL while the rounds that look further, once
// it has been missed kMissesBeforeSearch times in a row, find it one TTL on, past
// silence: that is loss at the target, not a longer route, and the reply beyond must
// not hide the loss (counted, it would halve the loss measured).
TEST(WatchThread, ATargetsReplyPastItsLostTtlKeepsTheLengthAndTheLoss) {
  TWatchRun Run;
  Run.Watcher().SetInterval(300ms);
  Run.Watcher().SetRounds(10);
  std::vector<int> SentPerRound;
  int SentBefore = 0;
  Run.AfterRound = [&](TScriptedWatchThread&, const TRound& Round) {
    const int Sent = Run.Script.SentInAll();
    SentPerRound.push_back(Sent - SentBefore);
    SentBefore = Sent;
    if (Round.Number == 2) {
      Run.Script.SetAnswer(3, {prNone, "", 0});
      Run.Script.SetAnswer(4, {prSuccess, kTarget, 9});
    }
    if (Round.Number == 8)
      Run.Script.SetAnswer(3, kThreeHops[2]);
  };
  ASSERT_TRUE(Run.RunToEnd());
  EXPECT_EQ(Run.FatalError, "");
  // Rounds 3 to 7 miss the target; round 8 looks a few TTLs past it, loses it at TTL 3
  // and hears it at TTL 4: alive, so round 9 goes back to the known length, where the
  // target answers again.
  static_assert(kMissesBeforeSearch == 5, "the rounds below count five misses");
  ASSERT_FALSE(SentPerRound.empty());
  SentPerRound[0] = 0;  // 4 to 6, as the nearer TTLs answer
  EXPECT_EQ(SentPerRound, (std::vector<int>{0, 3, 3, 3, 3, 3, 3, 6, 3, 3}));
  EXPECT_EQ(ProbeCounts(Run.Rounds), std::vector<size_t>(10, 3));
  ASSERT_EQ(Run.Rounds.size(), 10u);
  for (size_t Lost = 2; Lost <= 7; ++Lost) {
    EXPECT_EQ(Run.Rounds[Lost].Probes.back().Ttl, 3);
    EXPECT_EQ(Run.Rounds[Lost].Probes.back().Result, prNone) << "round " << Lost + 1;
  }
  EXPECT_EQ(Run.Rounds[8].Probes.back().Result, prSuccess);
}

// A target that never answers: each round stops MaxUnknown() silent TTLs past the last
// router that answered and reports them as its silent run; no probe goes further.
TEST(WatchThread, ASilentTargetEndsEachRoundAfterItsSilentRun) {
  const std::vector<TWatchAnswer> TwoRouters = {kThreeHops[0], kThreeHops[1]};
  for (const int MaxUnknown : {kDefaultMaxUnknown, 2}) {
    SCOPED_TRACE("MaxUnknown " + std::to_string(MaxUnknown));
    TWatchRun Run(TwoRouters);
    Run.Watcher().SetMaxUnknown(MaxUnknown);
    Run.Watcher().SetInterval(150ms);
    Run.Watcher().SetRounds(4);
    ASSERT_TRUE(Run.RunToEnd());
    EXPECT_EQ(Run.FatalError, "");
    ASSERT_EQ(Run.Rounds.size(), 4u);
    for (const TRound& Round : Run.Rounds) {
      EXPECT_EQ(Round.Probes.size(), static_cast<size_t>(2 + MaxUnknown));
      EXPECT_EQ(Round.SilentRun, MaxUnknown);
    }
    for (int Ttl = 1; Ttl <= 2 + MaxUnknown; ++Ttl)
      EXPECT_EQ(Run.Script.Sent(Ttl), 4) << "TTL " << Ttl;
    EXPECT_EQ(Run.Script.Sent(3 + MaxUnknown), 0);
  }
}

// Silent TTLs that wait out their time-out at the least interval: the rounds keep their
// cadence, as every probe's socket comes back after its own time-out.
TEST(WatchThread, ASilentTargetKeepsTheCadenceAtTheLeastInterval) {
  std::vector<TWatchAnswer> Answers = {kThreeHops[0], kThreeHops[1]};
  for (int Ttl = 3; Ttl <= 2 + kDefaultMaxUnknown; ++Ttl)
    Answers.push_back({prNone, "", 0, std::chrono::milliseconds(kEchoTimeout)});
  TWatchRun Run(Answers);
  Run.Watcher().SetInterval(kMinWatchInterval);
  Run.Watcher().SetRounds(25);
  ASSERT_TRUE(Run.RunToEnd());
  EXPECT_EQ(Run.FatalError, "");
  ASSERT_EQ(Run.Rounds.size(), 25u);
  // The first round finds the silent run a window at a time; after it, starts keep to
  // the interval (generous bounds: sanitizers and a busy machine).
  const auto Span = Run.Rounds.back().Started - Run.Rounds[2].Started;
  EXPECT_LE(Span, 22 * kMinWatchInterval + 1500ms);
  EXPECT_GE(Run.Script.MostOut(3), 5) << "the rounds did not overlap";
  for (const TRound& Round : Run.Rounds)
    EXPECT_EQ(Round.SilentRun, kDefaultMaxUnknown);
}

// A router appears where the target was: the round that misses the target hears that
// router past the known end, looks further and finds the target one TTL on.
TEST(WatchThread, ARouteThatGrowsIsFollowed) {
  TWatchRun Run;
  Run.Watcher().SetInterval(300ms);
  Run.Watcher().SetRounds(4);
  Run.AfterRound = [&](TScriptedWatchThread&, const TRound& Round) {
    if (Round.Number == 2) {
      Run.Script.SetAnswer(3, {prExpired, "198.51.100.9", 3});
      Run.Script.SetAnswer(4, {prSuccess, kTarget, 8});
    }
  };
  ASSERT_TRUE(Run.RunToEnd());
  EXPECT_EQ(Run.FatalError, "");
  EXPECT_EQ(ProbeCounts(Run.Rounds), (std::vector<size_t>{3, 3, 4, 4}));
  ASSERT_EQ(Run.Rounds.size(), 4u);
  EXPECT_EQ(Run.Rounds[3].Probes.back().Result, prSuccess);
  EXPECT_EQ(Run.Rounds[3].SilentRun, 0);
}

TEST(WatchThread, AProbesErrorEndsTheWatchWithIt) {
  TWatchRun Run;
  Run.Script.SetFailTtl(2);
  ASSERT_TRUE(Run.RunToEnd());
  EXPECT_TRUE(Run.Rounds.empty());
  EXPECT_NE(Run.FatalError.find("Operation not permitted"), std::string::npos) << Run.FatalError;
}

// The geolocation service on loopback, answering with a place for each item asked.
struct TPlaces {
  int Status = 200;
  test::TLoopbackServer Server{[this](const httplib::Request& Request, httplib::Response& Response) {
    Response.status = Status;
    const auto Asked = nlohmann::json::parse(Request.body);
    auto Reply = nlohmann::json::array();
    for (const auto& Item : Asked.at("items"))
      Reply.push_back({{"item", Item},
                       {"info",
                        {{"location", {{"latitude", 48.5}, {"longitude", 2.25}}},
                         {"city", {{"names", {{"en", "City of " + Item.get<std::string>()}}}}}}}});
    Response.set_content(Reply.dump(), "application/json");
  }};
  std::vector<std::vector<std::string>> Asked() {
    std::vector<std::vector<std::string>> Lists;
    for (const auto& Request : Server.Received())
      Lists.push_back(nlohmann::json::parse(Request.Body).at("items").get<std::vector<std::string>>());
    return Lists;
  }
};

TEST(WatchThread, FeedsTheRouteStateWithRoundsAndPlaces) {
  TPlaces Places;
  TRouteState State(TIPAddr::Create(kTarget), 100ms);
  std::vector<std::string> Located;
  TWatchRun Run;
  Run.Watcher().SetEndpoints({Places.Server.BaseUrl(), ""});
  Run.Watcher().SetInterval(300ms);  // each round reported before the next starts
  Run.Watcher().SetRounds(7);
  Run.AfterRound = [&](TScriptedWatchThread&, const TRound& Round) {
    State.AddRound(Round);
    // TTL 2's router is silent in the even rounds and answers from another address in
    // round 5: a rate limit that seven rounds cannot tell from noise, and a route change
    // there and back.
    const uint64_t Next = Round.Number + 1;
    Run.Script.SetAnswer(2, Next == 5       ? TWatchAnswer{prExpired, "198.51.100.9", 4}
                            : Next % 2 == 0 ? TWatchAnswer{prNone, "", 0}
                                            : kThreeHops[1]);
  };
  Run.Watcher().SetOnLocation([&](TThread*, const TIPAddr& Address, const TLocationItem& Location) {
    State.SetLocation(Address, Location);
    Located.push_back(Address.ToString());
  });
  ASSERT_TRUE(Run.RunToEnd());
  EXPECT_EQ(Run.FatalError, "");

  EXPECT_EQ(State.Rounds(), 7u);
  EXPECT_EQ(State.Length(), 3);
  EXPECT_TRUE(State.TargetReached());
  ASSERT_GE(State.Hops().size(), 3u);
  EXPECT_EQ(State.Hops()[0].Received(), 7u);
  EXPECT_EQ(State.Hops()[1].Sent(), 7u);
  EXPECT_EQ(State.Hops()[1].Received(), 4u);
  EXPECT_DOUBLE_EQ(State.Hops()[2].AverageUs(), 7000);
  EXPECT_EQ(State.RouteChangeCount(), 2u);  // to 198.51.100.9 and back
  for (const auto& Verdict : State.Verdicts())
    EXPECT_EQ(Verdict.Verdict, TVerdict::Ok) << Verdict.Reason;

  // Each responder is looked up once, in the order the rounds found them.
  std::vector<std::string> AllAsked;
  for (const auto& List : Places.Asked())
    AllAsked.insert(AllAsked.end(), List.begin(), List.end());
  EXPECT_EQ(AllAsked, (std::vector<std::string>{"192.0.2.1", "198.51.100.1", kTarget, "198.51.100.9"}));
  std::sort(Located.begin(), Located.end());
  EXPECT_EQ(Located, (std::vector<std::string>{"192.0.2.1", "198.51.100.1", "198.51.100.9", kTarget}));
  TLocationItem* Place = nullptr;
  ASSERT_TRUE(State.Locations().TryGetValue(TIPAddr::Create("198.51.100.9"), Place));
  EXPECT_EQ(Place->CityName(), "City of 198.51.100.9");
  EXPECT_DOUBLE_EQ(Place->Lat(), 48.5);
}

// Each TTL goes out on every flow each round; every flow's answer counts in the hop's
// figures, and a hop whose flows all agree shows no route change.
TEST(WatchThread, EveryFlowCountsInTheHopsFigures) {
  TRouteState State(TIPAddr::Create(kTarget), 100ms);
  TWatchRun Run;
  Run.Watcher().SetFlows(3);
  Run.Watcher().SetRounds(4);
  Run.AfterRound = [&](TScriptedWatchThread&, const TRound& Round) { State.AddRound(Round); };
  ASSERT_TRUE(Run.RunToEnd());
  EXPECT_EQ(Run.FatalError, "");
  ASSERT_EQ(Run.Rounds.size(), 4u);
  for (const TRound& Round : Run.Rounds) {
    ASSERT_EQ(Round.Probes.size(), 3u);
    for (const TRoundProbe& Probe : Round.Probes)
      EXPECT_EQ(Probe.OtherFlows.size(), 2u);
  }
  for (int Ttl = 1; Ttl <= 3; ++Ttl)
    EXPECT_EQ(Run.Script.Sent(Ttl), 12);
  EXPECT_EQ(State.Hops()[1].Sent(), 12u);
  EXPECT_EQ(State.Hops()[1].Received(), 12u);
  EXPECT_EQ(State.RouteChangeCount(), 0u);
  EXPECT_TRUE(State.TargetReached());
}

TEST(WatchThread, AFailedLookupIsReportedAndTheWatchGoesOn) {
  TPlaces Places;
  Places.Status = 500;
  std::vector<std::string> Errors;
  int Locations = 0;
  TWatchRun Run;
  Run.Watcher().SetEndpoints({Places.Server.BaseUrl(), ""});
  Run.Watcher().SetRounds(3);
  Run.Watcher().SetOnLocation([&](TThread*, const TIPAddr&, const TLocationItem&) { ++Locations; });
  Run.Watcher().SetOnLookupError([&](TThread*, const std::string& Message) { Errors.push_back(Message); });
  ASSERT_TRUE(Run.RunToEnd());
  EXPECT_EQ(Run.FatalError, "");
  EXPECT_EQ(Run.Rounds.size(), 3u);
  EXPECT_EQ(Locations, 0);
  ASSERT_EQ(Errors.size(), 1u) << "a failed request waits before it is tried again";
  EXPECT_NE(Errors[0].find("500"), std::string::npos) << Errors[0];
}

TEST(WatchThread, NoPlacesAskedWithoutAHandler) {
  TPlaces Places;
  TWatchRun Run;
  Run.Watcher().SetEndpoints({Places.Server.BaseUrl(), ""});
  Run.Watcher().SetRounds(2);
  ASSERT_TRUE(Run.RunToEnd());
  EXPECT_EQ(Run.Rounds.size(), 2u);
  EXPECT_TRUE(Places.Server.Received().empty());
}

}  // namespace
}  // namespace orbitrace
