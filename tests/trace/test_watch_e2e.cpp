// orbitrace-trace --rounds and --watch end to end on the netns testbed: the report of a
// clean route, the JSON contract, the CSV header, interrupts, the live table in a
// terminal (tmux) and its fit to the terminal's width, the silent run at a route's end,
// the marks of unreachables, and the verdicts with loss injected by nft.
#include "LoopbackServer.h"
#include "Testbed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace {
namespace {

using nlohmann::json;

// Places only the first router; every request is answered.
struct TGeoService {
  test::TLoopbackServer Server{[](const httplib::Request& Request, httplib::Response& Response) {
    json Reply = json::array();
    for (const auto& Item : json::parse(Request.body, nullptr, false).value("items", json::array()))
      if (Item == "192.0.2.2")
        Reply.push_back({{"item", Item},
                         {"info",
                          {{"location", {{"latitude", 50.8}, {"longitude", 6.1}}},
                           {"city", {{"names", {{"en", "Aachen"}}}}},
                           {"country", {{"iso_code", "DE"}, {"names", {{"en", "Germany"}}}}}}}});
    Response.set_content(Reply.dump(), "application/json");
  }};
  std::string Environment() const {
    return "ORBITRACE_GEO_URL=" + Server.BaseUrl() + " ORBITRACE_MAP_URL=" + Server.BaseUrl() + " ";
  }
};

struct TRun {
  int Status;
  std::string Output;  // standard output only
};

TRun Watch(const TGeoService& Services, const std::string& Arguments,
           const std::string& Prefix = "timeout 60") {
  TRun Run;
  Run.Status = RunInHost(
      Services.Environment() + Prefix + " " ORBITRACE_TRACE_PROGRAM " " + Arguments + " 2>/dev/null",
      &Run.Output);
  return Run;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);)
    Result.push_back(Line);
  return Result;
}

