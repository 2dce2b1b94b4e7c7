// What the watch tells on the netns testbed, against what the routers were made to do:
// loss injected on the way is found and placed, a clean route stays ok, the target gets
// one probe per flow a round, a silent target keeps the cadence, and an unreachable
// report ends the route with its name.
#include "LoopbackServer.h"
#include "Testbed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <chrono>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace orbitrace {
namespace {

using nlohmann::json;
using TSteady = std::chrono::steady_clock;

// Answers every geolocation request with no place, so the run's status is the watch's.
struct TNoPlaces {
  test::TLoopbackServer Server{[](const httplib::Request&, httplib::Response& Response) {
    Response.set_content("[]", "application/json");
  }};
  std::string Environment() const {
    return "ORBITRACE_GEO_URL=" + Server.BaseUrl() + " ORBITRACE_MAP_URL=" + Server.BaseUrl() + " ";
  }
};

struct TRun {
  int Status = -1;
  std::string Output;
  json Doc;
  std::chrono::milliseconds Took{0};
};

// orbitrace-trace in the host namespace, its report as JSON.
TRun WatchJson(const std::string& Arguments, int TimeLimitSeconds = 120) {
  TNoPlaces Places;
  TRun Run;
  const auto Start = TSteady::now();
  Run.Status = RunInHost(Places.Environment() + "timeout " + std::to_string(TimeLimitSeconds) +
                             " " ORBITRACE_TRACE_PROGRAM " -n --json " + Arguments + " 2>/dev/null",
                         &Run.Output);
  Run.Took = std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now() - Start);
  Run.Doc = json::parse(Run.Output, nullptr, false);
  return Run;
}

// Runs Command in a node of the testbed (ortb-<Node>); what it printed.
std::string RunInNode(const std::string& Node, const std::string& Command) {
  std::string Output;
  const std::string Full = "ip netns exec ortb-" + Node + " " + Command + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Full.c_str(), "r"), pclose);
  if (!Pipe)
    return Output;
  char Buffer[4096];
  for (size_t Read; (Read = fread(Buffer, 1, sizeof Buffer, Pipe.get())) > 0;)
    Output.append(Buffer, Read);
  return Output;
}

// Counts, on the target, the probes of each kind that reach it from the host.
class TTargetCounters {
public:
  TTargetCounters() {
    const std::string Rules = "/tmp/orbitrace-count-" + std::to_string(getpid()) + ".nft";
    std::ofstream(Rules) << "table inet ortb_count {\n"
                            "  counter probes_echo {}\n  counter probes_udp {}\n  counter probes_syn {}\n"
                            "  chain input {\n"
                            "    type filter hook input priority -10; policy accept;\n"
                            "    ip saddr 192.0.2.1 icmp type echo-request counter name probes_echo\n"
                            "    ip saddr 192.0.2.1 meta l4proto udp counter name probes_udp\n"
                            "    ip saddr 192.0.2.1 tcp flags & (syn | ack) == syn counter name probes_syn\n"
                            "  }\n}\n";
    FLoaded = RunInNode("target", "nft -f " + Rules);
    std::remove(Rules.c_str());
  }
  // What loading the counters said: empty when they are in place.
  const std::string& LoadOutput() const { return FLoaded; }
  ~TTargetCounters() { RunInNode("target", "nft delete table inet ortb_count"); }
  // Packets counted so far; -1 when the counter cannot be read.
  long Packets(const std::string& Name) const {
    const json Listed =
        json::parse(RunInNode("target", "nft -j list counter inet ortb_count " + Name), nullptr, false);
    if (Listed.is_discarded())
      return -1;
    for (const json& Item : Listed.value("nftables", json::array()))
      if (Item.contains("counter"))
        return Item["counter"].value("packets", -1L);
    return -1;
  }

private:
  std::string FLoaded;
};

const json* TargetHop(const json& Doc) {
  if (!Doc.contains("hops") || Doc["hops"].empty())
    return nullptr;
  return &Doc["hops"].back();
}

