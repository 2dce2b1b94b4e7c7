#include "Core.PrintableText.h"
#include "Core.Routing.NameHints.h"
#include "Core.Routing.h"
#include "Core.Thread.h"
#include "RouteFixtures.h"
#include "Trace.Format.h"
#include "Trace.Output.h"
#include "Trace.Target.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <locale>
#include <span>
#include <sstream>

namespace orbitrace {
namespace {

using test::BuildRoute;
using test::THop;

struct TCommaGroups : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(TraceFormat, SummaryLabels) {
  const std::locale Grouped(std::locale::classic(), new TCommaGroups);
  struct Case {
    uint32_t Distance;
    const char* Expected;
  } Cases[] = {
      {0, "Distance: "},
      {1, "Distance: 0km [0mi]"},
      {500, "Distance: 1km [0mi]"},
      {804, "Distance: 1km [0mi]"},
      {805, "Distance: 1km [1mi]"},
      {2500, "Distance: 3km [2mi]"},
      {1234567, "Distance: 1,235km [767mi]"},
      {1234567890, "Distance: 1,234,568km [767,125mi]"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(DistanceLabel(C.Distance, Grouped), C.Expected);
  EXPECT_EQ(DistanceLabel(1234567, std::locale::classic()), "Distance: 1235km [767mi]");
  // The terminal says why there is no distance; with one, it is the label.
  EXPECT_EQ(DistanceLine(0, Grouped), "Distance: unknown, fewer than two hops placed");
  EXPECT_EQ(DistanceLine(2500, Grouped), "Distance: 3km [2mi]");
  // A target that answers within the millisecond is not one that never answered.
  EXPECT_EQ(RoundTripLabel(0, false), "Round-trip time: ");
  EXPECT_EQ(RoundTripLabel(0, true), "Round-trip time: <1ms");
  EXPECT_EQ(RoundTripLabel(187, true), "Round-trip time: 187ms");
  EXPECT_EQ(HopsLabel(0), "Hops: ");
  EXPECT_EQ(HopsLabel(12), "Hops: 12");
}

TEST(TraceFormat, FixedDecimalsInTheUsersNumbers) {
  struct TGerman : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  const std::locale German(std::locale::classic(), new TGerman);
  struct Case {
    double Value;
    int Decimals;
    const char* Classic;
    const char* InGerman;
  } Cases[] = {
      {0, 1, "0.0", "0,0"},
      {0.04, 1, "0.0", "0,0"},
      {0.05, 1, "0.1", "0,1"},
      {1.25, 1, "1.3", "1,3"},
      {99.96, 1, "100.0", "100,0"},
      {1234.5678, 1, "1234.6", "1.234,6"},
      {1234567.891, 3, "1234567.891", "1.234.567,891"},
      {-0.04, 1, "0.0", "0,0"},
      {-2.5, 1, "-2.5", "-2,5"},
      {7.6, 0, "8", "8"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(FormatFixed(C.Value, C.Decimals, std::locale::classic()), C.Classic) << C.Value;
    EXPECT_EQ(FormatFixed(C.Value, C.Decimals, German), C.InGerman) << C.Value;
  }
}

TEST(TraceFormat, PlaceAndHopLines) {
  struct Case {
    const char* City;
    const char* Country;
    const char* Continent;
    const char* Expected;
  } Cases[] = {
      {"Berlin", "Germany", "Europe", "Berlin, Germany"},
      {"", "Germany", "Europe", "Germany"},
      {"Berlin", "", "Europe", "Europe"},
      {"", "", "Europe", "Europe"},
      {"Berlin", "", "", ""},
  };
  for (const Case& C : Cases) {
    TLocationItem Location;
    Location.SetCityName(C.City);
    Location.SetCountryName(C.Country);
    Location.SetContinentName(C.Continent);
    EXPECT_EQ(PlaceText(Location), C.Expected);
  }
  struct LineCase {
    const char* Country;
    uint32_t Number;
    const char* Organization;
    const char* Expected;
  } Lines[] = {
      {"Germany", 64500, "Example Net", "    192.0.2.1  Germany  AS64500 Example Net"},
      {"", 64500, "Example Net", "    192.0.2.1  AS64500 Example Net"},
      {"Germany", 64500, "", "    192.0.2.1  Germany  AS64500"},
      {"Germany", 64500, "AS64500", "    192.0.2.1  Germany  AS64500"},
      {"Germany", 0, "Example Net", "    192.0.2.1  Germany"},
      {"", 0, "", ""},
      // A service's text cannot colour the terminal or forge a line of output.
      {"X\x1b[31mRED\x1b[0m\nforged line", 0, "", "    192.0.2.1  X\\x1b[31mRED\\x1b[0m\\x0aforged line"},
      {"Germany", 64500, "Net\r\x07", "    192.0.2.1  Germany  AS64500 Net\\x0d\\x07"},
  };
  for (const LineCase& C : Lines) {
    TLocationItem Location;
    Location.SetCountryName(C.Country);
    Location.SetASNumber(C.Number);
    Location.SetASOrganization(C.Organization);
    EXPECT_EQ(PlaceLine(TIPAddr::Create("192.0.2.1"), Location), C.Expected);
  }
  TComputerItem Hop;
  EXPECT_EQ(HopLine(3, Hop), " 3  *");
  Hop.SetResult(prExpired);
  Hop.SetIPAddr(TIPAddr::Create("192.0.2.1"));
  Hop.SetRTT(0);
  EXPECT_EQ(HopLine(12, Hop), "12  192.0.2.1  0.0ms");
}

// A hop's time with one decimal, as the watch's table shows it, from its microseconds
// where it has them; a hop that reported an unreachable has its mark after the time.
TEST(TraceFormat, HopTimesAndUnreachableMarks) {
  struct TGerman : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  const std::locale German(std::locale::classic(), new TGerman);
  struct Case {
    const char* Name;
    TPingResult Result;
    uint32_t Ms;
    uint32_t Us;
    TUnreachable Kind;
    const std::locale& Locale;
    const char* Expected;
  } Cases[] = {
      {"under a millisecond", prExpired, 0, 412, TUnreachable::None, std::locale::classic(),
       " 2  198.51.100.2  0.4ms"},
      {"rounded, not cut", prSuccess, 0, 960, TUnreachable::None, std::locale::classic(),
       " 2  198.51.100.2  1.0ms"},
      {"milliseconds keep their decimal", prExpired, 12, 12345, TUnreachable::None, std::locale::classic(),
       " 2  198.51.100.2  12.3ms"},
      {"no microseconds: the whole milliseconds", prExpired, 7, 0, TUnreachable::None, std::locale::classic(),
       " 2  198.51.100.2  7.0ms"},
      {"the user's decimal point", prExpired, 0, 412, TUnreachable::None, German, " 2  198.51.100.2  0,4ms"},
      {"host unreachable", prOther, 0, 412, TUnreachable::Host, std::locale::classic(),
       " 2  198.51.100.2  0.4ms !H"},
      {"prohibited", prOther, 3, 3100, TUnreachable::Prohibited, std::locale::classic(),
       " 2  198.51.100.2  3.1ms !X"},
      {"a port closed on the way", prOther, 0, 412, TUnreachable::Port, std::locale::classic(),
       " 2  198.51.100.2  0.4ms !U"},
      {"a report the service could not name", prOther, 0, 412, TUnreachable::None, std::locale::classic(),
       " 2  198.51.100.2  0.4ms !?"},
  };
  for (const Case& C : Cases) {
    TComputerItem Hop;
    Hop.SetResult(C.Result);
    Hop.SetIPAddr(TIPAddr::Create("198.51.100.2"));
    Hop.SetRTT(C.Ms);
    Hop.SetRttUs(C.Us);
    Hop.SetUnreachable(C.Kind);
    EXPECT_EQ(HopLine(2, Hop, C.Locale), C.Expected) << C.Name;
  }
}

TEST(TraceFormat, PrintableTextShowsControlsAndKeepsLetters) {
  struct Case {
    std::string Text;
    const char* Expected;
  } Cases[] = {
      {"Zürich, Österreich 東京 Київ", "Zürich, Österreich 東京 Київ"},
      {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "31m \xc2\x85",
       "c1 \\x9b31m \\x85"},                               // CSI and NEL as UTF-8
      {"\xc2\xa0nbsp \xc2\xbf", "\xc2\xa0nbsp \xc2\xbf"},  // just past C1: letters
      {"raw \x9b"
       "31m",
       "raw \\x9b31m"},  // an 8-bit CSI byte
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "line\\u2028para\\u2029"},
      {"back\\slash \\x41", "back\\slash \\x41"},
      {"", ""},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(PrintableText(C.Text), C.Expected) << C.Text;
}

// The bidirectional controls reorder what follows them on the screen, so that a name can
// read as another ("google.com+cmd|calc!A0" from the bytes below): shown as escapes, both
// ends of each range and one inside; their neighbours, and the joiners that emoji and
// scripts need, stay.
TEST(TraceFormat, PrintableTextShowsBidiControls) {
  struct Case {
    const char* Text;
    const char* Expected;
  } Cases[] = {
      {"\u202a|\u202c|\u202e", "\\u202a|\\u202c|\\u202e"},  // embeddings, pop, overrides
      {"\u2066|\u2067|\u2069", "\\u2066|\\u2067|\\u2069"},  // isolates
      {"\u200e|\u200f", "\\u200e|\\u200f"},                 // the marks
      {"\u202emoc.elgoog\u202c+cmd|calc!A0", "\\u202emoc.elgoog\\u202c+cmd|calc!A0"},
      {"\u2029\u202f\u2065\u206a", "\\u2029\u202f\u2065\u206a"},  // just outside the ranges
      {"\u200d\u200c\u2010", "\u200d\u200c\u2010"},               // joiners and a hyphen, around the marks
      {"\u05e9\u05dc\u05d5\u05dd abc", "\u05e9\u05dc\u05d5\u05dd abc"},  // right-to-left letters
  };
  for (const Case& C : Cases)
    EXPECT_EQ(PrintableText(C.Text), C.Expected) << C.Text;
}

// A name from the resolver stands after its hop's columns, printable like the places.
TEST(TraceOutput, NamesCannotForgeLines) {
  TCallLoop Loop;
  const TIPAddr Address = TIPAddr::Create("192.0.2.2");
  THostNames Names(Loop, nullptr, [](const TIPAddr&, std::string& Name) {
    Name = "r1\x1b[2J\nforged.example";
    return true;
  });
  Names.Lookup(Address);
  ASSERT_TRUE(Loop.RunUntil([&] { return Names.Settled(); }, std::chrono::seconds(5)));
  std::ostringstream Out;
  TTraceOutput Output(Out, &Names);
  Output.AddHop(" 1  192.0.2.2  1ms", Address);
  ASSERT_TRUE(Output.Flush());
  EXPECT_EQ(Out.str(), " 1  192.0.2.2  1ms  r1\\x1b[2J\\x0aforged.example\n");
}

TEST(TraceFormat, JsonReport) {
  TComputerList Hops;
  TLocationList Locations;
  BuildRoute({{prExpired, "192.0.2.1", 1, {{52.5, 13.25}}}, {prNone, ""}, {prSuccess, "203.0.113.2", 4}},
             Hops, Locations);
  Locations.Items(TIPAddr::Create("192.0.2.1")).SetCityName("Berlin");
  Locations.Items(TIPAddr::Create("192.0.2.1")).SetASNumber(64500);
  Locations.Items(TIPAddr::Create("192.0.2.1")).SetASOrganization("Example Net");
  const auto Document = nlohmann::json::parse(
      TraceReportJson("203.0.113.2", Hops, Locations, TTraceSummary{111195, 4, 3}, std::nullopt, "boom"));
  EXPECT_EQ(Document["target"], "203.0.113.2");
  ASSERT_EQ(Document["hops"].size(), 3u);
  EXPECT_EQ(Document["hops"][0]["ttl"], 1);
  EXPECT_EQ(Document["hops"][0]["result"], "expired");
  EXPECT_EQ(Document["hops"][0]["location"]["lat"], 52.5);
  EXPECT_EQ(Document["hops"][0]["location"]["city"], "Berlin");
  EXPECT_EQ(Document["hops"][0]["location"]["as"],
            (nlohmann::json{{"number", 64500}, {"organization", "Example Net"}}));
  EXPECT_EQ(Document["hops"][1]["address"], "*");
  EXPECT_EQ(Document["hops"][1]["result"], "none");
  EXPECT_TRUE(Document["hops"][1]["location"].is_null());
  EXPECT_EQ(Document["hops"][2]["rtt"], 4);
  EXPECT_TRUE(Document["hops"][2]["location"].is_null());  // entry left blank
  EXPECT_EQ(Document["summary"]["distance"], 111195);
  EXPECT_TRUE(Document["map"].is_null());
  EXPECT_EQ(Document["error"], "boom");
}

// A route that a router ends with an unreachable: that hop says which, and the summary
// has no time, where a target that answered within the millisecond has its decimals.
TEST(TraceFormat, JsonUnreachableHopAndTheTargetsTime) {
  TComputerList Ended;
  TLocationList Locations;
  BuildRoute({{prExpired, "192.0.2.1", 1}, {prOther, "198.51.100.2", 0}}, Ended, Locations);
  Ended.Items(1).SetRttUs(412);
  Ended.Items(1).SetUnreachable(TUnreachable::Host);
  const auto Document = nlohmann::ordered_json::parse(TraceReportJson(
      "203.0.113.2", Ended, Locations, TTraceSummary{0, TargetRttMs(Ended), 2}, std::nullopt, std::nullopt));
  const auto& Hops = Document["hops"];
  EXPECT_FALSE(Hops[0].contains("unreachable"));
  EXPECT_EQ(Hops[1]["result"], "other");
  EXPECT_EQ(Hops[1]["rtt"], 0);  // whole milliseconds, as before
  EXPECT_EQ(Hops[1]["unreachable"], "host");
  EXPECT_EQ(std::next(Hops[1].find("rtt")).key(), "unreachable");
  EXPECT_TRUE(Document["summary"]["rtt"].is_null()) << Document["summary"];
  EXPECT_EQ(Document["summary"]["hops"], 2);

  // Any answer but the target's leaves the time out, a kind the service could not name
  // included; the target's own answer gives it in milliseconds with its decimals.
  struct Case {
    std::vector<THop> Route;
    uint32_t LastUs;
    nlohmann::json Rtt;
    const char* Unreachable;  // of the last hop; null: no member
  } Cases[] = {
      {{{prExpired, "192.0.2.1", 1}, {prOther, "198.51.100.2", 0}}, 412, nullptr, "other"},
      {{{prExpired, "192.0.2.1", 1}, {prNone, ""}}, 0, nullptr, nullptr},
      {{{prExpired, "192.0.2.1", 1}, {prSuccess, "203.0.113.2", 0}}, 412, 0.412, nullptr},
      {{{prSuccess, "203.0.113.2", 4}}, 4321, 4.321, nullptr},
      {{{prSuccess, "203.0.113.2", 4}}, 0, 4.0, nullptr},  // a hop without microseconds
  };
  for (const Case& C : Cases) {
    TComputerList Route;
    TLocationList Places;
    BuildRoute(C.Route, Route, Places);
    Route.Last().SetRttUs(C.LastUs);
    const auto Report = nlohmann::json::parse(TraceReportJson(
        "203.0.113.2", Route, Places, TTraceSummary{0, TargetRttMs(Route), 1}, std::nullopt, std::nullopt));
    EXPECT_EQ(Report["summary"]["rtt"], C.Rtt) << Report;
    if (C.Rtt.is_number()) {
      EXPECT_TRUE(Report["summary"]["rtt"].is_number_float()) << Report;
    }
    const auto& Last = Report["hops"].back();
    if (C.Unreachable) {
      EXPECT_EQ(Last["unreachable"], C.Unreachable) << Report;
    } else {
      EXPECT_FALSE(Last.contains("unreachable")) << Report;
    }
  }
}

// A hop probed on several flows: the line names the others, the JSON lists them all
// with their places; a hop of one flow carries no list.
TEST(TraceFormat, SeveralRespondersInLineAndJson) {
  TComputerList Hops;
  TLocationList Locations;
  BuildRoute({{prExpired, "198.51.100.2", 2, {{48.1, 11.6}}}, {prSuccess, "203.0.113.2", 4}}, Hops,
             Locations);
  Hops.Items(0).SetResponders(
      {{TIPAddr::Create("198.51.100.2"), 2, 9}, {TIPAddr::Create("198.51.100.10"), 3, 7}});
  EXPECT_EQ(HopLine(1, Hops.Items(0)), " 1  198.51.100.2  2.0ms  also 198.51.100.10 3ms");
  EXPECT_EQ(HopLine(2, Hops.Items(1)), " 2  203.0.113.2  4.0ms");
  const auto Document = nlohmann::json::parse(
      TraceReportJson("203.0.113.2", Hops, Locations, std::nullopt, std::nullopt, std::nullopt));
  const auto& Responders = Document["hops"][0]["responders"];
  ASSERT_EQ(Responders.size(), 2u);
  EXPECT_EQ(Responders[0]["address"], "198.51.100.2");
  EXPECT_EQ(Responders[0]["flows"], 9);
  EXPECT_EQ(Responders[0]["location"]["lat"], 48.1);
  EXPECT_EQ(Responders[1]["address"], "198.51.100.10");
  EXPECT_EQ(Responders[1]["rtt"], 3);
  EXPECT_TRUE(Responders[1]["location"].is_null());
  EXPECT_FALSE(Document["hops"][1].contains("responders"));
  EXPECT_FALSE(Document.contains("probe"));
}

// What was sent, after the target: the port only where there is one, the fallback's
// note only where there was one.
TEST(TraceFormat, JsonSaysWhatWasSent) {
  TComputerList Hops;
  TLocationList Locations;
  BuildRoute({{prSuccess, "203.0.113.2", 4}}, Hops, Locations);
  struct TCase {
    TProbeUsed Probe;
    nlohmann::json Expected;
  } Cases[] = {
      {{},
       {{"protocol", "icmp"}, {"port", nullptr}, {"classic", false}, {"flows", 1}, {"fallback", nullptr}}},
      {{{pkUDP, 0, false}, 1, "tracing with UDP instead"},
       {{"protocol", "udp"},
        {"port", 33434},
        {"classic", false},
        {"flows", 1},
        {"fallback", "tracing with UDP instead"}}},
      {{{pkTCP, 80, false}, 16, ""},
       {{"protocol", "tcp"}, {"port", 80}, {"classic", false}, {"flows", 16}, {"fallback", nullptr}}},
  };
  for (const TCase& C : Cases) {
    const auto Document = nlohmann::ordered_json::parse(TraceReportJson(
        "203.0.113.2", Hops, Locations, std::nullopt, std::nullopt, std::nullopt, std::nullopt, C.Probe));
    EXPECT_EQ(nlohmann::json(Document["probe"]), C.Expected);
    EXPECT_EQ(std::next(Document.begin()).key(), "probe");
  }
}

TEST(TraceFormat, JsonAndNotesMarkPlacesThatCannotBeTrue) {
  TComputerList Hops;
  TLocationList Locations;
  // Berlin, then Sydney 0 ms later: the second place cannot be true.
  BuildRoute(
      {{prExpired, "192.0.2.1", 0, {{52.52, 13.40}}}, {prSuccess, "203.0.113.2", 0, {{-33.87, 151.21}}}},
      Hops, Locations);
  const auto Document = nlohmann::json::parse(
      TraceReportJson("203.0.113.2", Hops, Locations, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(Document["hops"][0]["plausible"], true);
  EXPECT_FALSE(Document["hops"][0].contains("implausible_reason"));
  EXPECT_TRUE(Document["hops"][0]["location"]["as"].is_null());  // no network known
  EXPECT_EQ(Document["hops"][1]["plausible"], false);
  EXPECT_NE(Document["hops"][1]["implausible_reason"].get<std::string>().find("km apart"), std::string::npos);
  const std::vector<std::string> Notes = ImplausibleNotes(Hops, Locations);
  ASSERT_EQ(Notes.size(), 1u);
  EXPECT_EQ(Notes[0].rfind("    note: hop 2: Cannot be placed there: ", 0), 0u) << Notes[0];
  // The note names the places, which are the service's text.
  Locations.Items(TIPAddr::Create("203.0.113.2")).SetCityName("Sydney\nforged");
  EXPECT_NE(ImplausibleNotes(Hops, Locations).at(0).find("(Sydney\\x0aforged)"), std::string::npos);
}

// Where each place came from, in the JSON, the place lines and the notes under them: a
// name's city taken, a name's city refused, a database's city, and a refused hint for an
// address the database did not know at all.
TEST(TraceFormat, JsonAndLinesSayWhereAPlaceCameFrom) {
  TComputerList Hops;
  TLocationList Locations;
  BuildRoute({{prExpired, "192.0.2.1", 0, {{51.3, 9.5}}},
              {prExpired, "198.51.100.1", 1, {{50.10, 8.77}}},
              {prExpired, "198.51.100.5", 1},
              {prSuccess, "203.0.113.2", 2, {{51.3, 9.5}}}},
             Hops, Locations);
  TLocationItem& Germany = Locations.Items(TIPAddr::Create("192.0.2.1"));
  Germany.SetCountryName("Germany");
  Germany.SetCountryCode("DE");
  Germany.SetAccuracyKm(1000);
  Germany.SetASNumber(64500);
  Locations.Items(TIPAddr::Create("203.0.113.2")).Assign(Germany);
  Locations.Items(TIPAddr::Create("198.51.100.1")).SetCityName("Offenbach");
  Locations.Items(TIPAddr::Create("198.51.100.1")).SetAccuracyKm(20);
  const TNameHint Fra{"fra", THintKind::Iata, {{"Frankfurt am Main", "DE", 50.11, 8.68, 763380}}};
  const TNameHint Syd{"syd", THintKind::Iata, {{"Sydney", "AU", -33.87, 151.21, 4627345}}};
  ApplyNameHints(Hops, {{TIPAddr::Create("192.0.2.1"), Fra}, {TIPAddr::Create("198.51.100.5"), Syd}},
                 Locations);

  const auto Document = nlohmann::json::parse(
      TraceReportJson("203.0.113.2", Hops, Locations, std::nullopt, std::nullopt, std::nullopt));
  const auto& Named = Document["hops"][0]["location"];
  EXPECT_EQ(Named["city"], "Frankfurt am Main");
  EXPECT_EQ(Named["source"], "name");
  EXPECT_EQ(Named["accuracy_km"], kNameHintAccuracyKm);
  EXPECT_EQ(Named["database_place"]["accuracy_km"], 1000.0);
  EXPECT_EQ(Named["database_place"]["country_code"], "DE");
  EXPECT_EQ(Named["name_hint"]["kind"], "iata");
  EXPECT_TRUE(Named["name_hint"]["rejected"].is_null());
  const auto& Database = Document["hops"][1]["location"];
  EXPECT_EQ(Database["source"], "database");
  EXPECT_EQ(Database["accuracy_km"], 20.0);
  EXPECT_FALSE(Database.contains("database_place"));
  EXPECT_FALSE(Database.contains("name_hint"));
  // Known to nobody but its name, which the times refuse: the hint and why.
  const auto& Refused = Document["hops"][2]["location"];
  EXPECT_EQ(Refused["source"], "database");
  EXPECT_TRUE(Refused["accuracy_km"].is_null());
  EXPECT_EQ(Refused["name_hint"]["code"], "syd");
  EXPECT_EQ(Refused["name_hint"]["country_code"], "AU");
  EXPECT_EQ(Refused["name_hint"]["lon"], 151.21);
  const std::string Reason = Refused["name_hint"]["rejected"].get<std::string>();
  EXPECT_NE(Reason.find("km from hop 1 (Frankfurt am Main), but light in fibre covers at most 300 km"),
            std::string::npos)
      << Reason;
  // A country's middle is no point of the route, so it is not judged either.
  EXPECT_EQ(Document["hops"][3]["location"]["source"], "database");

  EXPECT_EQ(PlaceLine(TIPAddr::Create("192.0.2.1"), Locations.Items(TIPAddr::Create("192.0.2.1"))),
            "    192.0.2.1  Frankfurt am Main, Germany (from its name)  AS64500");
  EXPECT_EQ(PlaceLine(TIPAddr::Create("203.0.113.2"), Locations.Items(TIPAddr::Create("203.0.113.2"))),
            "    203.0.113.2  Germany  AS64500");
  EXPECT_EQ(RejectedHintNotes(Hops, Locations),
            (std::vector<std::string>{"Not placed by its name: hop 3 (198.51.100.5): " + Reason}));
}

TEST(TraceTarget, HostComesOutOfWhatWasTyped) {
  struct Case {
    const char* Text;
    const char* Expected;
  };
  // Without "://" a path comes off and the rest is a host and port; "@" and "?" stay.
  // White space around the text (a pasted line end) goes first; inside, it stays.
  const Case Plain[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"example.net/a/b", "example.net"},
      {"/path", ""},
      {"user@host/x", "user@host"},
      {"host?q=1", "host?q=1"},
      {"2001:db8::1", "2001:db8::1"},  // several colons: an IPv6 literal, not a port
      {"203.0.113.10:80", "203.0.113.10"},
      {"host.example:443", "host.example"},
      {"[2001:db8:2a::10]", "2001:db8:2a::10"},
      {"[2001:db8:2a::10]:443/x", "2001:db8:2a::10"},
      {"[2001:db8::1", "[2001:db8::1"},  // never closed: left as typed
      {"203.0.113.18\n", "203.0.113.18"},
      {" \t203.0.113.18 \r\n", "203.0.113.18"},
      {" host ", "host"},
      {"203.0.113.18 203.0.113.19", "203.0.113.18 203.0.113.19"},
      {" \n", ""},
  };
  // With "://" the rest is read as a URL's authority.
  const Case Web[] = {
      {"https://example.net/a/b", "example.net"},
      {"ftp://192.0.2.1", "192.0.2.1"},
      {"https://host:8443/", "host"},
      {"http://host:", "host"},
      {"https://user@host/", "host"},
      {"https://user:secret@host:8443/x", "host"},
      {"https://a@b@host/", "host"},        // user information ends at the last "@"
      {"https://host?next=a@b/c", "host"},  // an "@" or "/" in the query is not the authority's
      {"https://host#top", "host"},
      {"http://[2001:db8::1]/", "2001:db8::1"},
      {"http://[2001:db8::1]:8080/x", "2001:db8::1"},
      {"http://user@[2001:db8::1]:8080", "2001:db8::1"},
      {"http://[2001:db8::1", "[2001:db8::1"},  // never closed: left as typed
      {"http://2001:db8::1/", "2001:db8::1"},   // several colons: an unbracketed IPv6 literal
      {"http://2001:db8::1:8080/", "2001:db8::1:8080"},
      {"https:// host :80/", " host "},  // white space inside the text stays
      {" https://example.net/\n", "example.net"},
      {"https://", ""},
      {"https:///path", ""},
      {"a://b://c/d", "b"},
  };
  for (const auto& Cases : {std::span<const Case>(Plain), std::span<const Case>(Web)})
    for (const Case& C : Cases)
      EXPECT_EQ(StripTargetText(C.Text), C.Expected) << C.Text;
}

TEST(TraceTarget, AddressLiteralsInWebAddressesNeedNoLookup) {
  struct Case {
    const char* Text;
    TAddrType Asked;  // the family a name would be looked up in
    TAddrType Ver;
    const char* Address;
  };
  const Case Cases[] = {
      {"http://203.0.113.2/index.html", atIPv6, atIPv4, "203.0.113.2"},
      {"https://user@203.0.113.2:8443/", atIPv6, atIPv4, "203.0.113.2"},
      {"2001:db8::1", atIPv4, atIPv6, "2001:db8::1"},
      {"http://[2001:db8::1]:8080/x", atIPv4, atIPv6, "2001:db8::1"},
      {"http://2001:db8::1/", atIPv4, atIPv6, "2001:db8::1"},
      {"203.0.113.18\n", atIPv6, atIPv4, "203.0.113.18"},
      {"203.0.113.10:80", atIPv6, atIPv4, "203.0.113.10"},
      {"[2001:db8:2a::10]", atIPv4, atIPv6, "2001:db8:2a::10"},
      // An IPv4-mapped address is the IPv4 address it holds: no ICMPv6 echo reaches it.
      {"::ffff:192.0.2.65", atIPv6, atIPv4, "192.0.2.65"},
      {"::FFFF:c000:241", atIPv4, atIPv4, "192.0.2.65"},
      {"http://[::ffff:192.0.2.65]:8080/", atIPv6, atIPv4, "192.0.2.65"},
      {"::ffff:0:192.0.2.65", atIPv4, atIPv6, "::ffff:0:c000:241"},  // translated, not mapped
      {"64:ff9b::192.0.2.65", atIPv4, atIPv6, "64:ff9b::c000:241"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    TIPAddr Address;
    ASSERT_TRUE(ResolveTarget(C.Text, C.Asked, Address));
    EXPECT_EQ(Address.Ver, C.Ver);
    EXPECT_EQ(Address.ToString(), C.Address);
  }
}

}  // namespace
}  // namespace orbitrace