bool EndsWith(const std::string& Text, const std::string& End) {
  return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

// Characters, as the terminal shows them.
size_t Chars(const std::string& Text) {
  return static_cast<size_t>(std::count_if(
      Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

size_t Count(const std::string& Text, const std::string& Part) {
  size_t Found = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
    ++Found;
  return Found;
}

// The report's JSON contract: every member, and its type.
void ExpectContract(const json& Doc) {
  EXPECT_EQ(Doc["version"], 1);
  ASSERT_TRUE(Doc["started"].is_string());
  EXPECT_TRUE(std::regex_match(Doc["started"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)")))
      << Doc["started"];
  EXPECT_TRUE(Doc["rounds"].is_number_unsigned());
  EXPECT_TRUE(Doc["interval"].is_number());
  EXPECT_TRUE(Doc["target"].is_string());
  EXPECT_TRUE(Doc["route_changes"].is_array());
  EXPECT_TRUE(Doc["route_change_count"].is_number_unsigned());
  EXPECT_TRUE(Doc["error"].is_null());
  ASSERT_TRUE(Doc["hops"].is_array());
  for (const json& Hop : Doc["hops"]) {
    SCOPED_TRACE(Hop.dump());
    EXPECT_TRUE(Hop["ttl"].is_number_integer());
    EXPECT_TRUE(Hop["address"].is_string() || Hop["address"].is_null());
    ASSERT_TRUE(Hop["responders"].is_array());
    for (const json& Responder : Hop["responders"]) {
      EXPECT_TRUE(Responder["address"].is_string());
      EXPECT_TRUE(Responder["received"].is_number_unsigned());
    }
    for (const char* Count : {"sent", "received"})
      EXPECT_TRUE(Hop[Count].is_number_unsigned()) << Count;
    EXPECT_TRUE(Hop["loss"].is_number());
    for (const char* Time : {"last", "avg", "best", "worst", "stddev", "jitter", "jitter_mean", "p50", "p95"})
      EXPECT_TRUE(Hop["received"] > 0 ? Hop[Time].is_number() : Hop[Time].is_null()) << Time;
    EXPECT_TRUE(Hop["verdict"].is_string());
    EXPECT_TRUE(Hop["verdict_reason"].is_string());
    EXPECT_TRUE(Hop["location"].is_object() || Hop["location"].is_null());
  }
}

class WatchAllAnswer : public TestbedTest {
protected:
  WatchAllAnswer() : TestbedTest("all-answer") {}
};

// A clean route: every hop sent its five probes and lost none, and every verdict is ok.
TEST_F(WatchAllAnswer, RoundsReportOfACleanRoute) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TGeoService Services;
  struct TCase {
    const char* Target;
    const std::array<const char*, 4>& Hops;
  } Cases[] = {{"203.0.113.10", kTestbedHopV4}, {"2001:db8:113::10", kTestbedHopV6}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Target);
    const TRun Run = Watch(Services, std::string("--json --rounds 5 --interval 0.2 ") + C.Target);
    ASSERT_EQ(Run.Status, 0) << Run.Output;
    const json Doc = json::parse(Run.Output, nullptr, false);
    ASSERT_FALSE(Doc.is_discarded()) << Run.Output;
    ExpectContract(Doc);
    EXPECT_EQ(Doc["rounds"], 5);
    EXPECT_EQ(Doc["interval"], 0.2);
    EXPECT_EQ(Doc["target"], C.Target);
    EXPECT_EQ(Doc["route_changes"], json::array());
    ASSERT_EQ(Doc["hops"].size(), 4u) << Run.Output;
    for (size_t I = 0; I < 4; ++I) {
      const json& Hop = Doc["hops"][I];
      EXPECT_EQ(Hop["address"], C.Hops[I]);
      EXPECT_EQ(Hop["sent"], 5);
      EXPECT_EQ(Hop["received"], 5);
      EXPECT_EQ(Hop["loss"], 0);
      EXPECT_EQ(Hop["verdict"], "ok") << Hop["verdict_reason"];
      EXPECT_LE(Hop["best"], Hop["avg"]);
      EXPECT_LE(Hop["avg"], Hop["worst"]);
      EXPECT_LT(Hop["worst"], 1000);
    }
    // Names from the testbed's hosts file; places from the service.
    EXPECT_EQ(Doc["hops"][0]["name"], "r1.testbed.example");
    EXPECT_TRUE(Doc["hops"][3]["name"].is_null());
    if (C.Hops[0] == std::string("192.0.2.2")) {
      EXPECT_EQ(Doc["hops"][0]["location"]["city"], "Aachen");
    }
  }
}

TEST_F(WatchAllAnswer, CsvAndTheTable) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TGeoService Services;
  const TRun Csv = Watch(Services, "-n --csv --rounds 2 --interval 0.1 203.0.113.10");
  ASSERT_EQ(Csv.Status, 0) << Csv.Output;
  const std::vector<std::string> Rows = Lines(Csv.Output);
  ASSERT_EQ(Rows.size(), 5u) << Csv.Output;
  EXPECT_EQ(
      Rows[0],
      "ttl,address,name,responders,sent,received,loss,last,avg,best,worst,stddev,jitter,jitter_mean,p50,"
      "p95,verdict,verdict_reason,lat,long,city,country,country_code,continent,continent_code,as_number,"
      "as_organization,plausible,implausible_reason,unreachable,silent_hops,source,accuracy_km\r");
  EXPECT_EQ(Rows[4].rfind("4,203.0.113.10,,203.0.113.10=2,2,2,0.0,", 0), 0u) << Rows[4];

  const TRun Table = Watch(Services, "--rounds 3 --interval 0.1 203.0.113.10");
  ASSERT_EQ(Table.Status, 0) << Table.Output;
  const std::vector<std::string> Text = Lines(Table.Output);
  ASSERT_GE(Text.size(), 7u) << Table.Output;
  EXPECT_NE(Text[0].find("Rounds: 3  Interval: 0.1 s"), std::string::npos) << Table.Output;
  EXPECT_TRUE(std::regex_search(Text[1], std::regex("^Hop +Host +Loss% +Snt +Last +Avg +Best +Wrst +StDev +"
                                                    "Jitter +Verdict$")))
      << Text[1];
  EXPECT_TRUE(
      std::regex_search(Text[2], std::regex(R"(^  1  192\.0\.2\.2  r1\.testbed\.example +0\.0 +3 .* ok$)")))
      << Text[2];
  EXPECT_EQ(Text[3], "       Aachen, Germany");
  EXPECT_TRUE(std::regex_search(Table.Output, std::regex(R"(\n  4  203\.0\.113\.10 +0\.0 +3 .* ok\n)")))
      << Table.Output;
  EXPECT_NE(Table.Output.find("\nhop 4: ok: No loss in 3 probes.\n"), std::string::npos) << Table.Output;
}

// A target no probe can be sent to ends the watch with that error, said in the report
// and on standard error (exit status 1), not a report of silent hops.
TEST_F(WatchAllAnswer, UnsendableTargetEndsTheWatchWithItsError) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TGeoService Services;
  const TRun Run = Watch(Services, "-n --json --rounds 3 --interval 0.1 192.0.2.3");
  EXPECT_EQ(Run.Status, 1) << Run.Output;
  const json Doc = json::parse(Run.Output, nullptr, false);
  ASSERT_FALSE(Doc.is_discarded()) << Run.Output;
  ASSERT_TRUE(Doc["error"].is_string()) << Run.Output;
  EXPECT_NE(Doc["error"].get<std::string>().find("to 192.0.2.3: Permission denied"), std::string::npos);
  EXPECT_EQ(Doc["rounds"], 0);
  EXPECT_EQ(Doc["hops"], json::array());
}

// Not on a terminal, --watch prints a line per round until interrupted, then the report;
// SIGINT and SIGTERM alike end it with status 0. With --json the lines go to standard
// error, and standard output holds the document alone.
TEST_F(WatchAllAnswer, InterruptedWatchPrintsItsReport) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TGeoService Services;
  const std::regex RoundLine(R"((\d+)( \d+:\d+\.\d:(\*|\d+\.\d{3}))+)");
  for (const char* Signal : {"INT", "TERM"}) {
    SCOPED_TRACE(Signal);
    const std::string Stop = std::string("timeout --preserve-status -s ") + Signal + " 1.5";
    const TRun Text = Watch(Services, "-n --watch --interval 0.2 203.0.113.10", Stop);
    EXPECT_EQ(Text.Status, 0) << Text.Output;
    const std::vector<std::string> Printed = Lines(Text.Output);
    size_t Rounds = 0;
    while (Rounds < Printed.size() && std::regex_match(Printed[Rounds], RoundLine)) {
      EXPECT_EQ(Printed[Rounds].substr(0, Printed[Rounds].find(' ')), std::to_string(Rounds + 1));
      ++Rounds;
    }
    EXPECT_GE(Rounds, 3u) << Text.Output;
    ASSERT_LT(Rounds, Printed.size()) << Text.Output;
    EXPECT_NE(Printed[Rounds].find("Rounds: " + std::to_string(Rounds)), std::string::npos) << Text.Output;
    EXPECT_EQ(Count(Text.Output, "\n  4  203.0.113.10 "), 1u) << Text.Output;

    const TRun Json = Watch(Services, "-n --json --watch --interval 0.2 203.0.113.10", Stop);
    EXPECT_EQ(Json.Status, 0) << Json.Output;
    const json Doc = json::parse(Json.Output, nullptr, false);
    ASSERT_FALSE(Doc.is_discarded()) << Json.Output;
    EXPECT_GE(Doc["rounds"], 3);
    EXPECT_EQ(Doc["hops"].size(), 4u);
  }
}

// A route that changes during the watch: once two rounds are in (their lines on standard
// error), r2 answers from another address of its own (the source of its route back to
// the host), and the report keeps the change with both responders at TTL 2.
TEST_F(WatchAllAnswer, ARouteChangeDuringTheWatchIsReported) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TGeoService Services;
  const std::string Script =
      "out=$(mktemp) err=$(mktemp); " + Services.Environment() +
      "timeout 60 " ORBITRACE_TRACE_PROGRAM
      " -n --json --watch --rounds 10 --interval 0.3 203.0.113.10 >\"$out\" 2>\"$err\" & pid=$!; "
      "for i in $(seq 200); do [ \"$(wc -l <\"$err\")\" -ge 2 ] && break; sleep 0.05; done; "
      "ip netns exec ortb-r2 ip addr add 198.51.100.9/32 dev lo && "
      "ip netns exec ortb-r2 ip route replace 192.0.2.0/30 via 198.51.100.1 dev eth0 src 198.51.100.9; "
      "wait $pid; status=$?; cat \"$out\"; rm -f \"$out\" \"$err\"; exit $status";
  std::string Output;
  ASSERT_EQ(RunInHost(Script, &Output), 0) << Output;
  const json Doc = json::parse(Output, nullptr, false);
  ASSERT_FALSE(Doc.is_discarded()) << Output;
  ASSERT_EQ(Doc["route_changes"].size(), 1u) << Doc["route_changes"];
  const json& Change = Doc["route_changes"][0];
  EXPECT_EQ(Change["ttl"], 2);
  EXPECT_EQ(Change["from"], "198.51.100.2");
  EXPECT_EQ(Change["to"], "198.51.100.9");
  EXPECT_EQ(Doc["route_change_count"], 1);
  const json& Responders = Doc["hops"][1]["responders"];
  ASSERT_EQ(Responders.size(), 2u) << Responders;
  EXPECT_EQ(Responders[0]["received"].get<int>() + Responders[1]["received"].get<int>(), 10);
  EXPECT_GE(Responders[0]["received"], 2);
}