struct TLossCase {
  const char* Scenario;
  int Rounds;
  const char* TargetVerdict;
};

void PrintTo(const TLossCase& Case, std::ostream* Out) {
  *Out << Case.Scenario << " over " << Case.Rounds << " rounds";
}

class WatchTellsLoss : public TestbedTest, public ::testing::WithParamInterface<TLossCase> {
protected:
  WatchTellsLoss() : TestbedTest(GetParam().Scenario) {}
};

// r2 drops what it forwards toward the target (10% or 3%): hops 1 and 2 stay ok, the
// target's loss is flagged, and its reason places the start past hop 2. Without loss
// every hop is ok. The round counts leave the verdicts far from chance: at 10% over 150
// rounds, or 3% over 600, fewer than five losses (what the test needs) is under 0.1%.
TEST_P(WatchTellsLoss, TheTargetsVerdictMatchesTheInjectedLoss) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  const TLossCase& Case = GetParam();
  const TRun Run = WatchJson("--rounds " + std::to_string(Case.Rounds) + " --interval 0.1 203.0.113.10");
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  ASSERT_FALSE(Run.Doc.is_discarded()) << Run.Output;
  ASSERT_EQ(Run.Doc["hops"].size(), 4u) << "no row after the target: " << Run.Output;
  for (size_t Ttl = 1; Ttl <= 2; ++Ttl)
    EXPECT_EQ(Run.Doc["hops"][Ttl - 1]["verdict"], "ok") << Run.Doc["hops"][Ttl - 1].dump();
  const json& Target = *TargetHop(Run.Doc);
  EXPECT_EQ(Target["address"], "203.0.113.10");
  EXPECT_EQ(Target["verdict"], Case.TargetVerdict) << Target.dump();
  const std::string Reason = Target["verdict_reason"];
  if (std::string(Case.TargetVerdict) == "forward-loss") {
    EXPECT_NE(Reason.find("hop 3"), std::string::npos) << Reason;
    EXPECT_EQ(Reason.find("at the destination itself"), std::string::npos) << Reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Injected, WatchTellsLoss,
                         ::testing::Values(TLossCase{"forward-loss", 150, "forward-loss"},
                                           TLossCase{"forward-loss-small", 600, "forward-loss"},
                                           TLossCase{"all-answer", 150, "ok"}),
                         [](const auto& Info) {
                           std::string Name = Info.param.Scenario;
                           std::replace(Name.begin(), Name.end(), '-', '_');
                           return Name;
                         });

class WatchOnAClearRoute : public TestbedTest {
protected:
  WatchOnAClearRoute() : TestbedTest("all-answer") {}
};

// The target gets one probe per flow a round once the route's end is known, and a few
// more while the first round finds it: never a burst of every TTL.
TEST_F(WatchOnAClearRoute, TheTargetGetsOneProbePerFlowARound) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  struct TCase {
    const char* Arguments;
    const char* Counter;
    long Least;
    long Most;
  } Cases[] = {
      {"--rounds 10 --interval 0.1", "probes_echo", 10, 13},
      {"-P udp --flows 8 --rounds 20 --interval 0.1", "probes_udp", 160, 192},
      {"-P tcp -p 443 --rounds 10 --interval 0.1", "probes_syn", 10, 13},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Arguments);
    const TTargetCounters Counters;
    ASSERT_EQ(Counters.LoadOutput(), "");
    const TRun Run = WatchJson(std::string(Case.Arguments) + " 203.0.113.10");
    ASSERT_EQ(Run.Status, 0) << Run.Output;
    ASSERT_FALSE(Run.Doc.is_discarded()) << Run.Output;
    EXPECT_EQ(Run.Doc["hops"].size(), 4u) << Run.Output;
    for (const json& Hop : Run.Doc["hops"])
      EXPECT_EQ(Hop["verdict"], "ok") << Hop.dump();
    const long Reached = Counters.Packets(Case.Counter);
    EXPECT_GE(Reached, Case.Least);
    EXPECT_LE(Reached, Case.Most);
  }
}

