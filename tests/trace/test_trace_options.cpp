// orbitrace-trace's command line: what it accepts, what it refuses and why; and the live
// table's frames.

#include "Trace.LiveTable.h"
#include "Trace.Options.h"
#include "Trace.ProbeChoice.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;

std::string Parse(const std::string& Line, TTraceOptions& Options) {
  std::vector<std::string> Words = {"orbitrace-trace"};
  std::istringstream In(Line);
  for (std::string Word; In >> Word;)
    Words.push_back(Word);
  std::vector<const char*> Argv;
  for (const std::string& Word : Words)
    Argv.push_back(Word.c_str());
  return ParseTraceArguments(static_cast<int>(Argv.size()), Argv.data(), Options);
}

TEST(TraceOptions, MistakesAreRefusedWithTheirReason) {
  struct TCase {
    const char* Arguments;
    const char* Reason;  // a part of the message
  } Cases[] = {
      {"", "no target"},
      {"--bogus 192.0.2.1", "unknown option"},
      {"192.0.2.1 192.0.2.2", "one target only"},
      {"--json 192.0.2.1 192.0.2.2", "several targets need --rounds N or --watch"},
      {"--watch 192.0.2.1 192.0.2.2 192.0.2.3 192.0.2.4 192.0.2.5 192.0.2.6 192.0.2.7 192.0.2.8 192.0.2.9 "
       "192.0.2.10 192.0.2.11 192.0.2.12 192.0.2.13 192.0.2.14 192.0.2.15 192.0.2.16 192.0.2.17",
       "at most 16 targets at once, not 17"},
      {"--watch 192.0.2.1 -- 192.0.2.2", "one target after --"},
      {"--watch --alert loss>5 192.0.2.1", "alert rule 'loss>5': loss> needs a percentage"},
      {"--watch --alert 192.0.2.1", "alert rule '192.0.2.1': unknown"},
      {"--alert route-change 192.0.2.1", "--alert watches a route: it needs --rounds N or --watch"},
      {"--alert-default 192.0.2.1", "--alert watches a route"},
      {"--rounds 3 --alert-exec 'logger' 192.0.2.1", "--alert-exec needs --alert RULE or --alert-default"},
      {"--rounds 3 --alert-default --alert-exec= 192.0.2.1", "--alert-exec needs a command"},
      {"--rounds 0 192.0.2.1", "--rounds needs a whole number from 1"},
      {"--rounds -3 192.0.2.1", "--rounds needs"},
      {"--rounds 2.5 192.0.2.1", "--rounds needs"},
      {"--rounds 99999999999 192.0.2.1", "--rounds needs"},
      {"--rounds", "--rounds needs"},
      {"--watch --interval 0.05 192.0.2.1", "--interval needs seconds from 0.1"},
      {"--watch --interval 0 192.0.2.1", "--interval needs"},
      {"--watch --interval 1e3 192.0.2.1", "--interval needs"},
      {"--watch --interval .5 192.0.2.1", "--interval needs"},
      {"--watch --interval 0.1234 192.0.2.1", "--interval needs"},
      {"--watch --interval 3601 192.0.2.1", "--interval needs"},
      {"--watch --interval=abc 192.0.2.1", "not 'abc'"},
      {"--interval 2 192.0.2.1", "--interval needs --rounds N or --watch"},
      {"--csv 192.0.2.1", "--csv needs --rounds N or --watch"},
      {"--rounds 5 --json --csv 192.0.2.1", "choose one"},
      {"--watch --map m.png 192.0.2.1", "--map and --size"},
      {"--rounds 3 --size 100x100 192.0.2.1", "--map and --size"},
      {"--watch --parallel 192.0.2.1", "--parallel belongs to a single trace"},
      {"-P sctp 192.0.2.1", "-P needs icmp, udp or tcp, not 'sctp'"},
      {"-P 192.0.2.1", "-P needs"},
      {"-p 80 192.0.2.1", "-p PORT needs -P udp or -P tcp"},
      {"-P icmp -p 80 192.0.2.1", "-p PORT needs"},
      {"-P tcp -p 0 192.0.2.1", "-p needs a port from 1 to 65535"},
      {"-P tcp -p 65536 192.0.2.1", "-p needs a port"},
      {"-P udp -p http 192.0.2.1", "not 'http'"},
      {"--classic 192.0.2.1", "--classic needs -P udp"},
      {"-P tcp --classic 192.0.2.1", "--classic needs -P udp"},
      {"-P udp --classic --flows 4 192.0.2.1", "--flows needs UDP's steady flows"},
      {"--flows 0 192.0.2.1", "--flows needs N from 1 to 32"},
      {"--flows 33 192.0.2.1", "--flows needs"},
      {"--watch -P udp --classic --flows=2 192.0.2.1", "--flows needs"},
      {"--flows 2 192.0.2.1", "--flows needs -P udp or -P tcp"},
      {"-P icmp --flows 2 192.0.2.1", "ICMP echo has none"},
      {"--watch --max-unknown 0 192.0.2.1", "--max-unknown needs N from 1 to 29"},
      {"--rounds 3 --max-unknown 30 192.0.2.1", "--max-unknown needs N from 1 to 29"},
      {"--watch --max-unknown=-1 192.0.2.1", "not '-1'"},
      {"--watch --max-unknown five 192.0.2.1", "not 'five'"},
      {"--watch --max-unknown 100 192.0.2.1", "--max-unknown needs"},
      {"--watch 192.0.2.1 --max-unknown", "--max-unknown needs"},
      {"--max-unknown 3 192.0.2.1", "--max-unknown belongs to the watch"},
  };
  for (const TCase& C : Cases) {
    TTraceOptions Options;
    const std::string Reason = Parse(C.Arguments, Options);
    EXPECT_NE(Reason.find(C.Reason), std::string::npos) << "'" << C.Arguments << "' gave: " << Reason;
  }
}