// tmux with a private server socket, run in the host namespace.
class TTmux {
public:
  TTmux() : FSocket("/tmp/orbitrace-watch-tmux-" + std::to_string(::getpid())) {}
  ~TTmux() { RunInHost(Command("kill-server"), nullptr); }
  std::string Command(const std::string& Arguments) const {
    // -u: UTF-8 whatever the locale, for the ellipsis of a cut name.
    return "TERM=xterm tmux -u -f /dev/null -S " + FSocket + " " + Arguments;
  }
  std::string Run(const std::string& Arguments) const {
    std::string Output;
    RunInHost(Command(Arguments), &Output);
    return Output;
  }
  std::string Capture() const { return Run("capture-pane -p -t watch"); }
  // Polls the pane (every 100 ms, at most Seconds) until it holds Part.
  bool WaitFor(const std::string& Part, int Seconds) const {
    for (int I = 0; I < Seconds * 10; ++I) {
      if (Capture().find(Part) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

private:
  std::string FSocket;
};

// On a terminal the table is redrawn in place: after rounds one header, one row per hop,
// nothing scrolled into the pane's history; Ctrl+C leaves the final report.
TEST_F(WatchAllAnswer, LiveTableInATerminal) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  if (RunInHost("command -v tmux") != 0)
    GTEST_SKIP() << "tmux is not installed (scripts/apt-packages-tests.txt)";
  TGeoService Services;
  TTmux Tmux;
  const std::string Program = Services.Environment() + ORBITRACE_TRACE_PROGRAM +
                              " -n --watch --interval 0.3 203.0.113.10; echo EXIT=$?; sleep 60";
  ASSERT_EQ(RunInHost(Tmux.Command("new-session -d -s watch -x 120 -y 30 \"" + Program + "\"")), 0);
  ASSERT_TRUE(Tmux.WaitFor("Rounds: 3 ", 15)) << Tmux.Capture();
  ASSERT_TRUE(Tmux.WaitFor("Rounds: 5 ", 15)) << Tmux.Capture();
  const std::string Live = Tmux.Capture();
  EXPECT_EQ(Live.rfind("Target: 203.0.113.10", 0), 0u) << Live;
  EXPECT_EQ(Count(Live, "Hop  Host"), 1u) << Live;
  for (const char* Row :
       {"\n  1  192.0.2.2 ", "\n  2  198.51.100.2 ", "\n  3  198.51.100.6 ", "\n  4  203.0.113.10 "})
    EXPECT_EQ(Count(Live, Row), 1u) << Row << "\n" << Live;
  EXPECT_EQ(Tmux.Run("display -p -t watch '#{history_size}'"), "0\n") << "the table scrolled:\n" << Live;

  ASSERT_EQ(RunInHost(Tmux.Command("send-keys -t watch C-c")), 0);
  ASSERT_TRUE(Tmux.WaitFor("EXIT=", 15)) << Tmux.Capture();
  const std::string Final = Tmux.Capture();
  EXPECT_NE(Final.find("EXIT=0"), std::string::npos) << Final;
  EXPECT_EQ(Final.rfind("Target: 203.0.113.10", 0), 0u) << Final;
  EXPECT_EQ(Count(Final, "Hop  Host"), 1u) << Final;
  EXPECT_EQ(Count(Final, "\n  4  203.0.113.10 "), 1u) << Final;
  EXPECT_NE(Final.find("\nHops: 4\n"), std::string::npos) << Final;
  EXPECT_NE(Final.find("\nhop 4: ok: No loss in "), std::string::npos) << Final;
}

// The live table fits the terminal: at 100 columns every figure, the hosts cut with an
// ellipsis; at 60 the host narrows to 16 and the spread's columns go, the verdict stays.
// With --json the table is live as well, and the document follows it.
TEST_F(WatchAllAnswer, LiveTableFitsTheTerminalsWidth) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  if (RunInHost("command -v tmux") != 0)
    GTEST_SKIP() << "tmux is not installed (scripts/apt-packages-tests.txt)";
  TGeoService Services;
  struct TCase {
    int Columns;
    const char* Options;
    const char* Header;  // the columns' header, as a pattern
  } Cases[] = {
      {100, "", "^Hop +Host +Loss% +Snt +Last +Avg +Best +Wrst +StDev +Jitter +Verdict$"},
      {60, "", "^Hop +Host +Loss% +Snt +Last +Avg +Verdict$"},
      {100, "--json", "^Hop +Host +Loss% +Snt +Last +Avg +Best +Wrst +StDev +Jitter +Verdict$"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Columns) + " columns " + C.Options);
    TTmux Tmux;
    const std::string Program = Services.Environment() + ORBITRACE_TRACE_PROGRAM + " " + C.Options +
                                " --watch --interval 0.3 203.0.113.10; echo EXIT=$?; sleep 60";
    ASSERT_EQ(RunInHost(Tmux.Command("new-session -d -s watch -x " + std::to_string(C.Columns) + " -y 30 \"" +
                                     Program + "\"")),
              0);
    ASSERT_TRUE(Tmux.WaitFor("Rounds: 3 ", 15)) << Tmux.Capture();
    // The names come after their first lookups.
    ASSERT_TRUE(Tmux.WaitFor("192.0.2.2  r1.t", 15)) << Tmux.Capture();
    const std::string Live = Tmux.Capture();
    const std::vector<std::string> Rows = Lines(Live);
    for (const std::string& Row : Rows)
      EXPECT_LT(Chars(Row), static_cast<size_t>(C.Columns)) << Row;
    const auto Starting = [&Rows](const std::string& Start) {
      return std::find_if(Rows.begin(), Rows.end(),
                          [&Start](const std::string& Row) { return Row.rfind(Start, 0) == 0; });
    };
    const auto Header = Starting("Hop ");
    ASSERT_NE(Header, Rows.end()) << Live;
    EXPECT_TRUE(std::regex_search(*Header, std::regex(C.Header))) << *Header;
    for (size_t Ttl = 1; Ttl <= 4; ++Ttl) {
      const auto Row = Starting("  " + std::to_string(Ttl) + "  " + kTestbedHopV4[Ttl - 1]);
      ASSERT_NE(Row, Rows.end()) << Live;
      EXPECT_TRUE(EndsWith(*Row, "  ok")) << Live;
    }
    // "192.0.2.2  r1.testbed.example" is wider than the host column either way.
    EXPECT_TRUE(
        std::regex_search(*Starting("  1  "), std::regex("^  1  192\\.0\\.2\\.2  r1\\.t[^ ]*\xe2\x80\xa6 ")))
        << Live;
    EXPECT_EQ(Tmux.Run("display -p -t watch '#{history_size}'"), "0\n") << "the table scrolled:\n" << Live;

    ASSERT_EQ(RunInHost(Tmux.Command("send-keys -t watch C-c")), 0);
    ASSERT_TRUE(Tmux.WaitFor("EXIT=", 15)) << Tmux.Capture();
    const std::string Final = Tmux.Run("capture-pane -p -J -S - -t watch");
    EXPECT_NE(Final.find("EXIT=0"), std::string::npos) << Final;
    if (std::string(C.Options) == "--json") {
      const size_t Open = Final.find("\n{\n");
      const size_t Close = Final.find("\n}\n");
      ASSERT_TRUE(Open != std::string::npos && Close != std::string::npos) << Final;
      const json Doc = json::parse(Final.substr(Open + 1, Close + 2 - Open), nullptr, false);
      ASSERT_FALSE(Doc.is_discarded()) << Final;
      EXPECT_GE(Doc["rounds"], 3);
      EXPECT_EQ(Doc["hops"].size(), 4u);
    } else {
      // The report after the live table is whole: every figure, hosts not cut.
      EXPECT_NE(Final.find("  1  192.0.2.2  r1.testbed.example "), std::string::npos) << Final;
      EXPECT_TRUE(
          std::regex_search(Final, std::regex("\nHop +Host +Loss% +Snt +Last +Avg +Best +Wrst +StDev +"
                                              "Jitter +Verdict\n")))
          << Final;
    }
  }
}