class WatchSilentTarget : public TestbedTest {
protected:
  WatchSilentTarget() : TestbedTest("silent-target") {}
};

// Rounds toward a target that never answers keep a 0.2 s cadence, end well, and stop
// five silent TTLs past r3, which the report holds as one silent run.
TEST_F(WatchSilentTarget, KeepsItsCadenceAndShowsOneSilentRun) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  const TRun Run = WatchJson("--rounds 20 --interval 0.2 203.0.113.10", 60);
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  ASSERT_FALSE(Run.Doc.is_discarded()) << Run.Output;
  EXPECT_EQ(Run.Doc["rounds"], 20);
  // 20 starts 0.2 s apart, the last round's time-out, and start-up; a slipping cadence
  // (rounds waiting for sockets) would take several seconds more.
  EXPECT_LT(Run.Took, std::chrono::milliseconds(20 * 200 + 1000 + 2500)) << Run.Took.count() << " ms";
  ASSERT_EQ(Run.Doc["hops"].size(), 3u) << Run.Output;
  EXPECT_EQ(Run.Doc["hops"][2]["address"], "198.51.100.6");
  EXPECT_EQ(Run.Doc["silent_hops"], 5) << Run.Output;
}

class WatchRejected : public TestbedTest {
protected:
  WatchRejected() : TestbedTest("reject") {}
};

// r2 rejects what is forwarded to the target: the route ends at r2, which says so.
TEST_F(WatchRejected, TheUnreachableEndsTheRouteWithItsName) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  const TRun Run = WatchJson("--rounds 10 --interval 0.1 203.0.113.10");
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  ASSERT_FALSE(Run.Doc.is_discarded()) << Run.Output;
  ASSERT_EQ(Run.Doc["hops"].size(), 3u) << Run.Output;
  const json& Last = Run.Doc["hops"][2];
  EXPECT_EQ(Last["address"], "198.51.100.2");
  EXPECT_EQ(Last["unreachable"], "host") << Last.dump();
  EXPECT_EQ(Last["verdict"], "unreachable") << Last.dump();
  EXPECT_NE(Last["verdict_reason"].get<std::string>().find("ost unreachable reported by 198.51.100.2"),
            std::string::npos)
      << Last["verdict_reason"];
}

class WatchLimitedTarget : public TestbedTest {
protected:
  WatchLimitedTarget() : TestbedTest("target-icmp-limit") {}
};

// A target that holds its port-unreachables to the kernel's default rate (one a second
// after a burst): UDP on eight flows every 0.3 s gets an answer every third or fourth
// round, at a steady pace. That is the target's limit, not loss on the way, and no row
// appears after the target. Sixty rounds leave room for a busy machine: the pace needs
// at least nine answered rounds.
TEST_F(WatchLimitedTarget, ATargetsRateLimitIsNoForwardLossAndAddsNoRow) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  const TRun Run = WatchJson("-P udp --flows 8 --rounds 60 --interval 0.3 203.0.113.10");
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  ASSERT_FALSE(Run.Doc.is_discarded()) << Run.Output;
  ASSERT_EQ(Run.Doc["hops"].size(), 4u) << Run.Output;
  const json& Target = Run.Doc["hops"][3];
  EXPECT_EQ(Target["address"], "203.0.113.10");
  EXPECT_GT(Target["loss"], 20) << "the target's limit did not hold: " << Target.dump();
  EXPECT_EQ(Target["verdict"], "rate-limited") << Target.dump();
  for (size_t Ttl = 1; Ttl <= 3; ++Ttl)
    EXPECT_EQ(Run.Doc["hops"][Ttl - 1]["verdict"], "ok") << Run.Doc["hops"][Ttl - 1].dump();
}

}  // namespace
}  // namespace orbitrace
