/*
 * Tests the pieces of the map request URL and the whole URL they join into: size and scale, draw
 * scale, coordinate text, the marker, the route's path, and fan paths for hops answered by several
 * responders. Routes come from BuildRoute. SetResponders then gives chosen hops extra responders
 * and places them in the same location list. The expected strings show the order the pieces must
 * keep: size, then drawscale, then markers, then the route's path, then the fans. The pieces are
 * joined by &, and %7C stands for the separator inside a path.
 */
#include "Core.Routing.h"
#include "RouteFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <locale>

namespace orbitrace {
namespace {

using test::BuildRoute;
using test::THop;

// A size within 640 on both sides goes as is at scale 1. If either side is larger, both sides are
// halved by integer division and scale 2 is asked: 641x400 gives 320x200, and 1001x801 gives
// 500x400. Halving happens only once: 1282x10 gives 641x5, though 641 is still over 640.
TEST(MapUrl, SizePiece) {
  struct Case {
    TSize Size;
    const char* Expected;
  } Cases[] = {
      {{640, 640}, "?size=640x640&scale=1&"}, {{600, 400}, "?size=600x400&scale=1&"},
      {{641, 400}, "?size=320x200&scale=2&"}, {{1001, 801}, "?size=500x400&scale=2&"},
      {{640, 641}, "?size=320x320&scale=2&"}, {{1282, 10}, "?size=641x5&scale=2&"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(GetSizeParam(C.Size), C.Expected) << C.Size.cx << "x" << C.Size.cy;
}

// At a pixel ratio of 2 or more, a size that fits is asked at scale 2; a ratio of 3 still asks 2,
// the highest scale these cases show.
TEST(MapUrl, SizePieceForASharpScreen) {
  // A size that fits is asked for at scale 2; a larger one keeps the halving rule.
  struct Case {
    TSize Size;
    int32_t PixelRatio;
    const char* Expected;
  } Cases[] = {
      {{427, 412}, 2, "?size=427x412&scale=2&"},
      {{640, 640}, 3, "?size=640x640&scale=2&"},
      {{641, 400}, 2, "?size=320x200&scale=2&"},
      {{427, 412}, 1, "?size=427x412&scale=1&"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(GetSizeParam(C.Size, C.PixelRatio), C.Expected)
        << C.Size.cx << "x" << C.Size.cy << " @" << C.PixelRatio;
}

// Only a map whose sides were halved is drawn at scale 1's sizes: a map that fits asks
// as before, at either pixel ratio, and so does every request an outside service sees
// below the limit.
TEST(MapUrl, DrawScaleOnlyForHalvedSides) {
  // An empty Expected means no piece; only sizes that were halved get drawscale=1, whatever the
  // pixel ratio.
  struct Case {
    TSize Size;
    int32_t PixelRatio;
    const char* Expected;
  } Cases[] = {
      {{640, 640}, 1, ""},
      {{640, 640}, 2, ""},
      {{641, 400}, 1, "drawscale=1&"},
      {{400, 641}, 1, "drawscale=1&"},
      {{641, 400}, 2, "drawscale=1&"},
      {{1600, 250}, 1, "drawscale=1&"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(GetDrawScaleParam(C.Size, C.PixelRatio), C.Expected)
        << C.Size.cx << "x" << C.Size.cy << " @" << C.PixelRatio;
  TComputerList Hops;
  TLocationList Locations;
  BuildRoute({{prSuccess, "203.0.113.2", 1, {{3, 1}}}}, Hops, Locations);
  // 800x300 is halved to 400x150 at scale 2. The drawscale piece sits between the size piece and
  // the path. The default marker {} is 0,0, so no markers piece appears.
  EXPECT_EQ(
      BuildMapUrl("http://m", {800, 300}, {}, Hops, Locations),
      "http://m/maps/api/staticmap?size=400x150&scale=2&drawscale=1&path=color:0x0000ff%7Cweight:5%7C3,1");
}

// Up to 15 significant digits and no trailing zeros: 1/3 prints fifteen threes. A float widened to
// double shows its error (48.8582000732422). Values below 0.0001 in size, and very large ones, use
// an upper-case E with no plus sign or padding, while 0.0001 itself stays plain.
TEST(MapUrl, CoordinateText) {
  struct Case {
    double Value;
    const char* Expected;
  } Cases[] = {
      {48.8582, "48.8582"}, {static_cast<double>(48.8582f), "48.8582000732422"},
      {-33.9, "-33.9"},     {151.2, "151.2"},
      {100, "100"},         {0.0001, "0.0001"},
      {5e-5, "5E-5"},       {-3.25e-7, "-3.25E-7"},
      {9.9e-5, "9.9E-5"},   {1.0 / 3, "0.333333333333333"},
      {1.5e20, "1.5E20"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(FormatCoordinate(C.Value), C.Expected);
}

// A locale whose decimal separator is a comma must not reach the URL.
struct TCommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(MapUrl, CoordinatesIgnoreTheLocale) {
  // The locale takes ownership of the facet; the old global locale is put back before the check,
  // so a failure cannot leave the comma locale in place.
  const std::locale Previous = std::locale::global(std::locale(std::locale::classic(), new TCommaDecimal));
  // Both marker values are exact in float, so their text shows only whether the separator is a
  // dot.
  const std::string Text = FormatCoordinate(48.8582) + " " + GetMarkersParam({-33.5f, 151.25f});
  std::locale::global(Previous);
  EXPECT_EQ(Text, "48.8582 markers=-33.5,151.25&");
}

TEST(MapUrl, WholeUrlAsTheExampleReads) {
  TComputerList Hops;
  TLocationList Locations;
  BuildRoute(
      {{prExpired, "192.0.2.1", 1, {{48.8582, 2.2945}}}, {prSuccess, "203.0.113.2", 2, {{50.1109, 8.6821}}}},
      Hops, Locations);
  // The marker is passed as floats, so its text carries float widening, while the path's points
  // come from doubles and print short.
  EXPECT_EQ(BuildMapUrl("https://maps.example.net", {600, 400}, {48.8582f, 2.2945f}, Hops, Locations),
            "https://maps.example.net/maps/api/staticmap?size=600x400&scale=1&"
            "markers=48.8582000732422,2.29450011253357&"
            "path=color:0x0000ff%7Cweight:5%7C48.8582,2.2945%7C50.1109,8.6821");
}

TEST(MapUrl, PathAndMarkerPieces) {
  struct Case {
    const char* Name;
    std::vector<THop> Hops;
    TPointF Marker;
    // Two rules shown by the cases: a hop with either coordinate zero is left out of the path, yet
    // only a marker at exactly 0,0 is left out. An address met again is drawn again from its one
    // location.
    const char* Expected;  // behind the size piece
  } Cases[] = {
      {"nothing located, no marker",
       {{prExpired, "192.0.2.1"}, {prNone, ""}},
       {0, 0},
       "path=color:0x0000ff%7Cweight:5"},
      {"silent, unlocated and zero-coordinate hops are skipped",
       {{prExpired, "192.0.2.1", 1, {{1.5, 2.5}}},
        {prNone, ""},
        {prExpired, "192.0.2.2"},
        {prExpired, "192.0.2.3", 1, {{0, 7}}},
        {prSuccess, "203.0.113.2", 1, {{-3, -4}}}},
       {0, 0},
       "path=color:0x0000ff%7Cweight:5%7C1.5,2.5%7C-3,-4"},
      {"a router met twice is drawn twice",
       {{prExpired, "192.0.2.1", 1, {{1, 2}}}, {prExpired, "192.0.2.1"}, {prSuccess, "203.0.113.2"}},
       {0, 0},
       "path=color:0x0000ff%7Cweight:5%7C1,2%7C1,2"},
      {"a marker with one zero coordinate is still a marker",
       {},
       {0, 2.5f},
       "markers=0,2.5&path=color:0x0000ff%7Cweight:5"},
  };
  for (const Case& C : Cases) {
    TComputerList Hops;
    TLocationList Locations;
    BuildRoute(C.Hops, Hops, Locations);
    // An empty base URL leaves the path starting at /maps, and kMaxMapSize is asked as 640x640 at
    // scale 1.
    EXPECT_EQ(BuildMapUrl("", kMaxMapSize, C.Marker, Hops, Locations),
              std::string("/maps/api/staticmap?size=640x640&scale=1&") + C.Expected)
        << C.Name;
  }
}

// A responder of a hop probed on several flows, and its place when it has one.
struct TResponder {
  const char* Address;
  // nullopt leaves the location without coordinates, so that responder counts as unplaced.
  std::optional<std::pair<double, double>> Position;
};

// Gives hop Index (from 0) its responders, main first, and their places.
void SetResponders(TComputerList& Hops, TLocationList& Locations, size_t Index,
                   const std::vector<TResponder>& Responders) {
  std::vector<THopResponder> Answered;
  for (const TResponder& R : Responders) {
    const TIPAddr Address = TIPAddr::Create(R.Address);
    Answered.push_back({Address, 5, 1});
    TLocationItem* Location = nullptr;
    // The main responder already has a location from BuildRoute; it is reused, so a position given
    // here overwrites it, and only new addresses are added.
    if (!Locations.TryGetValue(Address, Location))
      Location = &Locations.Add(Address, std::make_unique<TLocationItem>());
    if (R.Position) {
      Location->SetLat(R.Position->first);
      Location->SetLong(R.Position->second);
    }
  }
  // Replaces the hop's responder list; the first entry is the main one.
  Hops.Items(Index).SetResponders(std::move(Answered));
}

// Fans use the route's colour at weight 3, against the route's 5, and start with & since they
// follow the route's path.
const std::string kFan = "&path=color:0x0000ff%7Cweight:3";

TEST(MapUrl, FanOfAHopWithSeveralResponders) {
  struct Case {
    const char* Name;
    std::vector<THop> Route;
    // Each entry is a hop index, counted from 0, and the responders to give that hop.
    std::vector<std::pair<size_t, std::vector<TResponder>>> Responders;  // by hop index
    std::string Expected;
  } Cases[] = {
      {"one flow: no fan",
       {{prExpired, "192.0.2.1", 1, {{1, 1}}}, {prSuccess, "203.0.113.2", 2, {{4, 4}}}},
       {{0, {{"192.0.2.1", {{1, 1}}}}}},
       ""},
      {"unplaced, and placed where the main one or another responder is: nothing more; a silent hop is "
       "passed over",
       {{prExpired, "192.0.2.1", 1, {{1, 1}}},
        {prExpired, "192.0.2.2", 1, {{2, 2}}},
        {prNone, ""},
        {prSuccess, "203.0.113.2", 2, {{4, 4}}}},
       {{1,
         {{"192.0.2.2", {{2, 2}}},
          {"192.0.2.12", {{2, 3}}},
          {"192.0.2.22", {}},
          {"192.0.2.32", {{2, 2}}},
          {"192.0.2.42", {{2, 3}}}}}},
       kFan + "%7C1,1%7C2,3%7C4,4"},
      {"at the route's ends, a fan joins the one side there is",
       {{prExpired, "192.0.2.1", 1, {{1, 1}}}, {prSuccess, "203.0.113.2", 2, {{4, 4}}}},
       {{0, {{"192.0.2.1", {{1, 1}}}, {"192.0.2.11", {{1, 2}}}}},
        {1, {{"203.0.113.2", {{4, 4}}}, {"203.0.113.12", {{4, 5}}}}}},
       kFan + "%7C1,2%7C4,4" + kFan + "%7C1,1%7C4,5"},
      {"a main responder with no place still has its others drawn",
       {{prExpired, "192.0.2.1", 1, {{1, 1}}},
        {prExpired, "192.0.2.2", 1},
        {prSuccess, "203.0.113.2", 2, {{4, 4}}}},
       {{1, {{"192.0.2.2", {}}, {"192.0.2.12", {{2, 3}}}, {"192.0.2.22", {{3, 3}}}}}},
       kFan + "%7C1,1%7C2,3%7C4,4" + kFan + "%7C1,1%7C3,3%7C4,4"},
  };
  for (const Case& C : Cases) {
    TComputerList Hops;
    TLocationList Locations;
    BuildRoute(C.Route, Hops, Locations);
    for (const auto& [Index, Responders] : C.Responders)
      SetResponders(Hops, Locations, Index, Responders);
    EXPECT_EQ(GetFanParams(Hops, Locations), C.Expected) << C.Name;
    // The route's own line is the same with or without a fan.
    TComputerList Plain;
    TLocationList PlainLocations;
    BuildRoute(C.Route, Plain, PlainLocations);
    // The fans are appended after the route's unchanged path, so the URL with responders equals
    // the plain one plus GetFanParams.
    EXPECT_EQ(BuildMapUrl("", kMaxMapSize, {}, Hops, Locations),
              BuildMapUrl("", kMaxMapSize, {}, Plain, PlainLocations) + C.Expected)
        << C.Name;
  }
}

// Every hop of the longest route answered on four flows by addresses placed apart: the
// request keeps to the service's bounds, with the route's line whole and the fans of
// its first hops.
TEST(MapUrl, FanKeepsToTheServicesBounds) {
  constexpr int32_t kFlows = 4;
  TComputerList Hops;
  TLocationList Locations;
  std::vector<THop> Route;
  for (int32_t Ttl = 1; Ttl <= kMaxTtl; ++Ttl)
    Route.push_back({prExpired, "198.51.100." + std::to_string(Ttl), 1, {{static_cast<double>(Ttl), 1.0}}});
  BuildRoute(Route, Hops, Locations);
  // TResponder keeps only a pointer, so the strings must outlive the calls. The reserve stops
  // reallocation, which could move short strings and leave earlier pointers dangling.
  std::vector<std::string> Others;  // the responders' texts, kept alive
  Others.reserve(static_cast<size_t>(kMaxTtl * kFlows));
  for (int32_t Ttl = 1; Ttl <= kMaxTtl; ++Ttl) {
    const double Lat = Ttl;
    // The hop's own address comes first, so its location from BuildRoute is reused; the others sit
    // at (Ttl, 1 + Flow), apart from it and from each other.
    std::vector<TResponder> Responders{{Route[static_cast<size_t>(Ttl - 1)].Address.c_str(), {{Lat, 1.0}}}};
    for (int32_t Flow = 1; Flow < kFlows; ++Flow) {
      Others.push_back("2001:db8::" + std::to_string(Ttl) + ":" + std::to_string(Flow));
      Responders.push_back({Others.back().c_str(), {{Lat, 1.0 + Flow}}});
    }
    SetResponders(Hops, Locations, static_cast<size_t>(Ttl - 1), Responders);
  }
  const std::string Url = BuildMapUrl("", kMaxMapSize, {}, Hops, Locations);
  size_t Paths = 0;
  for (size_t At = Url.find("path="); At != std::string::npos; At = Url.find("path=", At + 1))
    ++Paths;
  size_t Points = 0;
  // Every point in a path follows a %7C; the one before weight: belongs to the path's style, so it
  // is not counted.
  for (size_t At = Url.find("%7C"); At != std::string::npos; At = Url.find("%7C", At + 1))
    Points += Url.compare(At + 3, 7, "weight:") != 0;
  // Exactly the path limit: the route's line plus as many fans as fit before the limit.
  EXPECT_EQ(Paths, kMaxMapPaths);
  EXPECT_LE(Points, kMaxMapPathPoints);
  EXPECT_NE(Url.find(GetPathParam(Hops, Locations) + "&"), std::string::npos);
  // The first hop's fans come first and have no hop before them; ten hops' fans make 30
  // paths, and the eleventh hop's first fan is the last that fits.
  EXPECT_NE(Url.find(GetPathParam(Hops, Locations) + kFan + "%7C1,2%7C2,1&"), std::string::npos);
  // The last fan runs from hop 10 through hop 11's first other responder (11,2) to hop 12,
  // matching the count of fans that fit.
  EXPECT_TRUE(Url.ends_with(kFan + "%7C10,1%7C11,2%7C12,1")) << Url.substr(Url.size() - 80);
}

}  // namespace
}  // namespace orbitrace