// A target that never answers: the rounds stop --max-unknown TTLs (5 by default) past
// r3, and every report holds them once, as a run, not as hops of the route.
class WatchOperatorNames : public TestbedTest {
protected:
  WatchOperatorNames() : TestbedTest("operator-names") {}
};

// The routers' names say Frankfurt, Sydney and Frankfurt: the first and the third are
// placed by their names (the first's database place, Aachen, kept aside), the second's
// Sydney is refused by the testbed's few milliseconds; the CSV says which is which.
TEST_F(WatchOperatorNames, TheReportsSayWhichPlacesNamesGave) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  const std::string Data = ORBITRACE_TEST_DATA_DIR;
  if (!std::filesystem::is_directory(Data + "/places"))
    GTEST_SKIP() << "no place index in " << Data << "; run scripts/setup.sh";
  TGeoService Services;
  const std::string Prefix = "ORBITRACE_DATA_DIR=" + Data + " timeout 60";
  const TRun Run = Watch(Services, "--json --rounds 3 --interval 0.2 203.0.113.10", Prefix);
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  const json Doc = json::parse(Run.Output, nullptr, false);
  ASSERT_FALSE(Doc.is_discarded()) << Run.Output;
  ExpectContract(Doc);
  ASSERT_EQ(Doc["hops"].size(), 4u) << Run.Output;
  const json& First = Doc["hops"][0]["location"];
  EXPECT_EQ(First["city"], "Frankfurt am Main") << First;
  EXPECT_EQ(First["source"], "name");
  EXPECT_EQ(First["database_place"]["city"], "Aachen");
  EXPECT_EQ(Doc["hops"][1]["location"]["name_hint"]["code"], "syd");
  EXPECT_NE(Doc["hops"][1]["location"]["name_hint"]["rejected"].get<std::string>().find(
                " km from hop 1 (Frankfurt am Main), but light in fibre covers at most "),
            std::string::npos)
      << Doc["hops"][1];
  EXPECT_EQ(Doc["hops"][2]["location"]["source"], "name");
  EXPECT_TRUE(Doc["hops"][3]["location"].is_null());

  const TRun Csv = Watch(Services, "--csv --rounds 2 --interval 0.1 203.0.113.10", Prefix);
  ASSERT_EQ(Csv.Status, 0) << Csv.Output;
  const std::vector<std::string> Rows = Lines(Csv.Output);
  ASSERT_GE(Rows.size(), 4u) << Csv.Output;
  EXPECT_TRUE(EndsWith(Rows[0], ",source,accuracy_km\r")) << Rows[0];
  EXPECT_TRUE(EndsWith(Rows[1], ",name,40.0\r")) << Rows[1];
  // Known to no database, and its name refused: no place, and the database's word stands.
  EXPECT_TRUE(EndsWith(Rows[2], ",database,\r")) << Rows[2];
}