TEST(TraceOptions, TheWatchsOptionsAndTheTraceAsBefore) {
  TTraceOptions Options;
  ASSERT_EQ(Parse("-6 -n --csv --rounds=12 --interval 0.25 host.example", Options), "");
  EXPECT_TRUE(Options.IPv6 && Options.Numeric && Options.Csv && !Options.Watch);
  EXPECT_EQ(Options.Rounds, 12u);
  EXPECT_EQ(Options.Interval, 250ms);
  EXPECT_TRUE(Options.Watching());
  EXPECT_EQ(Options.Target, "host.example");

  TTraceOptions Watch;
  ASSERT_EQ(Parse("--watch --json --interval=0.1 -- 192.0.2.1", Watch), "");
  EXPECT_TRUE(Watch.Watch && Watch.Json);
  EXPECT_EQ(Watch.Rounds, 0u);
  EXPECT_EQ(Watch.Interval, 100ms);
  EXPECT_EQ(Watch.MaxUnknown, std::nullopt);  // the watch's own default

  struct TMaxUnknown {
    const char* Arguments;
    int32_t Expected;
  } MaxUnknownCases[] = {{"--watch --max-unknown 1 192.0.2.1", 1},
                         {"--rounds 2 --max-unknown=29 192.0.2.1", 29},
                         {"--max-unknown 08 --watch 192.0.2.1", 8}};
  for (const TMaxUnknown& C : MaxUnknownCases) {
    TTraceOptions Options;
    ASSERT_EQ(Parse(C.Arguments, Options), "") << C.Arguments;
    EXPECT_EQ(Options.MaxUnknown, C.Expected) << C.Arguments;
  }

  TTraceOptions Several;
  ASSERT_EQ(Parse("--rounds 3 192.0.2.1 host.example 192.0.2.1", Several), "");
  EXPECT_EQ(Several.Target, "192.0.2.1");
  EXPECT_EQ(Several.Targets, (std::vector<std::string>{"192.0.2.1", "host.example", "192.0.2.1"}));
  TTraceOptions Alerts;
  ASSERT_EQ(
      Parse("--rounds 3 --alert=route-change --alert-default --alert p95>150ms/5m --alert-exec cat 192.0.2.1",
            Alerts),
      "");
  std::vector<std::string> Rules;
  for (const TAlertRule& Rule : Alerts.Alerts)
    Rules.push_back(Rule.Text);
  EXPECT_EQ(Rules,
            (std::vector<std::string>{"route-change", "p95>150ms/5m", "loss>5%/5m", "unreachable/1m"}));
  EXPECT_EQ(Alerts.AlertExec, "cat");
  TTraceOptions NoAlerts;
  ASSERT_EQ(Parse("--rounds 3 192.0.2.1", NoAlerts), "");
  EXPECT_TRUE(NoAlerts.Alerts.empty());

  TTraceOptions Sixteen;
  std::string SixteenTargets = "--watch";
  for (int I = 1; I <= 16; ++I)
    SixteenTargets += " 192.0.2." + std::to_string(I);
  ASSERT_EQ(Parse(SixteenTargets, Sixteen), "");
  EXPECT_EQ(Sixteen.Targets.size(), 16u);

  TTraceOptions Trace;
  ASSERT_EQ(Parse("--json --map m.png --size 800x600 --parallel=4 192.0.2.1", Trace), "");
  EXPECT_FALSE(Trace.Watching());
  EXPECT_EQ(Trace.Parallel, 4);
  EXPECT_EQ(Trace.MapFile, "m.png");
  EXPECT_FALSE(Trace.ProbeChosen);
  EXPECT_EQ(Trace.Probe, TProbeSpec{});
  EXPECT_EQ(Trace.Flows, 1);
}

