// The watched targets' metrics text: a route state made of known rounds gives exact
// lines, label values are escaped, each family is introduced once, and a hop that left
// the route goes after an hour.

#include "Monitor.Metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;

const TIPAddr kRouter = TIPAddr::Create("192.0.2.2");
const TIPAddr kTarget = TIPAddr::Create("203.0.113.10");

// RttUs is in microseconds, so 1000 is 1 ms.
TRoundProbe Answer(int32_t Ttl, TPingResult Result, const TIPAddr& From, uint32_t RttUs) {
  TRoundProbe Probe;
  Probe.Ttl = Ttl;
  Probe.Result = Result;
  Probe.Source = From;
  Probe.RttUs = RttUs;
  return Probe;
}

// Only the TTL is set. The test relies on TRoundProbe's default fields meaning a probe with no
// answer.
TRoundProbe Lost(int32_t Ttl) {
  TRoundProbe Probe;
  Probe.Ttl = Ttl;
  return Probe;
}

// Two rounds of a three-hop route: the router at TTL 1 answers in 1 ms then 3 ms, TTL 2
// is lost once, the target at TTL 3 answers in 2 ms both times.
TRouteState ThreeHops() {
  TRouteState State(kTarget, 1s);
  // The rounds are numbered 1 and 2 and stamped 1000 s and 1001 s after the clock's epoch.
  TRound First{1, TWallClock::time_point(1000s), {}};
  First.Probes = {Answer(1, prExpired, kRouter, 1000), Lost(2), Answer(3, prSuccess, kTarget, 2000)};
  TRound Second{2, TWallClock::time_point(1001s), {}};
  Second.Probes = {Answer(1, prExpired, kRouter, 3000),
                   Answer(2, prExpired, TIPAddr::Create("198.51.100.2"), 1500),
                   Answer(3, prSuccess, kTarget, 2000)};
  State.AddRound(First);
  State.AddRound(Second);
  return State;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);)
    Out.push_back(Line);
  return Out;
}

bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

TEST(WatchMetrics, GivesAHopsFiguresExactly) {
  const TRouteState State = ThreeHops();
  // Figures holds a pointer to State, so State must outlive the rendering. The target counts 7
  // sent and 5 received.
  TTargetFigures Figures{"203.0.113.10", &State, {{"loss>5%/5m", true}, {"route-change", false}}, 7, 5, {}};
  const auto Out = Lines(RenderWatchMetrics({Figures}, TWallClock::now()));
  const std::string Hop1 = "{target=\"203.0.113.10\",ttl=\"1\",responder=\"192.0.2.2\"}";
  const std::string Hop2 = "{target=\"203.0.113.10\",ttl=\"2\",responder=\"198.51.100.2\"}";
  // Expected figures: TTL 1 answered both times, so loss is 0, last 3 ms, average (1+3)/2 = 2 ms,
  // best 1 ms and worst 3 ms. TTL 2 was lost in round 1, giving 1 received of 2 and loss 0.5. Its
  // responder appears only from round 2. The route counts 3 hops with no change.
  for (const std::string& Line : std::vector<std::string>{
           "orbitrace_watch_rounds_total{target=\"203.0.113.10\"} 2",
           "orbitrace_route_hops{target=\"203.0.113.10\"} 3",
           "orbitrace_route_changes_total{target=\"203.0.113.10\"} 0",
           "orbitrace_target_sent_total{target=\"203.0.113.10\"} 7",
           "orbitrace_target_received_total{target=\"203.0.113.10\"} 5",
           "orbitrace_alert_firing{target=\"203.0.113.10\",rule=\"loss>5%/5m\"} 1",
           "orbitrace_alert_firing{target=\"203.0.113.10\",rule=\"route-change\"} 0",
           "orbitrace_hop_sent_total" + Hop1 + " 2",
           "orbitrace_hop_received_total" + Hop1 + " 2",
           "orbitrace_hop_loss_ratio" + Hop1 + " 0",
           "orbitrace_hop_rtt_last_seconds" + Hop1 + " 0.003",
           "orbitrace_hop_rtt_avg_seconds" + Hop1 + " 0.002",
           "orbitrace_hop_rtt_best_seconds" + Hop1 + " 0.001",
           "orbitrace_hop_rtt_worst_seconds" + Hop1 + " 0.003",
           "orbitrace_hop_jitter_seconds" + Hop1 + " 0.000125",  // 2 ms / 16
           "orbitrace_hop_sent_total" + Hop2 + " 2",
           "orbitrace_hop_received_total" + Hop2 + " 1",
           "orbitrace_hop_loss_ratio" + Hop2 + " 0.5",
           "orbitrace_hop_responder_received_total{target=\"203.0.113.10\",ttl=\"2\",responder=\"198.51.100."
           "2\"} 1",
       })
    EXPECT_TRUE(Has(Out, Line)) << Line;
  // The verdict: one series per verdict, 1 only for the hop's.
  int Ones = 0;
  // Every verdict series of hop 1 must hold 0 or 1, and exactly one of them must hold 1.
  for (const std::string& Line : Out)
    if (Line.rfind("orbitrace_hop_verdict{target=\"203.0.113.10\",ttl=\"1\"", 0) == 0) {
      EXPECT_TRUE(Line.ends_with(" 0") || Line.ends_with(" 1")) << Line;
      Ones += Line.ends_with(" 1");
    }
  EXPECT_EQ(Ones, 1);
  // Hop1 minus its closing brace, plus a verdict label, names the series that holds 1: verdict
  // "ok".
  EXPECT_TRUE(Has(Out, "orbitrace_hop_verdict" + Hop1.substr(0, Hop1.size() - 1) + ",verdict=\"ok\"} 1"));
}

