// The watch's writers over a route state fed by hand: the JSON document's members and
// types, the CSV's columns and quoting, the text table's cells and alignment within a
// width, the silent run at a route's end and the marks of unreachables, and the line
// per round.

#include "Core.Watch.State.h"
#include "Trace.WatchReport.h"
#include "Trace.WatchTable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <locale>
#include <map>
#include <set>
#include <sstream>

namespace orbitrace {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// This is the target each state here is built for. Reply probes come back from it, and the JSON's
// "target" member and the table's heading print it.
const TIPAddr kTarget = TIPAddr::Create("203.0.113.10");
// 2026-12-13T13:00:00Z.
const TWallClock::time_point kStart{std::chrono::seconds(1797166800)};

// Builds a probe answered with a time-exceeded from Source at that TTL. Its RTT is in
// microseconds, and the reports print milliseconds, so 1000 us appears as 1.000 or 1.0.
TRoundProbe Expired(int32_t Ttl, const char* Source, uint32_t RttUs) {
  return {Ttl, prExpired, RttUs, TIPAddr::Create(Source)};
}
// A probe with no reply has prNone, zero RTT and an empty address. A hop made only of these gets
// null times in the JSON, empty CSV cells and dashes in the table.
TRoundProbe Silent(int32_t Ttl) {
  return {Ttl, prNone, 0, {}};
}
// The target's own reply is always at TTL 4, so every fed route here has four hops with the target
// last.
TRoundProbe Reply(uint32_t RttUs) {
  return {4, prSuccess, RttUs, kTarget};
}

// Four rounds every 500 ms: hop 1 always answers, hop 2 never, hop 3 swaps routers for
// one round and back, and the target misses the third round.
std::vector<TRound> Rounds() {
  // Each inner list is one round, with one probe per TTL in TTL order. Hop 3's second round comes
  // from another address, which the tests below see as two route changes and two responders. The
  // target's Silent(4) in round three gives its 25% loss (1 of 4).
  const std::vector<std::vector<TRoundProbe>> Probes = {
      {Expired(1, "192.0.2.1", 1000), Silent(2), Expired(3, "198.51.100.6", 3000), Reply(4000)},
      {Expired(1, "192.0.2.1", 1500), Silent(2), Expired(3, "198.51.100.9", 3500), Reply(5000)},
      {Expired(1, "192.0.2.1", 2000), Silent(2), Expired(3, "198.51.100.6", 2500), Silent(4)},
      {Expired(1, "192.0.2.1", 1200), Silent(2), Expired(3, "198.51.100.6", 3000), Reply(4500)},
  };
  // Rounds are numbered from 1. Round I+1 is stamped kStart plus 500 ms per earlier round, so
  // rounds 2 and 3 fall at .500 and 1.000, the times the route_changes entries carry.
  std::vector<TRound> Result;
  for (size_t I = 0; I < Probes.size(); ++I)
    Result.push_back({I + 1, kStart + I * 500ms, Probes[I]});
  return Result;
}

// Feeds all four rounds, then gives hop 1 alone a name and a place. The city's quotes and the
// organization's comma exercise CSV quoting. Hop 3 is left unnamed, so its JSON "name" comes out
// null.
TRouteState FedState() {
  // The 500 ms interval is what the JSON reports as 0.5 and the table as "0,5 s" or "0.5 s",
  // depending on the locale.
  TRouteState State(kTarget, 500ms);
  for (const TRound& Round : Rounds())
    State.AddRound(Round);
  // Names and places are keyed by address, not by TTL, so they apply to every row this router
  // answers.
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

// Every member is checked against the parsed writer output, so the document must be valid JSON.
// The expected numbers are milliseconds, while the probes were fed in microseconds.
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
  // Times are rounded to three places. For example, 434.93 us becomes 0.435 and 106.76 us becomes
  // 0.107. The average is (1000+1500+2000+1200)/4 = 1425 us, which is 1.425.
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
  // Each member is compared on its own so that a failure names it. Members outside Expected, such
  // as responders and location, are checked on the lines below.
  for (const auto& [Member, Value] : Expected.items())
    EXPECT_EQ(First[Member], Value) << Member;
  // responders lists every address that answered at this TTL with its reply count. At hop 1 a
  // single router answered all four rounds.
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
  // SCOPED_TRACE attaches the whole hop's JSON to any failure inside the loop.
  for (const json& Hop : Doc["hops"]) {
    SCOPED_TRACE(Hop.dump());
    EXPECT_TRUE(Hop["ttl"].is_number_integer());
    EXPECT_TRUE(Hop["address"].is_string() || Hop["address"].is_null());
    EXPECT_TRUE(Hop["responders"].is_array());
    // Counts must be written as unsigned integers, not floats, even though loss beside them may be
    // either.
    EXPECT_TRUE(Hop["sent"].is_number_unsigned());
    EXPECT_TRUE(Hop["received"].is_number_unsigned());
    EXPECT_TRUE(Hop["loss"].is_number());
    EXPECT_TRUE(Hop["verdict"].is_string());
    EXPECT_TRUE(Hop["verdict_reason"].is_string());
    EXPECT_TRUE(Hop.contains("location"));
    // A hop with at least one reply must carry float times. A hop with none must carry null in all
    // nine time members, never zero.
    const bool Answered = Hop["received"] > 0;
    for (const auto& [Member, Type] : Numbers)
      EXPECT_EQ(Hop[Member].type(), Answered ? Type : json::value_t::null) << Member;
  }
  // Hop 2 never answered: it has no address, an empty responder list and 100% loss. Its "name" is
  // absent rather than null, unlike hop 3's, because there is no address to look up.
  const json& Silent = Doc["hops"][1];
  EXPECT_TRUE(Silent["address"].is_null());
  EXPECT_EQ(Silent["responders"], json::array());
  EXPECT_EQ(Silent["loss"], 100.0);
  EXPECT_EQ(Silent["verdict"], "unresponsive");
  EXPECT_FALSE(Silent.contains("name"));  // nothing to name

  // Hop 3 reports the address that answered 3 of its 4 rounds. The router seen once still appears
  // in responders, listed after it.
  const json& Third = Doc["hops"][2];
  EXPECT_EQ(Third["address"], "198.51.100.6");
  EXPECT_TRUE(Third["name"].is_null());
  EXPECT_EQ(Third["responders"], (json{{{"address", "198.51.100.6"}, {"received", 3}},
                                       {{"address", "198.51.100.9"}, {"received", 1}}}));
  // The target missed one of four rounds, so its loss is 25.0.
  EXPECT_EQ(Doc["hops"][3]["loss"], 25.0);

  // The verdicts are the engine's, with their reasons.
  const std::vector<THopVerdict> Verdicts = State.Verdicts();
  // The writer must pass on the engine's verdict for each hop by index, as VerdictName's text,
  // with its reason verbatim.
  for (size_t I = 0; I < 4; ++I) {
    EXPECT_EQ(Doc["hops"][I]["verdict"], std::string(VerdictName(Verdicts[I].Verdict)));
    EXPECT_EQ(Doc["hops"][I]["verdict_reason"], Verdicts[I].Reason);
  }

  // Each change holds its TTL, the address before and after, and the time of the round that showed
  // it. Round 2 (+500 ms) brought the other router, and round 3 (+1000 ms) brought the first back.
  EXPECT_EQ(
      Doc["route_changes"],
      (json{
          {{"ttl", 3}, {"from", "198.51.100.6"}, {"to", "198.51.100.9"}, {"at", "2026-12-13T13:00:00.500Z"}},
          {{"ttl", 3},
           {"from", "198.51.100.9"},
           {"to", "198.51.100.6"},
           {"at", "2026-12-13T13:00:01.000Z"}}}));
  // The count is kept alongside the list and here equals its length.
  EXPECT_EQ(Doc["route_change_count"], 2);
  EXPECT_EQ(Doc["summary"]["hops"], 4);
  // The mean is (4000 + 5000 + 4500) / 3 = 4500 us, which is 4.5 ms. The missed round is left out,
  // not counted as zero.
  EXPECT_EQ(Doc["summary"]["rtt"], 4.5);  // the target's average over its three replies
}

TEST(WatchReportJson, NamesOnlyWithLookupsAndBeforeTheFirstRound) {
  // With WithNames false the member is left out altogether, not written as null, even for hop 1,
  // which has a name set.
  const json Numeric = json::parse(WatchReportJson(FedState(), /*WithNames=*/false));
  for (const json& Hop : Numeric["hops"])
    EXPECT_FALSE(Hop.contains("name")) << Hop.dump();

  // A watch stopped before its first round still writes the whole document.
  const TRouteState Empty(kTarget, 1000ms);
  // The third argument is copied into "error" as given, and the rest of the document is still
  // written.
  const json Doc = json::parse(WatchReportJson(Empty, true, std::string("Cannot send to 203.0.113.10")));
  // "started" is null because no round supplied a time. The interval is still reported, as 1 for
  // 1000 ms.
  EXPECT_TRUE(Doc["started"].is_null());
  EXPECT_EQ(Doc["rounds"], 0);
  EXPECT_EQ(Doc["interval"], 1);
  EXPECT_EQ(Doc["hops"], json::array());
  EXPECT_EQ(Doc["error"], "Cannot send to 203.0.113.10");
  // "probe" is written only when a TProbeUsed is passed, which this call does not do.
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
  // Starts with one empty field, so an empty line yields one empty field and a trailing comma
  // yields a final empty one.
  std::vector<std::string> Fields(1);
  bool Quoted = false;
  for (size_t I = 0; I < Line.size(); ++I) {
    const char C = Line[I];
    // Inside quotes, a doubled quote adds one literal quote and skips its twin. Any other quote
    // only toggles quoting and is not kept.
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
  // Splits only at CRLF. Text after the last CRLF is dropped, so a record not ended by CRLF would
  // not be counted.
  for (size_t At = 0, End; (End = Csv.find("\r\n", At)) != std::string::npos; At = End + 2)
    Lines.push_back(Csv.substr(At, End - At));
  // There are five lines: one header and one row per hop of the fed route.
  ASSERT_EQ(Lines.size(), 5u) << Csv;
  // The first LF must sit right after the first CR, so no record ends with a bare LF before it.
  EXPECT_EQ(Csv.find('\n'), Csv.find("\r\n") + 1) << "records end with CRLF";

  const std::vector<std::string> Header = CsvRecord(Lines[0]);
  // The header must equal WatchCsvColumns() exactly, order included.
  EXPECT_EQ(Header, WatchCsvColumns());
  // Every per-hop member of the JSON has its column, the location's flattened.
  const std::set<std::string> Columns(Header.begin(), Header.end());
  const json Hop = json::parse(WatchReportJson(State, true))["hops"][0];
  // Location members are flattened into columns of the same name. The nested "as" object is only
  // checked through "as_number" here, and its organization is checked by value below.
  for (const auto& [Member, Value] : Hop.items()) {
    if (Member == "location") {
      for (const auto& [Inner, Unused] : Value.items())
        EXPECT_TRUE(Columns.count(Inner == "as" ? "as_number" : Inner)) << Inner;
      continue;
    }
    EXPECT_TRUE(Columns.count(Member)) << Member;
  }

  // Builds a column-to-field map per row. The ASSERT on field count shows that commas inside
  // quoted fields did not split them.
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
  // The raw line must hold the city quoted with its inner quotes doubled, which the parsed value
  // alone would not prove.
  EXPECT_NE(Lines[1].find(",\"Washington, \"\"DC\"\"\","), std::string::npos) << Lines[1];
  // A hop that never answered has empty address and time fields, the CSV's form of the JSON's
  // nulls.
  EXPECT_EQ(Rows[1]["address"], "");
  EXPECT_EQ(Rows[1]["avg"], "");
  EXPECT_EQ(Rows[1]["verdict"], "unresponsive");
  // Responders are flattened as address=count pairs joined by spaces, in the JSON's order.
  EXPECT_EQ(Rows[2]["responders"], "198.51.100.6=3 198.51.100.9=1");
  // Loss keeps one decimal, so 25.0 rather than 25.
  EXPECT_EQ(Rows[3]["loss"], "25.0");
  const std::vector<THopVerdict> Verdicts = State.Verdicts();
  for (size_t I = 0; I < Rows.size(); ++I)
    EXPECT_EQ(Rows[I]["verdict"], VerdictName(Verdicts[I].Verdict)) << I;
}

// A watch whose first router's name says Frankfurt, which the database knows only as
// Germany, and whose third's says Sydney, 3 ms away: the first is placed by its name,
// the second's hint is refused, and every report says which.
TRouteState HintedState() {
  // The hint reader is installed before any round is added. Names containing ".fra1." or ".syd1."
  // yield an IATA hint with one candidate city and its coordinates, and any other name yields
  // none.
  TRouteState State(kTarget, 500ms);
  State.SetNameHintReader([](const std::string& Name) -> std::optional<TNameHint> {
    if (Name.find(".fra1.") != std::string::npos)
      return TNameHint{"fra", THintKind::Iata, {{"Frankfurt am Main", "DE", 50.11, 8.68, 763380}}};
    if (Name.find(".syd1.") != std::string::npos)
      return TNameHint{"syd", THintKind::Iata, {{"Sydney", "AU", -33.87, 151.21, 4627345}}};
    return std::nullopt;
  });
  for (const TRound& Round : Rounds())
    State.AddRound(Round);
  // Both routers get the same country-level place with no city and 1000 km accuracy. This is the
  // database place that each name hint competes with.
  TLocationItem Germany;
  Germany.SetLat(51.3);
  Germany.SetLong(9.5);
  Germany.SetCountryName("Germany");
  Germany.SetCountryCode("DE");
  Germany.SetAccuracyKm(1000);
  Germany.SetASNumber(64500);
  for (const char* Address : {"192.0.2.1", "198.51.100.6"})
    State.SetLocation(TIPAddr::Create(Address), Germany);
  State.SetName(TIPAddr::Create("192.0.2.1"), "ae-1.cr1.fra1.example.net");
  State.SetName(TIPAddr::Create("198.51.100.6"), "be-2.cr1.syd1.example.net");
  return State;
}

TEST(WatchPlaceSource, EveryReportSaysWhereAPlaceCameFrom) {
  const TRouteState State = HintedState();
  const json Doc = json::parse(WatchReportJson(State, /*WithNames=*/true));
  const json& First = Doc["hops"][0]["location"];
  // Hop 1's name hint wins: its city replaces the empty one, the database's country is kept,
  // source is "name", and accuracy becomes kNameHintAccuracyKm.
  EXPECT_EQ(First["city"], "Frankfurt am Main");
  EXPECT_EQ(First["country"], "Germany");
  EXPECT_EQ(First["source"], "name");
  EXPECT_EQ(First["accuracy_km"], kNameHintAccuracyKm);
  // The database place that was overridden is kept under database_place. The hint itself follows,
  // and its "rejected" member is null because it was used.
  EXPECT_EQ(First["database_place"], (json{{"lat", 51.3},
                                           {"long", 9.5},
                                           {"city", ""},
                                           {"country", "Germany"},
                                           {"country_code", "DE"},
                                           {"accuracy_km", 1000.0}}));
  EXPECT_EQ(First["name_hint"], (json{{"code", "fra"},
                                      {"kind", "iata"},
                                      {"city", "Frankfurt am Main"},
                                      {"country_code", "DE"},
                                      {"lat", 50.11},
                                      {"lon", 8.68},
                                      {"rejected", nullptr}}));
  // Hop 3 points to Sydney but answers only a few milliseconds after hop 1, which is placed at
  // Frankfurt, so its hint is refused. The database place stays with source "database" and no
  // separate database_place.
  const json& Third = Doc["hops"][2]["location"];
  EXPECT_EQ(Third["source"], "database");
  EXPECT_EQ(Third["accuracy_km"], 1000.0);
  EXPECT_EQ(Third["city"], "");
  EXPECT_FALSE(Third.contains("database_place"));
  const std::string Rejected = Third["name_hint"]["rejected"].get<std::string>();
  // Only the start and a middle fragment of the refusal text are fixed, so its exact figures are
  // free. The "16," shows that the distance is written with a thousands separator.
  EXPECT_EQ(Rejected.rfind("syd (Sydney, AU) is 16,", 0), 0u) << Rejected;
  EXPECT_NE(Rejected.find(" km from hop 1 (Frankfurt am Main), but light in fibre covers at most "),
            std::string::npos)
      << Rejected;
  // The members scripts read come first, as they did.
  std::vector<std::string> Members;
  // ordered_json keeps the writer's member order, which plain json would sort by name.
  const auto Ordered = nlohmann::ordered_json::parse(WatchReportJson(State, true))["hops"][0]["location"];
  for (const auto& [Member, Unused] : Ordered.items())
    Members.push_back(Member);
  EXPECT_EQ(Members, (std::vector<std::string>{"lat", "long", "city", "country", "country_code", "continent",
                                               "continent_code", "as", "source", "accuracy_km",
                                               "database_place", "name_hint"}));

  // The CSV carries only the last two location members, source and accuracy_km, as its final
  // columns, and not the database place or the hint.
  const std::string Csv = WatchReportCsv(State);
  const std::vector<std::string> Header = CsvRecord(Csv.substr(0, Csv.find("\r\n")));
  ASSERT_GE(Header.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(Header.end() - 2, Header.end()),
            (std::vector<std::string>{"source", "accuracy_km"}));
  std::vector<std::vector<std::string>> Rows;
  for (size_t At = Csv.find("\r\n") + 2, End; (End = Csv.find("\r\n", At)) != std::string::npos; At = End + 2)
    Rows.push_back(CsvRecord(Csv.substr(At, End - At)));
  ASSERT_EQ(Rows.size(), 4u);
  EXPECT_EQ(Rows[0][Header.size() - 2], "name");
  // The silent hop has no place at all, so its source is empty rather than "database".
  EXPECT_EQ(Rows[1][Header.size() - 2], "");  // silent: no place at all
  EXPECT_EQ(Rows[2][Header.size() - 2], "database");
  // The CSV writes accuracy with one decimal.
  EXPECT_EQ(Rows[2][Header.size() - 1], "1000.0");

  // Under each row the table prints the place, with "(from its name)" for a hint-placed router,
  // and adds a note for each refused hint.
  const std::vector<std::string> Lines = WatchTableLines(State, std::locale::classic());
  EXPECT_NE(
      std::find(Lines.begin(), Lines.end(), "       Frankfurt am Main, Germany (from its name)  AS64500"),
      Lines.end());
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "       Germany  AS64500"), Lines.end());
  const auto Note = std::find_if(Lines.begin(), Lines.end(), [](const std::string& Line) {
    return Line.rfind("Not placed by its name: hop 3 (198.51.100.6): syd (Sydney, AU) is ", 0) == 0;
  });
  EXPECT_NE(Note, Lines.end());
}

