/*
 * Checks how a route becomes a geolocation request and how the service's reply becomes places on
 * that route. Each case fills fresh hop and location lists through BuildRoute, then passes them to
 * one of two functions. BuildGeoRequest writes compact JSON naming the target and the answering
 * addresses. ParseGeoData writes reply fields into location items already listed, and signals a
 * refusal either by returning false or by raising one of three error types. FindJSONValue, the
 * slash-path walker under the parser, is checked on its own.
 */
#include "Core.Routing.h"
#include "RouteFixtures.h"

#include <gtest/gtest.h>

namespace orbitrace {
namespace {

using nlohmann::json;
using test::BuildRoute;
using test::THop;

TEST(GeoRequest, CompactMembersInOrderItemsInHopOrder) {
  TComputerList Hops;
  TLocationList Locations;
  BuildRoute({{prExpired, "192.0.2.1"},
              {prNone, ""},
              {prExpired, "198.51.100.1"},
              {prExpired, "192.0.2.1"},
              {prSuccess, "203.0.113.2"}},
             Hops, Locations);
  EXPECT_EQ(
      BuildGeoRequest(TIPAddr::Create("203.0.113.2"), Hops, Locations),
      R"({"version":1,"target":"203.0.113.2","items":["192.0.2.1","198.51.100.1","192.0.2.1","203.0.113.2"]})");

  TComputerList Hops6;
  TLocationList Locations6;
  // The IPv6 route checks the same request shape, with addresses written in their compressed text
  // form.
  BuildRoute({{prExpired, "2001:db8:1::1"}, {prSuccess, "2001:db8:3::2"}}, Hops6, Locations6);
  EXPECT_EQ(BuildGeoRequest(TIPAddr::Create("2001:db8:3::2"), Hops6, Locations6),
            R"({"version":1,"target":"2001:db8:3::2","items":["2001:db8:1::1","2001:db8:3::2"]})");
}

// The other addresses that answered a hop on its flows are placed too, for the map's
// fan: after the hops, each once, only those the route keeps a place for, and no more
// than the service takes.
TEST(GeoRequest, OtherRespondersAfterTheHops) {
  // Turns address texts into hop responders, each with the same two trailing fields of 1, so that
  // each hop's list fits on one line below.
  const auto Responders = [](std::initializer_list<const char*> Addresses) {
    std::vector<THopResponder> List;
    for (const char* Address : Addresses)
      List.push_back({TIPAddr::Create(Address), 1, 1});
    return List;
  };
  TComputerList Hops;
  TLocationList Locations;
  BuildRoute({{prExpired, "192.0.2.1"}, {prExpired, "198.51.100.1"}, {prSuccess, "203.0.113.2"}}, Hops,
             Locations);
  Hops.Items(0).SetResponders(Responders({"192.0.2.1", "192.0.2.11", "192.0.2.21", "198.51.100.1"}));
  Hops.Items(1).SetResponders(Responders({"198.51.100.1", "192.0.2.11"}));
  for (const char* Kept : {"192.0.2.11", "198.51.100.1"})
    Locations.AddOrSetValue(TIPAddr::Create(Kept), std::make_unique<TLocationItem>());
  EXPECT_EQ(BuildGeoRequest(TIPAddr::Create("203.0.113.2"), Hops, Locations),
            R"({"version":1,"target":"203.0.113.2","items":["192.0.2.1","198.51.100.1","203.0.113.2",)"
            R"("192.0.2.11"]})");

  // Every TTL answered by kMaxFlows addresses of its own.
  TComputerList Wide;
  TLocationList WideLocations;
  // Builds kMaxTtl hops, each with its own address, plus kMaxFlows - 1 distinct IPv6 responders
  // per hop, all given a location entry, so that the request has to be cut at its item limit.
  std::vector<THop> Route;
  for (int32_t Ttl = 1; Ttl <= kMaxTtl; ++Ttl)
    Route.push_back({prExpired, "198.51.100." + std::to_string(Ttl)});
  BuildRoute(Route, Wide, WideLocations);
  for (int32_t Ttl = 1; Ttl <= kMaxTtl; ++Ttl) {
    // The hop's own address leads its list as the flow-0 answer; it already appears among the hop
    // items and is not added again as a responder.
    std::vector<THopResponder> List{{Wide.Items(static_cast<size_t>(Ttl - 1)).IPAddr(), 1, 1}};
    for (int32_t Flow = 1; Flow < kMaxFlows; ++Flow) {
      // For example, TTL 3 and flow 2 give 2001:db8::3:2, so no two responders share an address.
      const TIPAddr Address =
          TIPAddr::Create("2001:db8::" + std::to_string(Ttl) + ":" + std::to_string(Flow));
      List.push_back({Address, 1, 1});
      WideLocations.AddOrSetValue(Address, std::make_unique<TLocationItem>());
    }
    Wide.Items(static_cast<size_t>(Ttl - 1)).SetResponders(std::move(List));
  }
  const json Request = json::parse(BuildGeoRequest(TIPAddr::Create("203.0.113.2"), Wide, WideLocations));
  const json& Items = Request.at("items");
  // The list stops exactly at kMaxGeoRequestItems instead of taking every candidate.
  ASSERT_EQ(Items.size(), kMaxGeoRequestItems);
  EXPECT_EQ(Items[0], "198.51.100.1");
  // The hops fill indices 0 to kMaxTtl - 1 in TTL order, so index kMaxTtl holds TTL 1's first
  // other responder: responders come after all hops.
  EXPECT_EQ(Items[static_cast<size_t>(kMaxTtl)], "2001:db8::1:1");
}

// Going by the cases, a lookup succeeds only on a value that is neither null nor an object. A text
// met before the path ends is taken, as with "s/more/segments". An empty path, a different letter
// case, a missing member and a null root all fail and leave Value null.
TEST(GeoReply, FindJSONValueRules) {
  const json Obj = json::parse(R"({"s":"text","n":null,"a":[1],"o":{"x":5,"deep":{"y":true}},"num":1.5})");
  struct Case {
    const char* Path;
    bool Found;
    const char* Dump;  // of the value found
  } Cases[] = {
      {"", false, ""},        {"s", true, "\"text\""},    {"s/more/segments", true, "\"text\""},
      {"n", false, ""},       {"a", true, "[1]"},         {"o", false, ""},
      {"o/x", true, "5"},     {"o/deep/y", true, "true"}, {"o/deep", false, ""},
      {"missing", false, ""}, {"S", false, ""},           {"num", true, "1.5"},
  };
  for (const Case& C : Cases) {
    const json* Value = nullptr;
    EXPECT_EQ(FindJSONValue(&Obj, C.Path, Value), C.Found) << C.Path;
    if (C.Found && Value != nullptr) {
      EXPECT_EQ(Value->dump(), C.Dump) << C.Path;
    }
    if (!C.Found) {
      EXPECT_EQ(Value, nullptr) << C.Path;
    }
  }
  const json* Value = nullptr;
  EXPECT_FALSE(FindJSONValue(nullptr, "s", Value));
}

// How a ParseGeoData call ended: the value it returned, or which of the three error types it
// raised.
enum TOutcome { oFalse, oTrue, oInvalidCast, oConvert, oList };

struct TExpected {
  double Lat = 0, Long = 0;
  const char* City = "";
  const char* Country = "";
  const char* CountryCode = "";
  const char* Continent = "";
  const char* ContinentCode = "";
};

TEST(GeoReply, ParseTable) {
  // The route's answering addresses are 192.0.2.1 and 203.0.113.2; fields are checked
  // on 192.0.2.1.
  struct Case {
    const char* Name;
    std::string Reply;
    TOutcome Outcome;
    TExpected Expected;
  } Cases[] = {
      {"full record",
       R"([{"item":"192.0.2.1","info":{"location":{"latitude":52.52,"longitude":13.4},)"
       R"("continent":{"code":"EU","names":{"en":"Europe"}},"country":{"iso_code":"DE","names":{"en":"Germany"}},)"
       R"("city":{"names":{"en":"Berlin"}}}}])",
       oTrue,
       {52.52, 13.4, "Berlin", "Germany", "DE", "Europe", "EU"}},
      {"not JSON", "<html>busy</html>", oFalse, {}},
      {"truncated JSON", R"([{"item":"192.0.2.1")", oFalse, {}},
      {"not an array", R"({"item":"192.0.2.1"})", oFalse, {}},
      {"empty array", "[]", oTrue, {}},
      {"element not an object", "[5]", oInvalidCast, {}},
      {"element without item", R"([{"info":{}}])", oConvert, {}},
      {"item not text", R"([{"item":19}])", oConvert, {}},
      {"item names no address", R"([{"item":"router"}])", oConvert, {}},
      {"item not on the route", R"([{"item":"198.51.100.77"}])", oList, {}},
      {"latitude null sets nothing",
       R"([{"item":"192.0.2.1","info":{"location":{"latitude":null}}}])",
       oTrue,
       {}},
      {"info as a string reaches the latitude", R"([{"item":"192.0.2.1","info":"n/a"}])", oInvalidCast, {}},
      {"latitude as a string",
       R"([{"item":"192.0.2.1","info":{"location":{"latitude":"52.5"}}}])",
       oInvalidCast,
       {}},
      {"longitude as true",
       R"([{"item":"192.0.2.1","info":{"location":{"longitude":true}}}])",
       oInvalidCast,
       {}},
      {"latitude as an array",
       R"([{"item":"192.0.2.1","info":{"location":{"latitude":[1]}}}])",
       oInvalidCast,
       {}},
      {"texts from a number, a boolean and an array",
       R"([{"item":"192.0.2.1","info":{"country":{"iso_code":276,"names":{"en":true}},"city":{"names":{"en":["x"]}}}}])",
       oTrue,
       {0, 0, "", "true", "276"}},
      {"a path ending on an object leaves the field",
       R"([{"item":"192.0.2.1","info":{"city":{"names":{"en":{"x":1}}},"continent":{"code":"EU"}}}])",
       oTrue,
       {0, 0, "", "", "", "", "EU"}},
      {"the later element for one address writes last",
       R"([{"item":"192.0.2.1","info":{"country":{"iso_code":"DE"}}},{"item":"192.0.2.1","info":{"country":{"iso_code":"FR"}}}])",
       oTrue,
       {0, 0, "", "", "FR"}},
      {"a repeated member name: the first counts",
       R"([{"item":"192.0.2.1","info":{"country":{"iso_code":"DE","iso_code":"FR"}}}])",
       oTrue,
       {0, 0, "", "", "DE"}},
      {"a repeated member holding an object: the first still counts after it",
       R"([{"item":"192.0.2.1","info":{"country":{"iso_code":"DE"}},"x":1,"x":{},"info":{"country":{"iso_code":"FR"}}}])",
       oTrue,
       {0, 0, "", "", "DE"}},
      {"a repeated member holding an object hides no later member",
       R"([{"item":"192.0.2.1","x":1,"x":[{"info":0}],"info":{"country":{"iso_code":"DE"}}}])",
       oTrue,
       {0, 0, "", "", "DE"}},
      {"earlier elements stay written when a later one fails",
       R"([{"item":"192.0.2.1","info":{"country":{"iso_code":"DE"}}},{"item":"192.0.2.99"}])",
       oList,
       {0, 0, "", "", "DE"}},
      {"raw Latin-1 bytes read as Latin-1",
       "[{\"item\":\"192.0.2.1\",\"info\":{\"city\":{\"names\":{\"en\":\"M\xfcnchen\"}}}}]",
       oTrue,
       {0, 0, "M\xc3\xbcnchen"}},
      {"UTF-8 and escapes stay as they are",
       R"([{"item":"192.0.2.1","info":{"city":{"names":{"en":"Z\u00fcrich"}},"country":{"names":{"en":"Schweiz Ö"}}}}])",
       oTrue,
       {0, 0, "Z\xc3\xbcrich", "Schweiz \xc3\x96"}},
      // A point off the earth is no location; the place's names stay.
      {"latitude 95",
       R"([{"item":"192.0.2.1","info":{"location":{"latitude":95,"longitude":13.4},"city":{"names":{"en":"Berlin"}}}}])",
       oTrue,
       {0, 0, "Berlin"}},
      {"longitude 500",
       R"([{"item":"192.0.2.1","info":{"location":{"latitude":52.5,"longitude":500}}}])",
       oTrue,
       {}},
      {"latitude 1e300",
       R"([{"item":"192.0.2.1","info":{"location":{"latitude":1e300,"longitude":13.4}}}])",
       oTrue,
       {}},
      {"longitude just below -180",
       R"([{"item":"192.0.2.1","info":{"location":{"latitude":1,"longitude":-180.000001}}}])",
       oTrue,
       {}},
      {"latitude 95 then a longitude that raises",
       R"([{"item":"192.0.2.1","info":{"location":{"latitude":95,"longitude":"east"}}}])",
       oInvalidCast,
       {}},
      {"the poles and the date line are on the earth",
       R"([{"item":"192.0.2.1","info":{"location":{"latitude":-90,"longitude":180}}}])",
       oTrue,
       {-90, 180}},
      {"nesting beyond the limit is refused", std::string(200, '[') + std::string(200, ']'), oFalse, {}},
  };
  // Each case gets a new route, so writes from one case never show in the next.
  for (const Case& C : Cases) {
    TComputerList Hops;
    TLocationList Locations;
    BuildRoute({{prExpired, "192.0.2.1"}, {prSuccess, "203.0.113.2"}}, Hops, Locations);
    // The three catches map each error type to its outcome; any other exception fails the whole
    // test.
    TOutcome Outcome;
    try {
      Outcome = ParseGeoData(C.Reply, Locations) ? oTrue : oFalse;
    } catch (const EInvalidCast&) {
      Outcome = oInvalidCast;
    } catch (const EConvertError&) {
      Outcome = oConvert;
    } catch (const EListError&) {
      Outcome = oList;
    }
    EXPECT_EQ(Outcome, C.Outcome) << C.Name;
    // The item is read back whatever the outcome, which checks that fields written before an error
    // stay written.
    const TLocationItem& Item = Locations.Items(TIPAddr::Create("192.0.2.1"));
    EXPECT_EQ(Item.Lat(), C.Expected.Lat) << C.Name;
    EXPECT_EQ(Item.Long(), C.Expected.Long) << C.Name;
    EXPECT_EQ(Item.CityName(), C.Expected.City) << C.Name;
    EXPECT_EQ(Item.CountryName(), C.Expected.Country) << C.Name;
    EXPECT_EQ(Item.CountryCode(), C.Expected.CountryCode) << C.Name;
    EXPECT_EQ(Item.ContinentName(), C.Expected.Continent) << C.Name;
    EXPECT_EQ(Item.ContinentCode(), C.Expected.ContinentCode) << C.Name;
    // The count stays 2 in every case: a reply never adds an entry, and an address off the route
    // raises EListError instead.
    EXPECT_EQ(Locations.Count(), 2u) << C.Name;
  }
}

// The network rides in traits; one the service garbled is left out, never the place.
TEST(GeoReply, NetworkFromTraits) {
  struct Case {
    const char* Traits;
    uint32_t Number;
    const char* Organization;
  } Cases[] = {
      {R"({"autonomous_system_number":64500,"autonomous_system_organization":"Example Net"})", 64500,
       "Example Net"},
      {R"({"autonomous_system_number":4294967295})", 4294967295u, ""},
      {R"({"autonomous_system_number":4294967296,"autonomous_system_organization":"Too Big"})", 0, "Too Big"},
      {R"({"autonomous_system_number":-1})", 0, ""},
      {R"({"autonomous_system_number":"64500"})", 0, ""},
      {R"({"autonomous_system_number":64500.5})", 0, ""},
      {R"({"autonomous_system_number":null})", 0, ""},
      {R"("none")", 0, "none"},  // a path that meets a text early takes it, as for every field
  };
  for (const Case& C : Cases) {
    TComputerList Hops;
    TLocationList Locations;
    BuildRoute({{prSuccess, "192.0.2.1"}}, Hops, Locations);
    // Traits is spliced in as a raw JSON value, so a case may put a plain string where the object
    // would be.
    const std::string Reply =
        std::string(
            R"([{"item":"192.0.2.1","info":{"location":{"latitude":52.5,"longitude":13.4},"traits":)") +
        C.Traits + "}}]";
    // The parse succeeds in every case. 4294967296 overflows uint32_t and, like -1, quoted text, a
    // fraction or null, reads as 0. The organization is still kept, and the latitude stays 52.5.
    ASSERT_TRUE(ParseGeoData(Reply, Locations)) << C.Traits;
    const TLocationItem& Item = Locations.Items(TIPAddr::Create("192.0.2.1"));
    EXPECT_EQ(Item.ASNumber(), C.Number) << C.Traits;
    EXPECT_EQ(Item.ASOrganization(), C.Organization) << C.Traits;
    EXPECT_EQ(Item.Lat(), 52.5) << C.Traits;
  }
}

// The radius within which the place lies; one that is not a positive number is not said,
// and never costs the hop its place.
TEST(GeoReply, AccuracyRadius) {
  struct Case {
    const char* Radius;
    double Km;
  } Cases[] = {
      {"1000", 1000}, {"20", 20}, {"0.5", 0.5}, {"0", 0}, {"-5", 0}, {"\"100\"", 0}, {"null", 0},
  };
  for (const Case& C : Cases) {
    TComputerList Hops;
    TLocationList Locations;
    BuildRoute({{prSuccess, "192.0.2.1"}}, Hops, Locations);
    // The radius is spliced in raw, so "\"100\"" arrives as a JSON string, not a number.
    const std::string Reply =
        std::string(R"([{"item":"192.0.2.1","info":{"location":{"latitude":51.3,"longitude":9.5,)") +
        R"("accuracy_radius":)" + C.Radius + R"(},"country":{"iso_code":"DE"}}}])";
    ASSERT_TRUE(ParseGeoData(Reply, Locations)) << C.Radius;
    const TLocationItem& Item = Locations.Items(TIPAddr::Create("192.0.2.1"));
    // Zero, negative, quoted and null radii all read as 0 and raise no error, unlike a quoted
    // latitude.
    EXPECT_EQ(Item.AccuracyKm(), C.Km) << C.Radius;
    EXPECT_EQ(Item.Lat(), 51.3) << C.Radius;
    // The place keeps its database source for every radius, usable or not.
    EXPECT_EQ(Item.Source(), TPlaceSource::Database) << C.Radius;
  }
}

}  // namespace
}  // namespace orbitrace
