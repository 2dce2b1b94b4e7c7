#include "Core.Routing.h"
#include "RouteFixtures.h"
#include "Core.PrintableText.h"
#include "Core.Thread.h"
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
  const std::locale grouped(std::locale::classic(), new TCommaGroups);
  struct Case {
    uint32_t Distance;
    const char* Expected;
  } cases[] = {
      {0, "Distance: "},
      {1, "Distance: 0km [0mi]"},
      {500, "Distance: 1km [0mi]"},
      {804, "Distance: 1km [0mi]"},
      {805, "Distance: 1km [1mi]"},
      {2500, "Distance: 3km [2mi]"},
      {1234567, "Distance: 1,235km [767mi]"},
      {1234567890, "Distance: 1,234,568km [767,125mi]"},
  };
  for (const Case& c : cases) EXPECT_EQ(DistanceLabel(c.Distance, grouped), c.Expected);
  EXPECT_EQ(DistanceLabel(1234567, std::locale::classic()), "Distance: 1235km [767mi]");
  // A target that answers within the millisecond is not one that never answered.
  EXPECT_EQ(RoundTripLabel(0, false), "Round-trip time: ");
  EXPECT_EQ(RoundTripLabel(0, true), "Round-trip time: <1ms");
  EXPECT_EQ(RoundTripLabel(187, true), "Round-trip time: 187ms");
  EXPECT_EQ(HopsLabel(0), "Hops: ");
  EXPECT_EQ(HopsLabel(12), "Hops: 12");
}