class WatchSilentEnd : public TestbedTest {
protected:
  WatchSilentEnd() : TestbedTest("silent-target") {}
};

TEST_F(WatchSilentEnd, TheSilentRunIsOneRowOneReasonAndACount) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TGeoService Services;
  struct TCase {
    const char* Options;
    int Silent;
  } Cases[] = {{"", 5}, {"--max-unknown 2", 2}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Options);
    const std::string Arguments = std::string("-n --rounds 3 --interval 0.2 ") + C.Options + " 203.0.113.10";
    const std::string Count = std::to_string(C.Silent);
    const std::string Last = std::to_string(3 + C.Silent);

    const TRun Json = Watch(Services, "--json " + Arguments);
    ASSERT_EQ(Json.Status, 0) << Json.Output;
    const json Doc = json::parse(Json.Output, nullptr, false);
    ASSERT_FALSE(Doc.is_discarded()) << Json.Output;
    ExpectContract(Doc);
    EXPECT_EQ(Doc["hops"].size(), 3u) << Json.Output;
    EXPECT_EQ(Doc["silent_hops"], C.Silent) << Json.Output;
    EXPECT_EQ(Doc["summary"]["hops"], 3);

    const TRun Table = Watch(Services, Arguments);
    ASSERT_EQ(Table.Status, 0) << Table.Output;
    EXPECT_TRUE(std::regex_search(Table.Output, std::regex("\n  3  198\\.51\\.100\\.6 .* ok\n  4  " + Count +
                                                           " silent hops +silent\n")))
        << Table.Output;
    EXPECT_EQ(Table.Output.find("\n  5  "), std::string::npos) << Table.Output;
    EXPECT_NE(Table.Output.find("\nHops: 3, then " + Count + " silent\n"), std::string::npos) << Table.Output;
    EXPECT_EQ(::orbitrace::Count(Table.Output, "\nhops 4 to " + Last + ": unresponsive: "), 1u)
        << Table.Output;
    EXPECT_EQ(Table.Output.find("No reply to any of"), std::string::npos) << Table.Output;

    const TRun Csv = Watch(Services, "--csv " + Arguments);
    ASSERT_EQ(Csv.Status, 0) << Csv.Output;
    const std::vector<std::string> Records = Lines(Csv.Output);
    ASSERT_EQ(Records.size(), 5u) << Csv.Output;
    EXPECT_EQ(Records[4].rfind("4,,,,,,,,,,,,,,,,unresponsive,", 0), 0u) << Records[4];
    // The count, then the place's source and accuracy: none for a silent run.
    EXPECT_TRUE(EndsWith(Records[4], "," + Count + ",,\r")) << Records[4];
  }
}

