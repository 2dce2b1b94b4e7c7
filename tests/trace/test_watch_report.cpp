// The watch's writers over a route state fed by hand: the JSON document's members and
// types, the CSV's columns and quoting, the text table's cells and alignment, and the
// line per round.

#include "Core.Watch.State.h"
#include "Trace.WatchReport.h"
#include "Trace.WatchTable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <locale>
#include <set>
#include <sstream>

namespace orbitrace {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const TIPAddr kTarget = TIPAddr::Create("203.0.113.10");
// 2026-12-13T13:00:00Z.
const TWallClock::time_point kStart{std::chrono::seconds(1797166800)};

TRoundProbe Expired(int32_t Ttl, const char* Source, uint32_t RttUs) {
  return {Ttl, prExpired, RttUs, TIPAddr::Create(Source)};
}
TRoundProbe Silent(int32_t Ttl) {
  return {Ttl, prNone, 0, {}};
}
TRoundProbe Reply(uint32_t RttUs) {
  return {4, prSuccess, RttUs, kTarget};
}

// Four rounds every 500 ms: hop 1 always answers, hop 2 never, hop 3 swaps routers for
// one round and back, and the target misses the third round.
std::vector<TRound> Rounds() {
  const std::vector<std::vector<TRoundProbe>> Probes = {
      {Expired(1, "192.0.2.1", 1000), Silent(2), Expired(3, "198.51.100.6", 3000), Reply(4000)},
      {Expired(1, "192.0.2.1", 1500), Silent(2), Expired(3, "198.51.100.9", 3500), Reply(5000)},
      {Expired(1, "192.0.2.1", 2000), Silent(2), Expired(3, "198.51.100.6", 2500), Silent(4)},
      {Expired(1, "192.0.2.1", 1200), Silent(2), Expired(3, "198.51.100.6", 3000), Reply(4500)},
  };
  std::vector<TRound> Result;
  for (size_t I = 0; I < Probes.size(); ++I)
    Result.push_back({I + 1, kStart + I * 500ms, Probes[I]});
  return Result;
}

TRouteState FedState() {
  TRouteState State(kTarget, 500ms);
  for (const TRound& Round : Rounds())
    State.AddRound(Round);
  State.SetName(TIPAddr::Create("192.0.2.1"), "r1.example");
  TLocationItem Place;
  Place.SetLat(38.9);
  Place.SetLong(-77.0);
  Place.SetCityName("Washington, \"DC\"");
  Place.SetCountryName("United States");
  Place.SetCountryCode("US");
  Place.SetContinentName("North America");
  Place.SetContinentCode("NA");
  Place.SetASNumber(64500);
  Place.SetASOrganization("Example, Inc.");
  State.SetLocation(TIPAddr::Create("192.0.2.1"), Place);
  return State;
}

TEST(WatchReportJson, MembersValuesAndTypes) {
  const TRouteState State = FedState();
  const json Doc = json::parse(WatchReportJson(State, /*WithNames=*/true));
  EXPECT_EQ(Doc["version"], 1);
  EXPECT_EQ(Doc["started"], "2026-12-13T13:00:00.000Z");
  EXPECT_EQ(Doc["rounds"], 4);
  EXPECT_EQ(Doc["interval"], 0.5);
  EXPECT_EQ(Doc["target"], "203.0.113.10");
  EXPECT_TRUE(Doc["error"].is_null());
  ASSERT_EQ(Doc["hops"].size(), 4u);

  // Hop 1: 1000, 1500, 2000, 1200 us. Sample deviation 434.93 us; RFC 3550 jitter over
  // the differences 500, 500, 800 is 106.76 us, their mean 600 us; nearest-rank p50 and
  // p95 of the four are 1200 and 2000 us.
  const json& First = Doc["hops"][0];
  const json Expected = {{"ttl", 1},
                         {"address", "192.0.2.1"},
                         {"name", "r1.example"},
                         {"sent", 4},
                         {"received", 4},
                         {"loss", 0.0},
                         {"last", 1.2},
                         {"avg", 1.425},
                         {"best", 1.0},
                         {"worst", 2.0},
                         {"stddev", 0.435},
                         {"jitter", 0.107},
                         {"jitter_mean", 0.6},
                         {"p50", 1.2},
                         {"p95", 2.0},
                         {"verdict", "ok"},
                         {"plausible", true}};
  for (const auto& [Member, Value] : Expected.items())
    EXPECT_EQ(First[Member], Value) << Member;
  EXPECT_EQ(First["responders"], (json{{{"address", "192.0.2.1"}, {"received", 4}}}));
  EXPECT_EQ(First["location"]["city"], "Washington, \"DC\"");
  EXPECT_EQ(First["location"]["as"], (json{{"number", 64500}, {"organization", "Example, Inc."}}));

  // The contract: every hop carries these members, as these types; the times are null
  // only for a hop that never answered.
  const std::vector<std::pair<const char*, json::value_t>> Numbers = {
      {"last", json::value_t::number_float},        {"avg", json::value_t::number_float},
      {"best", json::value_t::number_float},        {"worst", json::value_t::number_float},
      {"stddev", json::value_t::number_float},      {"jitter", json::value_t::number_float},
      {"jitter_mean", json::value_t::number_float}, {"p50", json::value_t::number_float},
      {"p95", json::value_t::number_float}};
  for (const json& Hop : Doc["hops"]) {
    SCOPED_TRACE(Hop.dump());
    EXPECT_TRUE(Hop["ttl"].is_number_integer());
    EXPECT_TRUE(Hop["address"].is_string() || Hop["address"].is_null());
    EXPECT_TRUE(Hop["responders"].is_array());
    EXPECT_TRUE(Hop["sent"].is_number_unsigned());
    EXPECT_TRUE(Hop["received"].is_number_unsigned());
    EXPECT_TRUE(Hop["loss"].is_number());
    EXPECT_TRUE(Hop["verdict"].is_string());
    EXPECT_TRUE(Hop["verdict_reason"].is_string());
    EXPECT_TRUE(Hop.contains("location"));
    const bool Answered = Hop["received"] > 0;
    for (const auto& [Member, Type] : Numbers)
      EXPECT_EQ(Hop[Member].type(), Answered ? Type : json::value_t::null) << Member;
  }
  const json& Silent = Doc["hops"][1];
  EXPECT_TRUE(Silent["address"].is_null());
  EXPECT_EQ(Silent["responders"], json::array());
  EXPECT_EQ(Silent["loss"], 100.0);
  EXPECT_EQ(Silent["verdict"], "unresponsive");
  EXPECT_FALSE(Silent.contains("name"));  // nothing to name

  const json& Third = Doc["hops"][2];
  EXPECT_EQ(Third["address"], "198.51.100.6");
  EXPECT_TRUE(Third["name"].is_null());
  EXPECT_EQ(Third["responders"], (json{{{"address", "198.51.100.6"}, {"received", 3}},
                                       {{"address", "198.51.100.9"}, {"received", 1}}}));
  EXPECT_EQ(Doc["hops"][3]["loss"], 25.0);

  // The verdicts are the engine's, with their reasons.
  const std::vector<THopVerdict> Verdicts = State.Verdicts();
  for (size_t I = 0; I < 4; ++I) {
    EXPECT_EQ(Doc["hops"][I]["verdict"], std::string(VerdictName(Verdicts[I].Verdict)));
    EXPECT_EQ(Doc["hops"][I]["verdict_reason"], Verdicts[I].Reason);
  }

  EXPECT_EQ(
      Doc["route_changes"],
      (json{
          {{"ttl", 3}, {"from", "198.51.100.6"}, {"to", "198.51.100.9"}, {"at", "2026-12-13T13:00:00.500Z"}},
          {{"ttl", 3},
           {"from", "198.51.100.9"},
           {"to", "198.51.100.6"},
           {"at", "2026-12-13T13:00:01.000Z"}}}));
  EXPECT_EQ(Doc["route_change_count"], 2);
  EXPECT_EQ(Doc["summary"]["hops"], 4);
  EXPECT_EQ(Doc["summary"]["rtt"], 4.5);  // the target's average over its three replies
}

TEST(WatchReportJson, NamesOnlyWithLookupsAndBeforeTheFirstRound) {
  const json Numeric = json::parse(WatchReportJson(FedState(), /*WithNames=*/false));
  for (const json& Hop : Numeric["hops"])
    EXPECT_FALSE(Hop.contains("name")) << Hop.dump();

  // A watch stopped before its first round still writes the whole document.
  const TRouteState Empty(kTarget, 1000ms);
  const json Doc = json::parse(WatchReportJson(Empty, true, std::string("Cannot send to 203.0.113.10")));
  EXPECT_TRUE(Doc["started"].is_null());
  EXPECT_EQ(Doc["rounds"], 0);
  EXPECT_EQ(Doc["interval"], 1);
  EXPECT_EQ(Doc["hops"], json::array());
  EXPECT_EQ(Doc["error"], "Cannot send to 203.0.113.10");
  EXPECT_FALSE(Doc.contains("probe"));

  // Given what was sent, the report says it.
  const json Sent =
      json::parse(WatchReportJson(Empty, true, std::nullopt, TProbeUsed{{pkTCP, 0, false}, 4, ""}));
  EXPECT_EQ(Sent["probe"]["protocol"], "tcp");
  EXPECT_EQ(Sent["probe"]["port"], 443);
  EXPECT_EQ(Sent["probe"]["flows"], 4);
}

// RFC 4180 fields of one record (no line breaks inside fields in these tests).
std::vector<std::string> CsvRecord(const std::string& Line) {
  std::vector<std::string> Fields(1);
  bool Quoted = false;
  for (size_t I = 0; I < Line.size(); ++I) {
    const char C = Line[I];
    if (Quoted && C == '"' && I + 1 < Line.size() && Line[I + 1] == '"')
      Fields.back() += Line[++I];
    else if (C == '"')
      Quoted = !Quoted;
    else if (C == ',' && !Quoted)
      Fields.emplace_back();
    else
      Fields.back() += C;
  }
  return Fields;
}

TEST(WatchReportCsv, HeaderOfTheJsonsMembersAndARowPerHop) {
  const TRouteState State = FedState();
  const std::string Csv = WatchReportCsv(State);
  std::vector<std::string> Lines;
  for (size_t At = 0, End; (End = Csv.find("\r\n", At)) != std::string::npos; At = End + 2)
    Lines.push_back(Csv.substr(At, End - At));
  ASSERT_EQ(Lines.size(), 5u) << Csv;
  EXPECT_EQ(Csv.find('\n'), Csv.find("\r\n") + 1) << "records end with CRLF";

  const std::vector<std::string> Header = CsvRecord(Lines[0]);
  EXPECT_EQ(Header, WatchCsvColumns());
  // Every per-hop member of the JSON has its column, the location's flattened.
  const std::set<std::string> Columns(Header.begin(), Header.end());
  const json Hop = json::parse(WatchReportJson(State, true))["hops"][0];
  for (const auto& [Member, Value] : Hop.items()) {
    if (Member == "location") {
      for (const auto& [Inner, Unused] : Value.items())
        EXPECT_TRUE(Columns.count(Inner == "as" ? "as_number" : Inner)) << Inner;
      continue;
    }
    EXPECT_TRUE(Columns.count(Member)) << Member;
  }

  std::vector<std::map<std::string, std::string>> Rows;
  for (size_t I = 1; I < Lines.size(); ++I) {
    const std::vector<std::string> Fields = CsvRecord(Lines[I]);
    ASSERT_EQ(Fields.size(), Header.size()) << Lines[I];
    std::map<std::string, std::string> Row;
    for (size_t C = 0; C < Header.size(); ++C)
      Row[Header[C]] = Fields[C];
    Rows.push_back(Row);
  }
  EXPECT_EQ(Rows[0]["ttl"], "1");
  EXPECT_EQ(Rows[0]["name"], "r1.example");
  EXPECT_EQ(Rows[0]["avg"], "1.425");
  EXPECT_EQ(Rows[0]["city"], "Washington, \"DC\"");
  EXPECT_EQ(Rows[0]["as_number"], "64500");
  EXPECT_EQ(Rows[0]["as_organization"], "Example, Inc.");
  EXPECT_EQ(Rows[0]["plausible"], "true");
  EXPECT_NE(Lines[1].find(",\"Washington, \"\"DC\"\"\","), std::string::npos) << Lines[1];
  EXPECT_EQ(Rows[1]["address"], "");
  EXPECT_EQ(Rows[1]["avg"], "");
  EXPECT_EQ(Rows[1]["verdict"], "unresponsive");
  EXPECT_EQ(Rows[2]["responders"], "198.51.100.6=3 198.51.100.9=1");
  EXPECT_EQ(Rows[3]["loss"], "25.0");
}

// Decimal comma, dot groups: the user's numbers, as a German locale writes them.
struct TGermanNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

std::vector<std::string> Words(const std::string& Line) {
  std::istringstream In(Line);
  std::vector<std::string> Result;
  for (std::string Word; In >> Word;)
    Result.push_back(Word);
  return Result;
}

TEST(WatchTable, ColumnsCellsAndLinesUnderTheRows) {
  const std::locale German(std::locale::classic(), new TGermanNumbers);
  const std::vector<std::string> Lines = WatchTableLines(FedState(), German);
  ASSERT_GE(Lines.size(), 8u);
  EXPECT_EQ(Lines[0], "Target: 203.0.113.10  Started: 2026-12-13T13:00:00.000Z  Rounds: 4  Interval: 0,5 s");
  const std::string& Header = Lines[1];
  EXPECT_EQ(Words(Header), (std::vector<std::string>{"Hop", "Host", "Loss%", "Snt", "Last", "Avg", "Best",
                                                     "Wrst", "StDev", "Jitter", "Verdict"}));
  EXPECT_EQ(Words(Lines[2]), (std::vector<std::string>{"1", "192.0.2.1", "r1.example", "0,0", "4", "1,2",
                                                       "1,4", "1,0", "2,0", "0,4", "0,1", "ok"}));
  EXPECT_EQ(Lines[3], "       Washington, \"DC\", United States  AS64500 Example, Inc.");
  EXPECT_EQ(Words(Lines[4]),
            (std::vector<std::string>{"2", "*", "100,0", "4", "-", "-", "-", "-", "-", "-", "unresponsive"}));
  EXPECT_EQ(Words(Lines[5])[1], "198.51.100.6");
  EXPECT_EQ(Lines[6], "       + 198.51.100.9  (1 of 4 replies)");
  EXPECT_EQ(Words(Lines[7])[2], "25,0");
  // Every row's cells end under their headers, whatever the host's width.
  for (const size_t Row : {2, 4, 5, 7}) {
    SCOPED_TRACE(Lines[Row]);
    EXPECT_EQ(Lines[Row].rfind("  ") + 2, Header.find("Verdict"));
    for (const char* Column : {"Loss%", "Jitter"}) {
      const size_t End = Header.find(Column) + std::string(Column).size();
      EXPECT_NE(Lines[Row][End - 1], ' ') << Column;
      EXPECT_EQ(Lines[Row][End], ' ') << Column;
    }
  }
  // The verdicts' reasons end the table: the target's always.
  EXPECT_EQ(Lines.back().rfind("hop 4: ", 0), 0u) << Lines.back();
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "hop 2: unresponsive: " + FedState().Verdicts()[1].Reason),
            Lines.end());
}

TEST(WatchTable, ALinePerRoundForScripts) {
  TRouteState State(kTarget, 500ms);
  const std::vector<std::string> Expected = {
      "1 1:0.0:1.000 2:100.0:* 3:0.0:3.000 4:0.0:4.000",
      "2 1:0.0:1.500 2:100.0:* 3:0.0:3.500 4:0.0:5.000",
      "3 1:0.0:2.000 2:100.0:* 3:0.0:2.500 4:33.3:*",
      "4 1:0.0:1.200 2:100.0:* 3:0.0:3.000 4:25.0:4.500",
  };
  const std::vector<TRound> All = Rounds();
  for (size_t I = 0; I < All.size(); ++I) {
    State.AddRound(All[I]);
    EXPECT_EQ(WatchRoundLine(State, All[I]), Expected[I]);
  }
}

TEST(WatchReportTime, UtcWithMilliseconds) {
  EXPECT_EQ(UtcTimeText(kStart), "2026-12-13T13:00:00.000Z");
  EXPECT_EQ(UtcTimeText(kStart + 1999ms), "2026-12-13T13:00:01.999Z");
  EXPECT_EQ(UtcTimeText(TWallClock::time_point{}), "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace orbitrace