TEST(TraceFormat, PlaceAndHopLines) {
  struct Case {
    const char* City;
    const char* Country;
    const char* Continent;
    const char* Expected;
  } cases[] = {
      {"Berlin", "Germany", "Europe", "Berlin, Germany"},
      {"", "Germany", "Europe", "Germany"},
      {"Berlin", "", "Europe", "Europe"},
      {"", "", "Europe", "Europe"},
      {"Berlin", "", "", ""},
  };
  for (const Case& c : cases) {
    TLocationItem location;
    location.SetCityName(c.City);
    location.SetCountryName(c.Country);
    location.SetContinentName(c.Continent);
    EXPECT_EQ(PlaceText(location), c.Expected);
  }
  struct LineCase {
    const char* Country;
    uint32_t Number;
    const char* Organization;
    const char* Expected;
  } lines[] = {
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
  for (const LineCase& c : lines) {
    TLocationItem location;
    location.SetCountryName(c.Country);
    location.SetASNumber(c.Number);
    location.SetASOrganization(c.Organization);
    EXPECT_EQ(PlaceLine(TIPAddr::Create("192.0.2.1"), location), c.Expected);
  }
  TComputerItem hop;
  EXPECT_EQ(HopLine(3, hop), " 3  *");
  hop.SetResult(prExpired);
  hop.SetIPAddr(TIPAddr::Create("192.0.2.1"));
  hop.SetRTT(0);
  EXPECT_EQ(HopLine(12, hop), "12  192.0.2.1  0ms");
}

TEST(TraceFormat, PrintableTextShowsControlsAndKeepsLetters) {
  struct Case {
    std::string Text;
    const char* Expected;
  } cases[] = {
      {"Zürich, Österreich 東京 Київ", "Zürich, Österreich 東京 Київ"},
      {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b" "31m \xc2\x85", "c1 \\x9b31m \\x85"},      // CSI and NEL as UTF-8
      {"\xc2\xa0nbsp \xc2\xbf", "\xc2\xa0nbsp \xc2\xbf"},       // just past C1: letters
      {"raw \x9b" "31m", "raw \\x9b31m"},                             // an 8-bit CSI byte
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "line\\u2028para\\u2029"},
      {"back\\slash \\x41", "back\\slash \\x41"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.Text), c.Expected) << c.Text;
}

// A name from the resolver stands after its hop's columns, printable like the places.
TEST(TraceOutput, NamesCannotForgeLines) {
  TCallLoop loop;
  const TIPAddr address = TIPAddr::Create("192.0.2.2");
  THostNames names(loop, nullptr, [](const TIPAddr&, std::string& Name) {
    Name = "r1\x1b[2J\nforged.example";
    return true;
  });
  names.Lookup(address);
  ASSERT_TRUE(loop.RunUntil([&] { return names.Settled(); }, std::chrono::seconds(5)));
  std::ostringstream out;
  TTraceOutput output(out, &names);
  output.AddHop(" 1  192.0.2.2  1ms", address);
  ASSERT_TRUE(output.Flush());
  EXPECT_EQ(out.str(), " 1  192.0.2.2  1ms  r1\\x1b[2J\\x0aforged.example\n");
}

TEST(TraceFormat, JsonReport) {
  TComputerList hops;
  TLocationList locations;
  BuildRoute({{prExpired, "192.0.2.1", 1, {{52.5, 13.25}}}, {prNone, ""}, {prSuccess, "203.0.113.2", 4}},
             hops, locations);
  locations.Items(TIPAddr::Create("192.0.2.1")).SetCityName("Berlin");
  locations.Items(TIPAddr::Create("192.0.2.1")).SetASNumber(64500);
  locations.Items(TIPAddr::Create("192.0.2.1")).SetASOrganization("Example Net");
  const auto document = nlohmann::json::parse(
      TraceReportJson("203.0.113.2", hops, locations, TTraceSummary{111195, 4, 3}, std::nullopt, "boom"));
  EXPECT_EQ(document["target"], "203.0.113.2");
  ASSERT_EQ(document["hops"].size(), 3u);
  EXPECT_EQ(document["hops"][0]["ttl"], 1);
  EXPECT_EQ(document["hops"][0]["result"], "expired");
  EXPECT_EQ(document["hops"][0]["location"]["lat"], 52.5);
  EXPECT_EQ(document["hops"][0]["location"]["city"], "Berlin");
  EXPECT_EQ(document["hops"][0]["location"]["as"], (nlohmann::json{{"number", 64500}, {"organization", "Example Net"}}));
  EXPECT_EQ(document["hops"][1]["address"], "*");
  EXPECT_EQ(document["hops"][1]["result"], "none");
  EXPECT_TRUE(document["hops"][1]["location"].is_null());
  EXPECT_EQ(document["hops"][2]["rtt"], 4);
  EXPECT_TRUE(document["hops"][2]["location"].is_null());  // entry left blank
  EXPECT_EQ(document["summary"]["distance"], 111195);
  EXPECT_TRUE(document["map"].is_null());
  EXPECT_EQ(document["error"], "boom");
}

TEST(TraceFormat, JsonAndNotesMarkPlacesThatCannotBeTrue) {
  TComputerList hops;
  TLocationList locations;
  // Berlin, then Sydney 0 ms later: the second place cannot be true.
  BuildRoute({{prExpired, "192.0.2.1", 0, {{52.52, 13.40}}}, {prSuccess, "203.0.113.2", 0, {{-33.87, 151.21}}}},
             hops, locations);
  const auto document = nlohmann::json::parse(
      TraceReportJson("203.0.113.2", hops, locations, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(document["hops"][0]["plausible"], true);
  EXPECT_FALSE(document["hops"][0].contains("implausible_reason"));
  EXPECT_TRUE(document["hops"][0]["location"]["as"].is_null());  // no network known
  EXPECT_EQ(document["hops"][1]["plausible"], false);
  EXPECT_NE(document["hops"][1]["implausible_reason"].get<std::string>().find("km apart"), std::string::npos);
  const std::vector<std::string> notes = ImplausibleNotes(hops, locations);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("    note: hop 2: Cannot be placed there: ", 0), 0u) << notes[0];
  // The note names the places, which are the service's text.
  locations.Items(TIPAddr::Create("203.0.113.2")).SetCityName("Sydney\nforged");
  EXPECT_NE(ImplausibleNotes(hops, locations).at(0).find("(Sydney\\x0aforged)"), std::string::npos);
}

TEST(TraceTarget, HostComesOutOfWhatWasTyped) {
  struct Case {
    const char* Text;
    const char* Expected;
  };
  // Without "://" only a path comes off, as ever: ports, brackets, "@" and "?" stay.
  const Case plain[] = {
      {"192.0.2.1", "192.0.2.1"},   {"example.net/a/b", "example.net"}, {"/path", ""},
      {" host ", " host "},         {"host:8080", "host:8080"},         {"user@host/x", "user@host"},
      {"host?q=1", "host?q=1"},     {"[2001:db8::1]", "[2001:db8::1]"}, {"2001:db8::1", "2001:db8::1"},
  };
  // With "://" the rest is read as a URL's authority.
  const Case web[] = {
      {"https://example.net/a/b", "example.net"},
      {"ftp://192.0.2.1", "192.0.2.1"},
      {"https://host:8443/", "host"},
      {"http://host:", "host"},
      {"https://user@host/", "host"},
      {"https://user:secret@host:8443/x", "host"},
      {"https://a@b@host/", "host"},              // user information ends at the last "@"
      {"https://host?next=a@b/c", "host"},        // an "@" or "/" in the query is not the authority's
      {"https://host#top", "host"},
      {"http://[2001:db8::1]/", "2001:db8::1"},
      {"http://[2001:db8::1]:8080/x", "2001:db8::1"},
      {"http://user@[2001:db8::1]:8080", "2001:db8::1"},
      {"http://[2001:db8::1", "[2001:db8::1"},    // never closed: left as typed
      {"http://2001:db8::1/", "2001:db8::1"},     // several colons: an unbracketed IPv6 literal
      {"http://2001:db8::1:8080/", "2001:db8::1:8080"},
      {"https:// host :80/", " host "},          // no trimming
      {"https://", ""},
      {"https:///path", ""},
      {"a://b://c/d", "b"},
  };
  for (const auto& cases : {std::span<const Case>(plain), std::span<const Case>(web)})
    for (const Case& c : cases) EXPECT_EQ(StripTargetText(c.Text), c.Expected) << c.Text;
}

TEST(TraceTarget, AddressLiteralsInWebAddressesNeedNoLookup) {
  struct Case {
    const char* Text;
    TAddrType Asked;  // the family a name would be looked up in
    TAddrType Ver;
    const char* Address;
  };
  const Case cases[] = {
      {"http://203.0.113.2/index.html", atIPv6, atIPv4, "203.0.113.2"},
      {"https://user@203.0.113.2:8443/", atIPv6, atIPv4, "203.0.113.2"},
      {"2001:db8::1", atIPv4, atIPv6, "2001:db8::1"},
      {"http://[2001:db8::1]:8080/x", atIPv4, atIPv6, "2001:db8::1"},
      {"http://2001:db8::1/", atIPv4, atIPv6, "2001:db8::1"},
      // An IPv4-mapped address is the IPv4 address it holds: no ICMPv6 echo reaches it.
      {"::ffff:192.0.2.65", atIPv6, atIPv4, "192.0.2.65"},
      {"::FFFF:c000:241", atIPv4, atIPv4, "192.0.2.65"},
      {"http://[::ffff:192.0.2.65]:8080/", atIPv6, atIPv4, "192.0.2.65"},
      {"::ffff:0:192.0.2.65", atIPv4, atIPv6, "::ffff:0:c000:241"},  // translated, not mapped
      {"64:ff9b::192.0.2.65", atIPv4, atIPv6, "64:ff9b::c000:241"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TIPAddr address;
    ASSERT_TRUE(ResolveTarget(c.Text, c.Asked, address));
    EXPECT_EQ(address.Ver, c.Ver);
    EXPECT_EQ(address.ToString(), c.Address);
  }
}

}  // namespace
}  // namespace orbitrace
