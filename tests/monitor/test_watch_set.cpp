// The set of watched targets across reloads: a target that stays keeps its figures,
// one whose probes change starts again, one that goes is dropped, and its alerts follow
// the file. No thread is started: the rounds are fed as a watch's thread would.

#include "Monitor.WatchSet.h"

#include <gtest/gtest.h>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;

TWatchSpec Spec(const std::string& Target, TProbeKind Kind = pkICMP, int32_t Flows = 1) {
  TWatchSpec One;
  One.Target = Target;
  One.Probe.Kind = Kind;
  One.Flows = Flows;
  return One;
}

TRound OneHop(uint64_t Number) {
  TRound Round{Number, TWallClock::now(), {}};
  TRoundProbe Probe;
  Probe.Ttl = 1;
  Probe.Result = prSuccess;
  Probe.Source = TIPAddr::Create("203.0.113.10");
  Probe.RttUs = 1000;
  Round.Probes.push_back(Probe);
  return Round;
}

class WatchSetTest : public ::testing::Test {
protected:
  std::vector<std::string> Log;
  int Started = 0;
  TWatchSet Set{[this](const std::string& Line) { Log.push_back(Line); },
                [](const std::string& Text, std::string& Error) -> std::optional<TIPAddr> {
                  if (Text == "unknown.example") {
                    Error = "no address";
                    return std::nullopt;
                  }
                  return TIPAddr::Create(Text);
                },
                [this](TOwnerThread&, const TWatchSpec&, const TIPAddr&, TOnRound, TNotifyEvent) -> TThread* {
                  ++Started;
                  return nullptr;
                }};
};

TEST_F(WatchSetTest, ReloadKeepsTheFiguresOfTargetsThatStay) {
  const TWatchSpec Kept = Spec("203.0.113.10");
  const TWatchSpec Gone = Spec("198.51.100.2");
  const TWatchSpec Changed = Spec("192.0.2.2", pkUDP, 1);
  Set.Apply({Kept, Gone, Changed});
  EXPECT_EQ(Started, 3);
  for (uint64_t N = 1; N <= 3; ++N) {
    Set.AddRound(Kept.Key(), OneHop(N));
    Set.AddRound(Gone.Key(), OneHop(N));
    Set.AddRound(Changed.Key(), OneHop(N));
  }
  // The same target with new alerts and another flows count for the UDP one.
  TWatchSpec KeptWithAlert = Kept;
  KeptWithAlert.Alerts.push_back(*ParseAlertRule("route-change").Rule);
  const TWatchSpec ChangedNow = Spec("192.0.2.2", pkUDP, 2);
  Set.Apply({KeptWithAlert, ChangedNow});
  EXPECT_EQ(Started, 4);  // only the changed one started again
  EXPECT_EQ(Set.Rounds(Kept.Key()), 3u);
  EXPECT_EQ(Set.Rounds(ChangedNow.Key()), 0u);
  EXPECT_EQ(Set.Rounds(Gone.Key()), std::nullopt);
  EXPECT_EQ(Set.Keys(), (std::vector<std::string>{ChangedNow.Key(), Kept.Key()}));

  const std::string Text = Set.Metrics();
  EXPECT_NE(Text.find("orbitrace_watch_rounds_total{target=\"203.0.113.10\"} 3\n"), std::string::npos)
      << Text;
  // Each round's probe at the target's TTL was answered by the target.
  EXPECT_NE(Text.find("orbitrace_target_sent_total{target=\"203.0.113.10\"} 3\n"), std::string::npos);
  EXPECT_NE(Text.find("orbitrace_target_received_total{target=\"203.0.113.10\"} 3\n"), std::string::npos);
  EXPECT_NE(Text.find("orbitrace_alert_firing{target=\"203.0.113.10\",rule=\"route-change\"} 0\n"),
            std::string::npos);
  EXPECT_EQ(Text.find("target=\"198.51.100.2\""), std::string::npos) << "a target gone keeps series";
  // A round still coming from a watch that was stopped is not counted anywhere.
  Set.AddRound(Gone.Key(), OneHop(4));
  EXPECT_EQ(Set.Rounds(Gone.Key()), std::nullopt);
}

TEST_F(WatchSetTest, ATargetWithoutAnAddressIsLoggedAndHasNoSeries) {
  Set.Apply({Spec("unknown.example"), Spec("203.0.113.10")});
  EXPECT_EQ(Started, 1);
  EXPECT_NE(std::find(Log.begin(), Log.end(), "unknown.example: not watched: no address"), Log.end());
  EXPECT_EQ(Set.Metrics().find("unknown.example"), std::string::npos);
}

}  // namespace
}  // namespace orbitrace