// r2 rejects what it would forward to the target: the route's last row is r2's report,
// marked after its address (IPv4 host unreachable, IPv6 administratively prohibited).
class WatchRejectedRoute : public TestbedTest {
protected:
  WatchRejectedRoute() : TestbedTest("reject") {}
};

TEST_F(WatchRejectedRoute, TheTableMarksTheUnreachable) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TGeoService Services;
  struct TCase {
    const char* Target;
    const char* Row;  // the third row, as a pattern
    const char* Name;
  } Cases[] = {
      {"203.0.113.10", R"(\n  3  198\.51\.100\.2 !H +0\.0 +3 .* unreachable\n)", "host"},
      {"2001:db8:113::10", R"(\n  3  2001:db8:12::2 !X +0\.0 +3 .* unreachable\n)", "prohibited"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Target);
    const TRun Table = Watch(Services, std::string("-n --rounds 3 --interval 0.2 ") + C.Target);
    ASSERT_EQ(Table.Status, 0) << Table.Output;
    EXPECT_TRUE(std::regex_search(Table.Output, std::regex(C.Row))) << Table.Output;
    EXPECT_EQ(Table.Output.find("\n  4  "), std::string::npos) << Table.Output;
    EXPECT_NE(Table.Output.find("\nHops: 3\n"), std::string::npos) << Table.Output;

    const TRun Csv = Watch(Services, std::string("-n --csv --rounds 3 --interval 0.2 ") + C.Target);
    ASSERT_EQ(Csv.Status, 0) << Csv.Output;
    const std::vector<std::string> Records = Lines(Csv.Output);
    ASSERT_EQ(Records.size(), 4u) << Csv.Output;
    EXPECT_NE(Records[3].find(std::string(",unreachable,")), std::string::npos) << Records[3];
    // Then no silent run, and no place for the router's address.
    EXPECT_TRUE(EndsWith(Records[3], std::string(",") + C.Name + ",,,\r")) << Records[3];
  }
}

