// The watch's alerts: rules as written (good ones read right, bad ones refused with the
// reason), when a rule fires and resolves over rounds on a clock the test drives (once
// each, after a whole window, never flapping), what a round gives the rules, the line
// and JSON of an alert, and the bounded run of --alert-exec's command.

#include "Core.Watch.State.h"
#include "Trace.AlertExec.h"
#include "Trace.Alerts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// 2026-12-13T13:00:00Z.
const TWallClock::time_point kStart{std::chrono::seconds(1797166800)};
const TIPAddr kTarget = TIPAddr::Create("203.0.113.10");

TEST(AlertRules, GoodRulesAreReadAsWritten) {
  struct TCase {
    const char* Text;
    TAlertKind Kind;
    double Threshold;
    int32_t Percentile;
    std::chrono::seconds Window;
  } Cases[] = {
      {"loss>5%/5m", TAlertKind::Loss, 5, 0, 300s},
      {"loss>0.5%/30s", TAlertKind::Loss, 0.5, 0, 30s},
      {"loss>12.25%/1m", TAlertKind::Loss, 12.25, 0, 60s},
      {"loss>007.010%/2m", TAlertKind::Loss, 7.01, 0, 120s},
      {"loss>0%/1h", TAlertKind::Loss, 0, 0, 3600s},
      {"loss>99.9%/24h", TAlertKind::Loss, 99.9, 0, 86400s},
      {"p95>150ms/5m", TAlertKind::Percentile, 150, 95, 300s},
      {"p50>2.5ms/90s", TAlertKind::Percentile, 2.5, 50, 90s},
      {"p1>1ms/1s", TAlertKind::Percentile, 1, 1, 1s},
      {"forward-loss", TAlertKind::ForwardLoss, 0, 0, kDefaultAlertWindow},
      {"forward-loss/2m", TAlertKind::ForwardLoss, 0, 0, 120s},
      {"route-change", TAlertKind::RouteChange, 0, 0, kDefaultAlertWindow},
      {"route-change/10m", TAlertKind::RouteChange, 0, 0, 600s},
      {"unreachable", TAlertKind::Unreachable, 0, 0, kDefaultAlertWindow},
      {"unreachable/45s", TAlertKind::Unreachable, 0, 0, 45s},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    const TAlertRuleParse Parsed = ParseAlertRule(C.Text);
    ASSERT_TRUE(Parsed.Rule) << Parsed.Error;
    EXPECT_EQ(Parsed.Rule->Kind, C.Kind);
    EXPECT_DOUBLE_EQ(Parsed.Rule->Threshold, C.Threshold);
    EXPECT_EQ(Parsed.Rule->Percentile, C.Percentile);
    EXPECT_EQ(Parsed.Rule->Window, C.Window);
    EXPECT_EQ(Parsed.Rule->Text, C.Text);
  }
  for (const std::string& Default : DefaultAlertRules())
    EXPECT_TRUE(ParseAlertRule(Default).Rule) << Default;
}

TEST(AlertRules, BadRulesAreRefusedWithTheirReason) {
  struct TCase {
    const char* Text;
    const char* Reason;  // a part of the message
  } Cases[] = {
      {"", "empty"},
      {"latency>5ms/5m", "unknown; rules are loss>N%/WINDOW"},
      {"loss", "unknown"},
      {"loss>5%", "loss needs a window of time"},
      {"loss>5/5m", "loss> needs a percentage"},
      {"loss>100%/5m", "loss> needs a percentage from 0 to below 100"},
      {"loss>-1%/5m", "loss> needs a percentage"},
      {"loss>%/5m", "loss> needs a percentage"},
      {"loss>1e3%/5m", "loss> needs a percentage"},
      {"loss>5%/5", "the window '5' needs a whole number"},
      {"loss>5%/0s", "the window '0s'"},
      {"loss>5%/25h", "the window '25h'"},
      {"loss>5%/5d", "the window '5d'"},
      {"loss>5%/", "the window ''"},
      {"loss>5%/-5m", "the window '-5m'"},
      {"p95>150ms", "a percentile needs a window of time"},
      {"p95>150/5m", "p95> needs milliseconds"},
      {"p95>0ms/5m", "p95> needs milliseconds above 0"},
      {"p0>5ms/5m", "the percentile p0 needs a number from 1 to 99"},
      {"p100>5ms/5m", "the percentile p100"},
      {"p>5ms/5m", "unknown"},
      {"unreachable/1x", "the window '1x'"},
      {"route-change/", "the window ''"},
      {"Unreachable", "unknown"},
  };
  for (const TCase& C : Cases) {
    const TAlertRuleParse Parsed = ParseAlertRule(C.Text);
    EXPECT_FALSE(Parsed.Rule) << C.Text;
    EXPECT_NE(Parsed.Error.find(C.Reason), std::string::npos) << "'" << C.Text << "' gave: " << Parsed.Error;
    EXPECT_NE(Parsed.Error.find(std::string("'") + C.Text + "'"), std::string::npos) << Parsed.Error;
  }
}