TEST(TraceOptions, ProbesCombineWithTheFastTraceAndTheWatch) {
  TTraceOptions Trace;
  ASSERT_EQ(Parse("-P TCP -p 8443 --flows 16 --parallel 192.0.2.1", Trace), "");
  EXPECT_TRUE(Trace.ProbeChosen);
  EXPECT_EQ(Trace.Probe, (TProbeSpec{pkTCP, 8443, false}));
  EXPECT_EQ(Trace.Flows, 16);
  EXPECT_EQ(Trace.Parallel, 16);

  TTraceOptions Watch;
  ASSERT_EQ(Parse("--rounds 3 -P=udp --classic 2001:db8::1", Watch), "");
  EXPECT_EQ(Watch.Probe, (TProbeSpec{pkUDP, 0, true}));
  EXPECT_EQ(Watch.Probe.DestinationPort(), kDefaultUdpPort);

  TTraceOptions Icmp;
  ASSERT_EQ(Parse("-P icmp 192.0.2.1", Icmp), "");
  EXPECT_TRUE(Icmp.ProbeChosen);
  EXPECT_EQ(Icmp.Probe.DestinationPort(), 0);
}

// ICMP is left for UDP only where it may not be sent and nobody asked for it.
TEST(TraceOptions, ProbeChoiceFallsBackToUdpOnlyWhenIcmpIsNotAllowedAndNotChosen) {
  struct TCase {
    TProbeSpec Wanted;
    bool Chosen;
    bool IcmpAllowed;
    TProbeSpec Expected;
    bool Note;
  } Cases[] = {
      {{}, false, true, {}, false},
      {{}, false, false, {pkUDP, 0, false}, true},
      {{}, true, false, {}, false},  // asked for ICMP: its own error says why not
      {{pkTCP, 80, false}, true, false, {pkTCP, 80, false}, false},
  };
  for (const TCase& C : Cases) {
    TAddrType Asked = atIPv4;
    const TProbeChoice Choice = ChooseProbe(C.Wanted, C.Chosen, atIPv6, [&](TAddrType Family) {
      Asked = Family;
      return C.IcmpAllowed;
    });
    EXPECT_EQ(Choice.Spec, C.Expected);
    EXPECT_EQ(!Choice.Note.empty(), C.Note) << Choice.Note;
    if (C.Note) {
      EXPECT_EQ(Asked, atIPv6);
      EXPECT_NE(Choice.Note.find("UDP to port 33434"), std::string::npos) << Choice.Note;
    }
  }
}

TEST(TraceOptions, Seconds) {
  struct TCase {
    const char* Text;
    std::optional<std::chrono::milliseconds> Expected;
  } Cases[] = {{"1", 1000ms}, {"0.1", 100ms}, {"0.25", 250ms}, {"2.5", 2500ms}, {"10.001", 10001ms},
               {"", {}},      {".", {}},      {"1.", {}},      {"-1", {}},      {"1,5", {}},
               {"0x10", {}},  {"1.0001", {}}, {" 1", {}}};
  for (const TCase& C : Cases)
    EXPECT_EQ(ParseSeconds(C.Text), C.Expected) << "'" << C.Text << "'";
}

// A frame overwrites the previous one from the top left: no full clear (which
// flickers), each line clears the rest of its row, the frame what lies below it; and it
// never fills the last row or column, which would scroll the terminal.
TEST(LiveTable, FramesDrawOverThemselvesWithinTheTerminal) {
  std::ostringstream Out;
  TLiveTable Live(Out, -1);  // no terminal: the default 24 x 80
  std::vector<std::string> Lines;
  for (int I = 0; I < 30; ++I)
    Lines.push_back("row " + std::to_string(I) + " " + std::string(100, 'x'));
  Live.Draw(Lines);
  EXPECT_EQ(Live.Width(), 79u);  // what the table is built for is what a frame keeps
  const std::string Frame = Out.str();
  ASSERT_EQ(Frame.rfind("\x1b[H", 0), 0u);
  EXPECT_EQ(Frame.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(Frame.substr(Frame.size() - 3), "\x1b[J");
  std::vector<std::string> Rows;
  std::istringstream In(Frame.substr(3, Frame.size() - 6));
  for (std::string Row; std::getline(In, Row);)
    Rows.push_back(Row);
  ASSERT_EQ(Rows.size(), 23u);
  for (const std::string& Row : Rows) {
    ASSERT_GE(Row.size(), 3u);
    EXPECT_EQ(Row.substr(Row.size() - 3), "\x1b[K");
    EXPECT_EQ(Row.size() - 3, 79u);
  }
  EXPECT_EQ(Rows.back().rfind("row 22 ", 0), 0u);
}

TEST(LiveTable, CutsByCharactersNotBytes) {
  EXPECT_EQ(CutToColumns("abcdef", 4), "abcd");
  EXPECT_EQ(CutToColumns("abc", 4), "abc");
  EXPECT_EQ(CutToColumns("k\xc3\xb6ln.example", 3), "k\xc3\xb6l");
  EXPECT_EQ(CutToColumns("\xe6\x9d\xb1\xe4\xba\xac", 1), "\xe6\x9d\xb1");
}

}  // namespace
}  // namespace orbitrace