// Loss injected by nft at random: enough rounds that the verdicts are not noise (60
// probes at 50% loss lie four standard errors beyond the judge's threshold of 20%, and
// the 25% to 75% the test allows). A round whose target answer is lost waits out its
// time-out, so the target's case takes about twice the rounds' 6 s.
class WatchDelayed : public TestbedTest {
protected:
  WatchDelayed() : TestbedTest("delayed") {}
};

// The target holds its replies back 200 ms: its times, to the microsecond, say so, and
// the routers' stay short.
TEST_F(WatchDelayed, TimesMatchTheDelayHeldBack) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TGeoService Services;
  const TRun Run = Watch(Services, "-n --json --rounds 5 --interval 0.3 203.0.113.10");
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  const json Doc = json::parse(Run.Output, nullptr, false);
  ASSERT_FALSE(Doc.is_discarded()) << Run.Output;
  ASSERT_EQ(Doc["hops"].size(), 4u) << Run.Output;
  const json& Target = Doc["hops"][3];
  EXPECT_EQ(Target["received"], 5);
  EXPECT_GE(Target["best"], 200.0) << Target;
  EXPECT_LT(Target["worst"], 400.0) << Target;
  EXPECT_LE(Target["best"], Target["p50"]);
  EXPECT_LE(Target["p50"], Target["p95"]);
  EXPECT_LE(Target["p95"], Target["worst"]);
  // Not whole milliseconds: the watch keeps microseconds.
  const double Avg = Target["avg"];
  EXPECT_NE(Avg, std::floor(Avg)) << Target;
  for (size_t Ttl = 1; Ttl <= 3; ++Ttl)
    EXPECT_LT(Doc["hops"][Ttl - 1]["worst"], 100.0) << Doc["hops"][Ttl - 1];
}