TEST(WatchMetrics, IntroducesEachFamilyOnceBeforeItsSamples) {
  const TRouteState A = ThreeHops();
  const TRouteState B = ThreeHops();
  // Two targets share every family. The headers must still appear once, with both targets' samples
  // grouped under them.
  const auto Out = Lines(RenderWatchMetrics({{"a", &A, {}, {}}, {"b", &B, {}, {}}}, TWallClock::now()));
  std::map<std::string, int> Helps, Types;
  std::string Current;  // the family whose TYPE came last
  for (const std::string& Line : Out) {
    std::istringstream In(Line);
    std::string Hash, Word, Name;
    if (Line.starts_with("# ")) {
      In >> Hash >> Word >> Name;
      (Word == "HELP" ? Helps : Types)[Name]++;
      if (Word == "TYPE")
        Current = Name;
      continue;
    }
    // A sample's family is the text before '{', and it must equal the name of the last TYPE line.
    // Samples of one family therefore come in one run after that family's header.
    const std::string Family = Line.substr(0, Line.find('{'));
    EXPECT_EQ(Family, Current) << "a sample outside its family's block: " << Line;
  }
  // The output has 16 families, each with one HELP line and one TYPE line, even though two targets
  // are rendered.
  EXPECT_EQ(Helps.size(), 16u);
  for (const auto& [Name, Count] : Helps) {
    EXPECT_EQ(Count, 1) << Name;
    EXPECT_EQ(Types[Name], 1) << Name;
  }
}

TEST(WatchMetrics, EscapesLabelValues) {
  const struct {
    const char* Raw;
    const char* Escaped;
  } Cases[] = {{"plain.example", "plain.example"},
               {"say \"hi\"", "say \\\"hi\\\""},
               {"back\\slash", "back\\\\slash"},
               {"two\nlines", "two\\nlines"}};
  for (const auto& C : Cases)
    EXPECT_EQ(EscapeLabelValue(C.Raw), C.Escaped) << C.Raw;
  const TRouteState State = ThreeHops();
  const std::string Text =
      RenderWatchMetrics({{"a\"b\nc", &State, {{"loss>5%/5m", false}}, {}}}, TWallClock::now());
  EXPECT_NE(Text.find("orbitrace_route_hops{target=\"a\\\"b\\nc\"} 3\n"), std::string::npos) << Text;
  for (const std::string& Line : Lines(Text))
    EXPECT_FALSE(Line.starts_with("c\"")) << "a raw line feed split a sample";
}

TEST(WatchMetrics, DropsAHopAnHourAfterItLeftTheRoute) {
  TRouteState State = ThreeHops();
  // The route shortens to two hops: TTL 3 is no longer part of it.
  TRound Shorter{3, TWallClock::time_point(1002s), {}};
  // In round 3 the target answers at TTL 2, so the route shortens to two hops and TTL 3 falls out
  // of it.
  Shorter.Probes = {Answer(1, prExpired, kRouter, 1000), Answer(2, prSuccess, kTarget, 2000)};
  State.AddRound(Shorter);
  ASSERT_EQ(State.Length(), 2);
  const TWallClock::time_point Now = TWallClock::now();
  // The prefix stops before the responder label, so it matches TTL 3's series whatever responder
  // they carry.
  const std::string Ttl3 = "orbitrace_hop_sent_total{target=\"t\",ttl=\"3\"";
  const struct {
    std::chrono::minutes Ago;
    bool Shown;
  } Cases[] = {{0min, true}, {59min, true}, {60min, false}, {120min, false}};
  for (const auto& C : Cases) {
    // Only the third time point changes between cases. It is set Ago before the Now passed to
    // RenderWatchMetrics.
    const TTargetFigures Figures{"t", &State, {}, 0, 0, {Now, Now, Now - C.Ago}};
    const std::string Text = RenderWatchMetrics({Figures}, Now);
    EXPECT_EQ(Text.find(Ttl3) != std::string::npos, C.Shown) << C.Ago.count() << " minutes";
    // A hop beyond the route has no verdict.
    EXPECT_EQ(Text.find("orbitrace_hop_verdict{target=\"t\",ttl=\"3\""), std::string::npos);
    // TTL 2, still part of the route, is shown in every case.
    EXPECT_NE(Text.find("orbitrace_hop_sent_total{target=\"t\",ttl=\"2\""), std::string::npos);
  }
}

}  // namespace
}  // namespace orbitrace