TAlertRule Rule(const std::string& Text) {
  return *ParseAlertRule(Text).Rule;
}

struct TTold {
  int64_t Second;  // from the start
  TAlertState State;
  double Value;
};

// Feeds one round a second, the Nth made by Round(N); what the rules told, and when.
std::vector<TTold> Feed(TTargetAlerts& Alerts, int Seconds, const std::function<TAlertSample(int)>& Round) {
  std::vector<TTold> Told;
  for (int N = 0; N < Seconds; ++N) {
    TAlertSample Sample = Round(N);
    Sample.At = kStart + std::chrono::seconds(N);
    for (const TAlertEvent& Event : Alerts.AddRound(Sample))
      Told.push_back({N, Event.State, Event.Value});
  }
  return Told;
}

TAlertSample Answered(uint32_t RttUs = 10000) {
  TAlertSample Sample;
  Sample.Sent = 1;
  Sample.Received = 1;
  Sample.RttUs = {RttUs};
  return Sample;
}

TAlertSample Lost() {
  TAlertSample Sample;
  Sample.Sent = 1;
  return Sample;
}

// loss>20%/10s: loss from second 20 to 39 (every other round lost), clean after.
TEST(AlertEvaluation, LossFiresOnceOverItsWindowAndResolvesOnceAfterAClearWindow) {
  TTargetAlerts Alerts("203.0.113.10", {Rule("loss>20%/10s")});
  const auto Told =
      Feed(Alerts, 90, [](int N) { return N >= 20 && N < 40 && N % 2 == 0 ? Lost() : Answered(); });
  ASSERT_EQ(Told.size(), 2u);
  // Rounds 20, 22 and 24 lost of 11..20, 13..22, 15..24: 30 % at second 24.
  EXPECT_EQ(Told[0].Second, 24);
  EXPECT_EQ(Told[0].State, TAlertState::Firing);
  EXPECT_DOUBLE_EQ(Told[0].Value, 30);
  // Rounds 35..44 hold two losses (20 %, not above): clear from second 44, and at every
  // round after it, for a whole window.
  EXPECT_EQ(Told[1].State, TAlertState::Resolved);
  EXPECT_EQ(Told[1].Second, 44 + 10);
  EXPECT_TRUE(Alerts.Fired());
}