// Decimal comma, dot groups: the user's numbers, as a German locale writes them.
struct TGermanNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Splits on any run of whitespace, so padding does not matter. A multi-word cell, such as a host
// with its name, becomes several words.
std::vector<std::string> Words(const std::string& Line) {
  std::istringstream In(Line);
  std::vector<std::string> Result;
  for (std::string Word; In >> Word;)
    Result.push_back(Word);
  return Result;
}

TEST(WatchTable, ColumnsCellsAndLinesUnderTheRows) {
  // std::locale takes ownership of the facet allocated with new, and all other facets come from
  // the classic locale.
  const std::locale German(std::locale::classic(), new TGermanNumbers);
  const std::vector<std::string> Lines = WatchTableLines(FedState(), German);
  ASSERT_GE(Lines.size(), 8u);
  // The heading uses the locale for the interval ("0,5") but keeps the start time in its fixed UTC
  // form.
  EXPECT_EQ(Lines[0], "Target: 203.0.113.10  Started: 2026-12-13T13:00:00.000Z  Rounds: 4  Interval: 0,5 s");
  const std::string& Header = Lines[1];
  EXPECT_EQ(Words(Header), (std::vector<std::string>{"Hop", "Host", "Loss%", "Snt", "Last", "Avg", "Best",
                                                     "Wrst", "StDev", "Jitter", "Verdict"}));
  // Table figures have one decimal. For hop 1, avg 1.425 becomes 1,4, stddev 0.435 becomes 0,4 and
  // jitter 0.107 becomes 0,1. The host cell gives two words, the address and the name.
  EXPECT_EQ(Words(Lines[2]), (std::vector<std::string>{"1", "192.0.2.1", "r1.example", "0,0", "4", "1,2",
                                                       "1,4", "1,0", "2,0", "0,4", "0,1", "ok"}));
  // The place line is indented seven spaces and holds the city, country, AS number and
  // organization.
  EXPECT_EQ(Lines[3], "       Washington, \"DC\", United States  AS64500 Example, Inc.");
  // The silent hop shows "*" for its host and dashes for its times. Its verdict word is "silent",
  // where the JSON says "unresponsive".
  EXPECT_EQ(Words(Lines[4]),
            (std::vector<std::string>{"2", "*", "100,0", "4", "-", "-", "-", "-", "-", "-", "silent"}));
  EXPECT_EQ(Words(Lines[5])[1], "198.51.100.6");
  // A second responder at a TTL gets its own line under the row, with its share of the replies.
  EXPECT_EQ(Lines[6], "       + 198.51.100.9  (1 of 4 replies)");
  EXPECT_EQ(Words(Lines[7])[2], "25,0");
  // Every row's cells end under their headers, whatever the host's width.
  for (const size_t Row : {2, 4, 5, 7}) {
    SCOPED_TRACE(Lines[Row]);
    // The row's last two-space gap must end where the header's Verdict starts. A two-word verdict
    // such as "too few" has only one space inside, so this still holds.
    EXPECT_EQ(Lines[Row].rfind("  ") + 2, Header.find("Verdict"));
    for (const char* Column : {"Loss%", "Jitter"}) {
      const size_t End = Header.find(Column) + std::string(Column).size();
      // Figures are right-aligned: the cell's last character sits under the header's last letter
      // and is followed by a space.
      EXPECT_NE(Lines[Row][End - 1], ' ') << Column;
      EXPECT_EQ(Lines[Row][End], ' ') << Column;
    }
  }
  // Each row's verdict is the engine's, in its short word (some are two: "too few").
  const std::vector<THopVerdict> Verdicts = FedState().Verdicts();
  // Pairs each table row with its TTL, skipping the extra lines, to compare the row's trailing
  // word with VerdictWord.
  for (const auto& [Row, Ttl] : {std::pair{2, 1}, {4, 2}, {5, 3}, {7, 4}}) {
    const std::string Word = "  " + std::string(VerdictWord(Verdicts[Ttl - 1].Verdict));
    EXPECT_EQ(Lines[Row].substr(Lines[Row].size() - Word.size()), Word) << Lines[Row];
  }
  // The verdicts' reasons end the table: the target's always.
  EXPECT_EQ(Lines.back().rfind("hop 4: ", 0), 0u) << Lines.back();
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "hop 2: unresponsive: " + FedState().Verdicts()[1].Reason),
            Lines.end());
}