struct TLossCase {
  const char* Scenario;
  size_t LossyTtl;
  const char* LossyVerdict;
};

void PrintTo(const TLossCase& Case, std::ostream* Out) {
  *Out << Case.Scenario;
}

class WatchWithLoss : public TestbedTest, public ::testing::WithParamInterface<TLossCase> {
protected:
  WatchWithLoss() : TestbedTest(GetParam().Scenario) {}
};

TEST_P(WatchWithLoss, VerdictsTellRateLimitingFromLoss) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  TGeoService Services;
  const auto Start = std::chrono::steady_clock::now();
  const TRun Run = Watch(Services, "-n --json --rounds 60 --interval 0.1 203.0.113.10");
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  const json Doc = json::parse(Run.Output, nullptr, false);
  ASSERT_FALSE(Doc.is_discarded()) << Run.Output;
  ExpectContract(Doc);
  // Loss at the target never makes the route look longer.
  ASSERT_EQ(Doc["hops"].size(), 4u) << Run.Output;
  for (size_t Ttl = 1; Ttl <= 4; ++Ttl) {
    const json& Hop = Doc["hops"][Ttl - 1];
    SCOPED_TRACE(Hop.dump());
    EXPECT_EQ(Hop["address"], kTestbedHopV4[Ttl - 1]);
    if (Ttl == GetParam().LossyTtl) {
      EXPECT_GE(Hop["loss"], 25);
      EXPECT_LE(Hop["loss"], 75);
      EXPECT_EQ(Hop["verdict"], GetParam().LossyVerdict);
    } else {
      EXPECT_EQ(Hop["loss"], 0);
      EXPECT_EQ(Hop["verdict"], "ok");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Injected, WatchWithLoss,
                         ::testing::Values(TLossCase{"rate-limited", 2, "rate-limited"},
                                           TLossCase{"target-loss", 4, "forward-loss"}),
                         [](const auto& Info) {
                           std::string Name = Info.param.Scenario;
                           std::replace(Name.begin(), Name.end(), '-', '_');
                           return Name;
                         });

}  // namespace
}  // namespace orbitrace