// A loss that comes and goes within the window never fires a rule whose figure it does
// not lift; a figure that dips below the threshold while firing does not resolve it.
TEST(AlertEvaluation, NoFlappingOnLossThatComesAndGoes) {
  struct TCase {
    const char* Name;
    std::function<TAlertSample(int)> Round;
    size_t Told;
  } Cases[] = {
      // One round in ten lost: 10 %, never above 20 %.
      {"one in ten", [](int N) { return N % 10 == 5 ? Lost() : Answered(); }, 0},
      // Two rounds lost in a row, once: 20 %, not above.
      {"a short burst", [](int N) { return N == 30 || N == 31 ? Lost() : Answered(); }, 0},
      // Bursts of three every twelve rounds: the figure swings between 30 % and 10 to
      // 20 % for four rounds at a time, around the threshold; one firing, held throughout.
      {"bursts", [](int N) { return N >= 12 && N % 12 < 3 ? Lost() : Answered(); }, 1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTargetAlerts Alerts("203.0.113.10", {Rule("loss>20%/10s")});
    const auto Told = Feed(Alerts, 120, C.Round);
    EXPECT_EQ(Told.size(), C.Told);
    EXPECT_EQ(Alerts.Fired(), C.Told > 0);
  }
}

// A watch younger than the window has no figure: even total loss waits for it.
TEST(AlertEvaluation, TheFigureWaitsForAWholeWindow) {
  TTargetAlerts Alerts("203.0.113.10", {Rule("loss>5%/30s")});
  const auto Told = Feed(Alerts, 40, [](int) { return Lost(); });
  ASSERT_EQ(Told.size(), 1u);
  EXPECT_EQ(Told[0].Second, 30);
  EXPECT_DOUBLE_EQ(Told[0].Value, 100);
}

TEST(AlertEvaluation, UnreachableMustHoldForTheWindowBothWays) {
  TTargetAlerts Alerts("203.0.113.10", {Rule("unreachable/5s")});
  const auto Told = Feed(Alerts, 60, [](int N) {
    if (N >= 5 && N < 9)
      return Lost();  // four seconds: shorter than the window
    if (N >= 20 && N < 30)
      return Lost();
    if (N >= 30 && N < 40)
      return N % 3 == 0 ? Lost() : Answered();  // answers come back, not steadily
    return Answered();
  });
  ASSERT_EQ(Told.size(), 2u);
  EXPECT_EQ(Told[0].Second, 25);
  EXPECT_EQ(Told[0].State, TAlertState::Firing);
  EXPECT_DOUBLE_EQ(Told[0].Value, 5);
  // Round 39 is the last lost one; 40 to 45 answered.
  EXPECT_EQ(Told[1].Second, 45);
  EXPECT_EQ(Told[1].State, TAlertState::Resolved);
}

TEST(AlertEvaluation, RouteChangeFiresAtTheChangeAndResolvesOnceTheRouteHeld) {
  TTargetAlerts Alerts("203.0.113.10", {Rule("route-change/10s")});
  const auto Told = Feed(Alerts, 60, [](int N) {
    TAlertSample Sample = Answered();
    Sample.RouteChanged = N == 10 || N == 15;
    return Sample;
  });
  ASSERT_EQ(Told.size(), 2u);
  EXPECT_EQ(Told[0].Second, 10);
  EXPECT_EQ(Told[0].State, TAlertState::Firing);
  EXPECT_DOUBLE_EQ(Told[0].Value, 1);
  EXPECT_EQ(Told[1].Second, 26);  // clear from 16, for ten seconds
  EXPECT_EQ(Told[1].State, TAlertState::Resolved);
}

TEST(AlertEvaluation, PercentileAndForwardLoss) {
  TTargetAlerts Alerts("203.0.113.10", {Rule("p95>100ms/10s"), Rule("forward-loss/3s")});
  std::vector<TTold> Told;
  for (int N = 0; N < 40; ++N) {
    // One slow answer in ten rounds is their p95.
    TAlertSample Sample = Answered(N % 10 == 0 ? 300000 : 20000);
    Sample.ForwardLossTtl = N >= 30 && N < 35 ? 3 : 0;
    Sample.At = kStart + std::chrono::seconds(N);
    for (const TAlertEvent& Event : Alerts.AddRound(Sample))
      Told.push_back({N, Event.State, Event.Value});
  }
  ASSERT_EQ(Told.size(), 3u);
  EXPECT_EQ(Told[0].Second, 10);  // 1..10 holds one slow answer of ten: the p95 is it
  EXPECT_EQ(Told[0].State, TAlertState::Firing);
  EXPECT_DOUBLE_EQ(Told[0].Value, 300);
  EXPECT_EQ(Told[1].Second, 33);  // forward-loss from 30, for three seconds
  EXPECT_DOUBLE_EQ(Told[1].Value, 3);
  EXPECT_EQ(Told[2].Second, 38);  // clear from 35
  EXPECT_EQ(Told[2].State, TAlertState::Resolved);
}

TEST(AlertEvaluation, TheSeriesKeepsTheLongestWindowOnly) {
  TTargetAlerts Alerts("203.0.113.10", {Rule("loss>5%/10s"), Rule("unreachable/30s")});
  Feed(Alerts, 600, [](int) { return Answered(); });
  EXPECT_LE(Alerts.Kept(), 32u);
  EXPECT_GE(Alerts.Kept(), 30u);
}

TEST(AlertText, TheLineAndTheJsonOfAnAlert) {
  TAlertEvent Event{"203.0.113.10", "loss>5%/5m", TAlertState::Firing,
                    kStart + 250ms, 12,           "loss 12.0% over 5m"};
  EXPECT_EQ(AlertLine(Event), "alert: firing 203.0.113.10 loss>5%/5m: loss 12.0% over 5m");
  const json Doc = json::parse(AlertJson(Event));
  EXPECT_EQ(Doc["target"], "203.0.113.10");
  EXPECT_EQ(Doc["rule"], "loss>5%/5m");
  EXPECT_EQ(Doc["state"], "firing");
  EXPECT_EQ(Doc["time"], "2026-12-13T13:00:00.250Z");
  EXPECT_EQ(Doc["value"], 12.0);
  EXPECT_EQ(AlertJson(Event).find('\n'), std::string::npos) << "one line";
  Event.State = TAlertState::Resolved;
  Event.Target = "host\x1b[2J.example";
  EXPECT_EQ(AlertLine(Event).rfind("alert: resolved host\\x1b[2J.example loss>5%/5m", 0), 0u)
      << AlertLine(Event);
  EXPECT_EQ(json::parse(AlertJson(Event))["state"], "resolved");
}

// A round's figures at the target: every flow sent there, the target's answers and their
// times; a route change; the first hop judged forward-loss.
TEST(AlertSample, ARoundsFiguresAtTheTarget) {
  TRouteState State(kTarget, 1000ms);
  TRound Round{1, kStart, {}};
  Round.Probes.push_back({1, prExpired, 1000, TIPAddr::Create("192.0.2.1")});
  TRoundProbe AtTarget{2, prSuccess, 4000, kTarget};
  AtTarget.OtherFlows = {{prNone, 0, {}}, {prSuccess, 6000, kTarget}};
  Round.Probes.push_back(AtTarget);
  State.AddRound(Round);
  TAlertSample Sample = AlertSampleOf(State, Round, 0, kStart + 1s);
  EXPECT_EQ(Sample.At, kStart + 1s);
  EXPECT_EQ(Sample.Sent, 3u);
  EXPECT_EQ(Sample.Received, 2u);
  EXPECT_EQ(Sample.RttUs, (std::vector<uint32_t>{4000, 6000}));
  EXPECT_FALSE(Sample.RouteChanged);

  // Next round: a new router at TTL 1 and no answer from the target.
  TRound Second{2, kStart + 1s, {}};
  Second.Probes.push_back({1, prExpired, 1000, TIPAddr::Create("192.0.2.9")});
  Second.Probes.push_back({2, prNone, 0, {}});
  const uint64_t Before = State.RouteChangeCount();
  State.AddRound(Second);
  Sample = AlertSampleOf(State, Second, Before, kStart + 2s);
  EXPECT_TRUE(Sample.RouteChanged);
  EXPECT_EQ(Sample.Sent, 1u);
  EXPECT_EQ(Sample.Received, 0u);
  EXPECT_TRUE(Sample.RttUs.empty());
}

class AlertCommand : public ::testing::Test {
protected:
  std::filesystem::path Dir =
      std::filesystem::temp_directory_path() / ("orbitrace-alerts-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(Dir); }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Read(const std::string& Name) {
    std::ifstream In(Dir / Name);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }
};

TEST_F(AlertCommand, TheCommandReadsTheAlertAndItsFailureIsSaid) {
  const std::string Out = (Dir / "in").string();
  EXPECT_EQ(RunAlertCommand("cat > '" + Out + "'", "{\"state\":\"firing\"}\n"), "");
  EXPECT_EQ(Read("in"), "{\"state\":\"firing\"}\n");
  EXPECT_EQ(RunAlertCommand("exit 3", "{}"), "exited with status 3");
  // A command that reads nothing is no failure of the writer.
  EXPECT_EQ(RunAlertCommand("true", std::string(1 << 20, 'x')), "");
}

TEST_F(AlertCommand, AHangingCommandIsKilledWithWhatItStarted) {
  const std::string Mark = (Dir / "late").string();
  const auto Start = std::chrono::steady_clock::now();
  const std::string Problem = RunAlertCommand("(sleep 1; touch '" + Mark + "') & sleep 30", "{}", 300ms);
  const auto Took = std::chrono::steady_clock::now() - Start;
  EXPECT_EQ(Problem, "killed after 300 ms without exiting");
  EXPECT_LT(Took, 2s);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(Mark)) << "the command's own child outlived it";
}

TEST_F(AlertCommand, TheRunnerRunsEachInTurnAndTellsFailures) {
  std::vector<std::string> Problems;
  std::mutex Lock;
  {
    TAlertExec Exec("cat >> '" + (Dir / "all").string() + "'; grep -q fail '" + (Dir / "all").string() +
                        "' && exit 1; exit 0",
                    [&](const std::string& Problem) {
                      std::lock_guard Guard(Lock);
                      Problems.push_back(Problem);
                    });
    Exec.Post("one\n");
    Exec.Post("two\n");
    Exec.Post("fail\n");
    Exec.Finish();
  }
  EXPECT_EQ(Read("all"), "one\ntwo\nfail\n");
  ASSERT_EQ(Problems.size(), 1u);
  EXPECT_EQ(Problems[0], "--alert-exec: the command exited with status 1");
}

}  // namespace
}  // namespace orbitrace