// Each round's line is written right after AddRound, so loss is cumulative while the time is this
// round's. Round 3 shows the target at 1 of 3 lost (33.3) with "*", and round 4 shows 1 of 4
// (25.0).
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

// Restarts one past each match, so overlapping occurrences are all counted.
size_t Count(const std::string& Text, const std::string& Part) {
  size_t Found = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
    ++Found;
  return Found;
}

// Characters, as a terminal counts them (the ellipsis is one).
size_t Chars(const std::string& Text) {
  return static_cast<size_t>(std::count_if(
      Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

// The ellipsis as one byte, so that byte offsets are columns.
std::string OneBytePerChar(std::string Text) {
  // Replaces every three-byte ellipsis with "~", so that byte offsets in a row match the header's
  // columns.
  for (size_t At; (At = Text.find("\xe2\x80\xa6")) != std::string::npos;)
    Text.replace(At, 3, "~");
  return Text;
}

// The CSV's records after its header, as column -> field.
std::vector<std::map<std::string, std::string>> CsvRows(const std::string& Csv) {
  std::vector<std::vector<std::string>> Records;
  for (size_t At = 0, End; (End = Csv.find("\r\n", At)) != std::string::npos; At = End + 2)
    Records.push_back(CsvRecord(Csv.substr(At, End - At)));
  std::vector<std::map<std::string, std::string>> Rows;
  for (size_t I = 1; I < Records.size(); ++I) {
    EXPECT_EQ(Records[I].size(), Records[0].size());
    std::map<std::string, std::string> Row;
    for (size_t C = 0; C < Records[0].size() && C < Records[I].size(); ++C)
      Row[Records[0][C]] = Records[I][C];
    Rows.push_back(Row);
  }
  return Rows;
}

// Names from the resolver and places from the service reach the CSV as text that a
// spreadsheet will not run as a formula and a terminal will not obey, while numbers,
// negative ones included, stay numbers.
TEST(WatchReportCsv, OutsideTextCannotRunAsAFormulaOrAControl) {
  struct Case {
    std::string Outside;
    std::string Cell;
  } Cases[] = {
      {"=HYPERLINK(\"http://x.example\",\"a\")", "'=HYPERLINK(\"http://x.example\",\"a\")"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
      {"@SUM(1+1)*cmd|' /C calc'!A0", "'@SUM(1+1)*cmd|' /C calc'!A0"},
      {"\t=1+1", "'\\x09=1+1"},
      {"\r=1+1", "'\\x0d=1+1"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"a\r\nforged,row", "a\\x0d\\x0aforged,row"},
      {"\u202emoc.elgoog\u202c+cmd|calc!A0", "\\u202emoc.elgoog\\u202c+cmd|calc!A0"},
      {"a=b-c+d@e", "a=b-c+d@e"},  // formula characters past the start are text already
      {"r1.example", "r1.example"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Outside);
    // A fresh state is built for each case. Setting hop 1's name and place again replaces the ones
    // FedState gave, since the rows below show the new values.
    TRouteState State = FedState();
    const TIPAddr Router = TIPAddr::Create("192.0.2.1");
    State.SetName(Router, C.Outside);
    TLocationItem Place;
    Place.SetLat(-33.9);
    Place.SetLong(-70.6);
    Place.SetCityName(C.Outside);
    Place.SetASNumber(64500);
    Place.SetASOrganization(C.Outside);
    State.SetLocation(Router, Place);
    const std::string Csv = WatchReportCsv(State);
    const auto Rows = CsvRows(Csv);
    // Four rows means the CRLF inside the name was escaped and did not start a forged record.
    ASSERT_EQ(Rows.size(), 4u) << Csv;
    for (const char* Column : {"name", "city", "as_organization"})
      EXPECT_EQ(Rows[0].at(Column), C.Cell) << Column;
    // Numeric columns are written by the writer, not taken from outside text, so a leading minus
    // gets no apostrophe.
    EXPECT_EQ(Rows[0].at("lat"), "-33.9");
    EXPECT_EQ(Rows[0].at("long"), "-70.6");
    EXPECT_EQ(Rows[0].at("as_number"), "64500");
    EXPECT_EQ(Rows[0].at("address"), "192.0.2.1");
    // No raw ESC byte may appear anywhere in the output, including quoted fields.
    EXPECT_EQ(Csv.find('\x1b'), std::string::npos);
  }
}

// Several watches in one table: the same columns in the same order and a "target"
// column after them, its text as safe to open as any other; the header once.
TEST(WatchReportCsv, SeveralTargetsAddATargetColumnAtTheEnd) {
  const TRouteState State = FedState();
  const std::string Alone = WatchReportCsv(State);
  struct Case {
    std::string Target;
    std::string Cell;
  } Cases[] = {
      {"host.example", "host.example"},
      {"=1+1,x", "'=1+1,x"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Target);
    // With a target and true, the writer adds a final target column and writes the header. The
    // same call with false writes the rows alone.
    const std::string First = WatchReportCsv(State, C.Target, true);
    const auto Rows = CsvRows(First);
    const auto AloneRows = CsvRows(Alone);
    ASSERT_EQ(Rows.size(), AloneRows.size());
    for (size_t I = 0; I < Rows.size(); ++I) {
      // The target cell gets the same guarding as any outside text, so "=1+1,x" is prefixed and
      // its comma stays inside a quoted field.
      EXPECT_EQ(Rows[I].at("target"), C.Cell);
      auto Without = Rows[I];
      Without.erase("target");
      EXPECT_EQ(Without, AloneRows[I]) << I;
    }
    const std::string Header = First.substr(0, First.find("\r\n"));
    EXPECT_EQ(Header, Alone.substr(0, Alone.find("\r\n")) + ",target");
    // A later target's rows come without a header of their own.
    const std::string Next = WatchReportCsv(State, C.Target, false);
    // The rows-only output must equal the first output minus its header line, byte for byte.
    EXPECT_EQ(Next, First.substr(First.find("\r\n") + 2));
  }
}

// These are the routers for TTLs 1 to 3 in SilentEndState, so Answering can be at most 3.
const std::string kTableRouters[] = {"192.0.2.1", "198.51.100.2", "198.51.100.6"};

// Three rounds over Answering routers that always answer, then Silent TTLs at which the
// watch stopped looking for the end.
TRouteState SilentEndState(int32_t Answering, int32_t Silent) {
  // Answering TTLs get an RTT of 1000 us times the TTL. SilentRun on each round tells the state
  // how many trailing TTLs were left silent.
  TRouteState State(kTarget, 500ms);
  for (uint64_t N = 1; N <= 3; ++N) {
    TRound Round{N, kStart + (N - 1) * 500ms, {}};
    for (int32_t Ttl = 1; Ttl <= Answering + Silent; ++Ttl)
      Round.Probes.push_back(Ttl <= Answering ? Expired(Ttl, kTableRouters[Ttl - 1].c_str(), 1000 * Ttl)
                                              : TRoundProbe{Ttl, prNone, 0, {}});
    Round.SilentRun = Silent;
    State.AddRound(Round);
  }
  return State;
}

// A silent run collapses into one table row: first TTL, count, "hop" or "hops", verdict. It also
// gets one reason line and the count on the "Hops:" line. The JSON holds it in silent_hops, and
// the CSV gives it a single row.
TEST(WatchSilentRun, OneRowOneReasonAndACountInEveryReport) {
  struct TCase {
    int32_t Answering;
    int32_t Silent;
    std::vector<std::string> RunRow;  // its words
    const char* Hops;
    const char* Reason;  // how the reasons' line starts
  } Cases[] = {
      {3, 5, {"4", "5", "silent", "hops", "silent"}, "Hops: 3, then 5 silent", "hops 4 to 8: unresponsive: "},
      {3, 1, {"4", "1", "silent", "hop", "silent"}, "Hops: 3, then 1 silent", "hop 4: unresponsive: "},
      {0, 5, {"1", "5", "silent", "hops", "silent"}, "Hops: 0, then 5 silent", "hops 1 to 5: unresponsive: "},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Answering) + " answering, " + std::to_string(C.Silent) + " silent");
    const TRouteState State = SilentEndState(C.Answering, C.Silent);
    ASSERT_EQ(State.SilentRun(), C.Silent);

    const std::vector<std::string> Lines = WatchTableLines(State, std::locale::classic());
    std::string Text;
    for (const std::string& Line : Lines)
      Text += Line + "\n";
    const std::string& Header = Lines[1];
    // The answering rows start at Lines[2], after the heading and the header.
    for (int32_t Ttl = 1; Ttl <= C.Answering; ++Ttl)
      EXPECT_EQ(Words(Lines[1 + Ttl])[1], kTableRouters[Ttl - 1]) << Text;
    // The run's row follows the last answering row. For 3 and 5 its words read "4 5 silent hops
    // silent".
    const std::string& Run = Lines[2 + C.Answering];
    EXPECT_EQ(Words(Run), C.RunRow) << Text;
    EXPECT_EQ(Run.rfind("  ") + 2, Header.find("Verdict")) << Text;
    // From the run's second TTL on, no line may start like a hop row: the TTL right-aligned in
    // three columns, then two spaces.
    for (int32_t Ttl = C.Answering + 2; Ttl <= C.Answering + C.Silent; ++Ttl)
      EXPECT_EQ(Text.find("\n" + std::string(Ttl < 10 ? "  " : " ") + std::to_string(Ttl) + "  "),
                std::string::npos)
          << "a row of its own for TTL " << Ttl << "\n"
          << Text;
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), C.Hops), Lines.end()) << Text;
    // The reason spans the run's first and last TTL, 4 to 3+5 = 8 in the first case, and it must
    // appear exactly once.
    EXPECT_EQ(Count(Text, "\n" + std::string(C.Reason)), 1u) << Text;
    EXPECT_EQ(Text.find("No reply to any of"), std::string::npos) << Text;
    // The run's reason is the table's last line, and its text is SilentRunReason(State).
    EXPECT_EQ(Lines.back(), C.Reason + SilentRunReason(State));

    const json Doc = json::parse(WatchReportJson(State, true));
    // The JSON's hops and its summary count only the answering TTLs. The run is kept out of both.
    ASSERT_EQ(Doc["hops"].size(), static_cast<size_t>(C.Answering)) << Doc.dump();
    EXPECT_EQ(Doc["silent_hops"], C.Silent);
    EXPECT_EQ(Doc["summary"]["hops"], C.Answering);

    const auto Rows = CsvRows(WatchReportCsv(State));
    ASSERT_EQ(Rows.size(), static_cast<size_t>(C.Answering) + 1);
    // Answering rows leave silent_hops empty. The run's row fills only ttl, silent_hops, verdict
    // and verdict_reason, and every other column is empty.
    for (int32_t Ttl = 1; Ttl <= C.Answering; ++Ttl)
      EXPECT_EQ(Rows[Ttl - 1].at("silent_hops"), "");
    const std::map<std::string, std::string>& Silent = Rows.back();
    for (const auto& [Column, Field] : Silent) {
      if (Column == "ttl")
        EXPECT_EQ(Field, std::to_string(C.Answering + 1));
      else if (Column == "silent_hops")
        EXPECT_EQ(Field, std::to_string(C.Silent));
      else if (Column == "verdict")
        EXPECT_EQ(Field, "unresponsive");
      else if (Column == "verdict_reason")
        EXPECT_EQ(Field, SilentRunReason(State));
      else
        EXPECT_EQ(Field, "") << Column;
    }
  }
  // An answer that ends the route leaves no run behind.
  const json Reached = json::parse(WatchReportJson(FedState(), true));
  EXPECT_EQ(Reached["silent_hops"], 0);
  EXPECT_EQ(Reached["hops"].size(), 4u);
}

// The route ends at TTL 3 with r2's unreachable report (its time-exceeded came at TTL 2):
// the mark follows its address on the row that reported it, and its name in the JSON.
TEST(WatchUnreachable, MarkInTheTableNameInTheReports) {
  struct TCase {
    TUnreachable Kind;
    const char* Mark;
    const char* Name;
  } Cases[] = {
      {TUnreachable::Host, "!H", "host"},
      {TUnreachable::Prohibited, "!X", "prohibited"},
      {TUnreachable::None, "!?", "other"},  // a report whose kind was not told
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRouteState State(kTarget, 500ms);
    // Two rounds of the same three probes. At TTL 3 the router that expired at TTL 2 answers with
    // prOther and an unreachable kind.
    for (uint64_t N = 1; N <= 2; ++N) {
      TRoundProbe End = Expired(3, "198.51.100.2", 2500);
      End.Result = prOther;
      End.Unreachable = C.Kind;
      State.AddRound({N,
                      kStart + (N - 1) * 500ms,
                      {Expired(1, "192.0.2.1", 1000), Expired(2, "198.51.100.2", 2000), End}});
    }
    State.SetName(TIPAddr::Create("198.51.100.2"), "r2.example");

    const std::vector<std::string> Lines = WatchTableLines(State, std::locale::classic());
    ASSERT_GE(Lines.size(), 5u);
    // No place or responder lines exist here, so Lines[3] is TTL 2's row. Hop rows begin with the
    // TTL right-aligned to three characters, then two spaces.
    EXPECT_EQ(Lines[3].rfind("  2  198.51.100.2  r2.example ", 0), 0u) << Lines[3];
    // The mark sits between the address and the name on the reporting row only. The name shows on
    // both rows because names are keyed by address.
    EXPECT_EQ(Lines[4].rfind("  3  198.51.100.2 " + std::string(C.Mark) + "  r2.example ", 0), 0u)
        << Lines[4];
    EXPECT_EQ(Words(Lines[4]).back(), VerdictWord(State.Verdicts()[2].Verdict)) << Lines[4];

    const json Doc = json::parse(WatchReportJson(State, true));
    ASSERT_EQ(Doc["hops"].size(), 3u);
    // Hops with no unreachable report carry null, and the reporting hop carries the kind's name.
    // The kind None is written "other".
    EXPECT_TRUE(Doc["hops"][0]["unreachable"].is_null());
    EXPECT_TRUE(Doc["hops"][1]["unreachable"].is_null());
    EXPECT_EQ(Doc["hops"][2]["unreachable"], C.Name);
    EXPECT_EQ(Doc["hops"][2]["verdict"], VerdictName(State.Verdicts()[2].Verdict));
    EXPECT_EQ(Doc["silent_hops"], 0);

    const auto Rows = CsvRows(WatchReportCsv(State));
    ASSERT_EQ(Rows.size(), 3u);
    // The CSV leaves the column empty where the JSON has null.
    EXPECT_EQ(Rows[1].at("unreachable"), "");
    EXPECT_EQ(Rows[2].at("unreachable"), C.Name);
  }
}

// Within a width the host narrows first, cut with an ellipsis, down to 16 characters;
// then the figures go, the least read first; the verdict last. The full row of this
// route is 122 characters: hop 5, host 47, figures 61, verdict 9.
TEST(WatchTable, FitsAWidthHostFirstThenTheLeastReadFigures) {
  // The long name makes the host cell 47 characters wide, so the widths below first cut the host,
  // then drop figure columns.
  TRouteState State = FedState();
  State.SetName(TIPAddr::Create("192.0.2.1"), "core1.frankfurt.backbone.example.net");
  const std::string Host = "192.0.2.1  core1.frankfurt.backbone.example.net";
  using TWords = std::vector<std::string>;
  const TWords All = {"Hop",  "Host", "Loss%", "Snt",    "Last",   "Avg",
                      "Best", "Wrst", "StDev", "Jitter", "Verdict"};
  struct TCase {
    // A width of 0 means no limit, which prints the same full row as 122.
    size_t Width;
    TWords Header;
    size_t HostWidth;  // 0: the host whole
  } Cases[] = {
      {0, All, 0},
      {122, All, 0},
      {121, All, 46},
      {100, All, 25},
      {91, All, 16},
      {90, {"Hop", "Host", "Loss%", "Snt", "Last", "Avg", "Best", "Wrst", "StDev", "Verdict"}, 23},
      {59, {"Hop", "Host", "Loss%", "Snt", "Last", "Avg", "Verdict"}, 16},
      {40, {"Hop", "Host", "Loss%", "Verdict"}, 19},
      {25, {"Hop", "Host"}, 20},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE("width " + std::to_string(C.Width));
    const std::vector<std::string> Lines = WatchTableLines(State, std::locale::classic(), C.Width);
    std::string Text;
    for (const std::string& Line : Lines)
      Text += Line + "\n";
    // Below the heading, which wraps in a narrow table.
    const size_t HeaderAt =
        static_cast<size_t>(std::find_if(Lines.begin(), Lines.end(),
                                         [](const std::string& Line) { return Line.rfind("Hop ", 0) == 0; }) -
                            Lines.begin());
    ASSERT_GT(Lines.size(), HeaderAt + 1);
    const std::string& Header = Lines[HeaderAt];
    EXPECT_EQ(Words(Header), C.Header) << Text;
    // Every line must fit, counted in characters, not bytes: rows, place lines and reasons alike.
    if (C.Width > 0)
      for (const std::string& Line : Lines)
        EXPECT_LE(Chars(Line), C.Width) << Line;

    const std::string& First = Lines[HeaderAt + 1];
    // The host cell starts after the five-character hop column. A cut host ends in a three-byte
    // ellipsis, so it spans HostWidth + 2 bytes. At width 121 that is 45 host bytes plus the
    // ellipsis, 48 bytes.
    const std::string Cell = First.substr(5, C.HostWidth ? C.HostWidth + 2 : Host.size());  // UTF-8: 2 more
    if (C.HostWidth == 0) {
      EXPECT_EQ(Cell, Host) << First;
    } else {
      // A cut keeps HostWidth - 1 leading characters and adds the ellipsis.
      EXPECT_EQ(Cell, Host.substr(0, C.HostWidth - 1) + "\xe2\x80\xa6") << First;
    }
    // Every shown figure ends under its header, in every row.
    for (const size_t Row : {HeaderAt + 1, HeaderAt + 3}) {
      const std::string Line = OneBytePerChar(Lines[Row]);
      for (size_t I = 2; I < C.Header.size(); ++I) {
        const std::string& Column = C.Header[I];
        if (Column == "Verdict") {
          EXPECT_EQ(Line.rfind("  ") + 2, Header.find("Verdict")) << Line;
          continue;
        }
        // Searching for " " + Column keeps one header from matching inside another. A figure may
        // also end the line when it is the last column shown.
        const size_t End = Header.find(" " + Column) + 1 + Column.size();
        EXPECT_NE(Line[End - 1], ' ') << Column << "\n" << Line;
        EXPECT_TRUE(End == Line.size() || Line[End] == ' ') << Column << "\n" << Line;
      }
    }
  }
  // The heading wraps between its parts, and a reason at its words.
  const std::vector<std::string> Narrow = WatchTableLines(State, std::locale::classic(), 59);
  EXPECT_EQ(Narrow[0], "Target: 203.0.113.10  Started: 2026-12-13T13:00:00.000Z");
  EXPECT_EQ(Narrow[1], "Rounds: 4  Interval: 0.5 s");
  const auto Reason = std::find_if(Narrow.begin(), Narrow.end(),
                                   [](const std::string& Line) { return Line.rfind("hop 2: ", 0) == 0; });
  ASSERT_NE(Reason, Narrow.end());
  ASSERT_NE(Reason + 1, Narrow.end());
  EXPECT_EQ(Reason[1].rfind("    ", 0), 0u) << Reason[1];
  EXPECT_NE(Reason[1][4], ' ') << Reason[1];
}

TEST(WatchReportTime, UtcWithMilliseconds) {
  // Times are printed in UTC with three fractional digits and a trailing Z. For example, 1999 ms
  // after the start prints one second on with fraction .999.
  EXPECT_EQ(UtcTimeText(kStart), "2026-12-13T13:00:00.000Z");
  EXPECT_EQ(UtcTimeText(kStart + 1999ms), "2026-12-13T13:00:01.999Z");
  // The clock's default time point is the Unix epoch and still prints as a full timestamp.
  EXPECT_EQ(UtcTimeText(TWallClock::time_point{}), "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace orbitrace
