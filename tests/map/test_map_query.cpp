// The map query parser: what the client of the route engine sends, what the
// well-known static map API allows beside it, and every refusal with its reason.
#include <gtest/gtest.h>

#include <string>

#include "MapQuery.h"

namespace orbitrace {
namespace {

using TParams = std::multimap<std::string, std::string>;

// The engine's markers value carries only a location, so the marker takes the default colour and
// label 0, and the path's styles come before its locations. No center, zoom or drawscale is sent,
// so those stay unset and the drawing scale follows scale.
TEST(MapQuery, ParsesWhatTheRouteEngineSends) {
  // The request of a 600x400 map area with a selected hop and two located hops, as
  // the engine builds it ("%7C" already decoded to "|").
  const TMapQuery Q = ParseMapQuery({{"size", "600x400"},
                                     {"scale", "1"},
                                     {"markers", "48.8582000732422,2.29450011253357"},
                                     {"path", "color:0x0000ff|weight:5|48.8582,2.2945|50.1109,8.6821"}});
  // Both sides come from one "size" value split at the 'x'.
  EXPECT_EQ(Q.Width, 600u);
  EXPECT_EQ(Q.Height, 400u);
  EXPECT_EQ(Q.Scale, 1u);
  ASSERT_EQ(Q.Markers.size(), 1u);
  EXPECT_EQ(Q.Markers[0].Color, kDefaultMarkerColor);
  EXPECT_EQ(Q.Markers[0].Label, 0);
  ASSERT_EQ(Q.Markers[0].Points.size(), 1u);
  // The engine sends float-precision values with many digits; they must come through as the same
  // doubles.
  EXPECT_DOUBLE_EQ(Q.Markers[0].Points[0].Lat, 48.8582000732422);
  EXPECT_DOUBLE_EQ(Q.Markers[0].Points[0].Lng, 2.29450011253357);
  ASSERT_EQ(Q.Paths.size(), 1u);
  // Six hex digits give an opaque colour: the parser adds alpha 0xFF.
  EXPECT_EQ(Q.Paths[0].Color, (TRgba{0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(Q.Paths[0].Weight, 5u);
  ASSERT_EQ(Q.Paths[0].Points.size(), 2u);
  EXPECT_DOUBLE_EQ(Q.Paths[0].Points[1].Lat, 50.1109);
  EXPECT_DOUBLE_EQ(Q.Paths[0].Points[1].Lng, 8.6821);
  EXPECT_FALSE(Q.Center.has_value());
  EXPECT_FALSE(Q.Zoom.has_value());
  EXPECT_EQ(Q.DrawingScale(), 1u);
}

// drawscale= changes what the lines and pins are drawn at, never the image's size.
TEST(MapQuery, DrawScaleDefaultsToScale) {
  // PixelWidth is the size's width times scale; DrawingScale is what lines and pins are drawn at.
  struct Case {
    TParams Params;
    uint32_t PixelWidth, DrawingScale;
  };
  // 320 at scale 2 gives 640 pixels drawn at 2. Adding drawscale=1 keeps the 640 pixels but draws
  // at 1. drawscale=2 alone keeps 320 pixels and draws at 2.
  const Case Cases[] = {
      {{{"size", "320x200"}, {"scale", "2"}}, 640, 2},
      {{{"size", "320x200"}, {"scale", "2"}, {"drawscale", "1"}}, 640, 1},
      {{{"size", "320x200"}, {"drawscale", "2"}}, 320, 2},
      {{{"size", "320x200"}}, 320, 1},
  };
  for (const auto& C : Cases) {
    const TMapQuery Q = ParseMapQuery(C.Params);
    EXPECT_EQ(Q.PixelWidth(), C.PixelWidth);
    EXPECT_EQ(Q.DrawingScale(), C.DrawingScale);
  }
}

// Each case is parsed, and the image size and the points summed over all path and marker groups
// are compared.
TEST(MapQuery, AcceptedForms) {
  struct Case {
    const char* Name;
    TParams Params;
    uint32_t PixelWidth, PixelHeight;
    size_t PathPoints, MarkerPoints;
  };
  // "1x2048" and "2048x1" show that 2048 is an allowed side. At scale 2 that gives 4096 pixels, so
  // the 1..2048 bound applies to size before scale. Latitude 90 and longitudes -180 and 180 are
  // still accepted.
  const Case Cases[] = {
      {"scale 2 doubles the image", {{"size", "320x200"}, {"scale", "2"}}, 640, 400, 0, 0},
      {"no scale means 1", {{"size", "1x2048"}}, 1, 2048, 0, 0},
      {"largest side at scale 2", {{"size", "2048x1"}, {"scale", "2"}}, 4096, 2, 0, 0},
      // A route with no located hop still asks for a map.
      {"path of styles only", {{"size", "64x64"}, {"path", "color:0x0000ff|weight:5"}}, 64, 64, 0, 0},
      {"exponent form and a sign",
       {{"size", "64x64"}, {"path", "5E-5,-1.5e1|+10,-180|90,180"}},
       64,
       64,
       3,
       0},
      {"empty tokens are skipped", {{"size", "64x64"}, {"path", "|1,2||3,4|"}}, 64, 64, 2, 0},
      {"markers and paths repeat",
       {{"size", "64x64"},
        {"markers", "1,2|3,4"},
        {"markers", "size:tiny|5,6"},
        {"path", "1,1"},
        {"path", "2,2"}},
       64,
       64,
       2,
       3},
      {"unknown keys are ignored", {{"size", "64x64"}, {"key", "abc"}, {"format", "png"}}, 64, 64, 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TMapQuery Q = ParseMapQuery(C.Params);
    EXPECT_EQ(Q.PixelWidth(), C.PixelWidth);
    EXPECT_EQ(Q.PixelHeight(), C.PixelHeight);
    // Repeated keys make separate groups, so points are summed across groups. Style tokens such as
    // "size:tiny" add no point: "1,2|3,4" and "size:tiny|5,6" give 3 marker points.
    size_t PathPoints = 0, MarkerPoints = 0;
    for (const auto& P : Q.Paths)
      PathPoints += P.Points.size();
    for (const auto& M : Q.Markers)
      MarkerPoints += M.Points.size();
    EXPECT_EQ(PathPoints, C.PathPoints);
    EXPECT_EQ(MarkerPoints, C.MarkerPoints);
  }
}

// Upper-case hex, a digit label and a colour name are all accepted. Eight hex digits give RGBA, so
// 0x11223344 has alpha 0x44. Weight 0 is allowed.
TEST(MapQuery, Styles) {
  const TMapQuery Q = ParseMapQuery({{"size", "64x64"},
                                     {"markers", "color:0x00FF00|label:7|size:mid|1,2"},
                                     {"markers", "color:purple|label:Q|3,4"},
                                     {"path", "color:0x11223344|fillcolor:yellow|weight:0|1,1"},
                                     {"center", "-33.5,151.25"},
                                     {"zoom", "3"}});
  ASSERT_EQ(Q.Markers.size(), 2u);
  EXPECT_EQ(Q.Markers[0].Color, (TRgba{0, 0xFF, 0, 0xFF}));
  // A label is kept as the character itself, not as its numeric value.
  EXPECT_EQ(Q.Markers[0].Label, '7');
  EXPECT_EQ(Q.Markers[0].Size, msMid);
  EXPECT_EQ(Q.Markers[1].Label, 'Q');
  // A markers group without size: gets msNormal.
  EXPECT_EQ(Q.Markers[1].Size, msNormal);
  EXPECT_NE(Q.Markers[1].Color, kDefaultMarkerColor);
  ASSERT_EQ(Q.Paths.size(), 1u);
  EXPECT_EQ(Q.Paths[0].Color, (TRgba{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(Q.Paths[0].Weight, 0u);
  ASSERT_TRUE(Q.Paths[0].FillColor.has_value());
  ASSERT_TRUE(Q.Center.has_value());
  EXPECT_DOUBLE_EQ(Q.Center->Lat, -33.5);
  EXPECT_DOUBLE_EQ(Q.Center->Lng, 151.25);
  EXPECT_EQ(Q.Zoom, 3);
}

// Only part of each message is checked, so the wording around the reason may change without
// breaking these cases.
TEST(MapQuery, RefusalsSayWhy) {
  struct Case {
    const char* Name;
    TParams Params;
    const char* Reason;  // a part of the message
  };
  // One byte more than kMaxParamLength, the shortest value that is too long.
  const std::string Long(kMaxParamLength + 1, '1');
  // "0,0" followed by kMaxPathPoints copies of "|1,1" makes kMaxPathPoints + 1 points, one over
  // the limit.
  std::string ManyPoints = "0,0";
  for (size_t I = 0; I < kMaxPathPoints; ++I)
    ManyPoints += "|1,1";
  // Some reasons are not the obvious ones. A side too large to parse is reported as not
  // WIDTHxHEIGHT, not as outside the range. "nan" is refused as a place given by name, while
  // "-inf" is refused as not a number. An address that contains a comma is still treated as a
  // name.
  const Case Cases[] = {
      {"no size", {{"scale", "1"}}, "'size' is missing"},
      {"size twice", {{"size", "1x1"}, {"size", "2x2"}}, "more than once"},
      {"size without x", {{"size", "640"}}, "is not WIDTHxHEIGHT"},
      {"size with a sign", {{"size", "-1x5"}}, "is not WIDTHxHEIGHT"},
      {"size upper-case X", {{"size", "5X5"}}, "is not WIDTHxHEIGHT"},
      {"size trailing text", {{"size", "5x5px"}}, "is not WIDTHxHEIGHT"},
      {"size too large", {{"size", "2049x10"}}, "outside 1..2048"},
      {"size zero", {{"size", "10x0"}}, "outside 1..2048"},
      {"size overflowing", {{"size", "99999999999x1"}}, "is not WIDTHxHEIGHT"},
      {"drawscale 3", {{"size", "1x1"}, {"drawscale", "3"}}, "drawscale '3' is neither 1 nor 2"},
      {"drawscale twice", {{"size", "1x1"}, {"drawscale", "1"}, {"drawscale", "1"}}, "more than once"},
      {"scale 4", {{"size", "1x1"}, {"scale", "4"}}, "neither 1 nor 2"},
      {"scale empty", {{"size", "1x1"}, {"scale", ""}}, "neither 1 nor 2"},
      {"latitude out of range", {{"size", "1x1"}, {"path", "90.5,0"}}, "latitude"},
      {"longitude out of range", {{"size", "1x1"}, {"markers", "0,-180.01"}}, "longitude"},
      {"coordinate not a number", {{"size", "1x1"}, {"path", "1.5x,2"}}, "is not a number"},
      {"coordinate nan", {{"size", "1x1"}, {"path", "nan,2"}}, "places given by name"},
      {"coordinate infinite", {{"size", "1x1"}, {"path", "1,-inf"}}, "is not a number"},
      {"one number only", {{"size", "1x1"}, {"path", "48.85"}}, "not a lat,lng pair"},
      {"three numbers", {{"size", "1x1"}, {"path", "1,2,3"}}, "not a lat,lng pair"},
      {"place by name", {{"size", "1x1"}, {"markers", "Paris"}}, "places given by name"},
      {"address with comma", {{"size", "1x1"}, {"markers", "Berlin,Germany"}}, "places given by name"},
      {"center by name",
       {{"size", "1x1"}, {"center", "Brooklyn Bridge,New York,NY"}},
       "places given by name"},
      {"unknown marker style",
       {{"size", "1x1"}, {"markers", "icon:http://x/y.png|1,2"}},
       "unknown markers style"},
      {"unknown path style", {{"size", "1x1"}, {"path", "geodesic:true|1,2"}}, "unknown path style"},
      {"style after location", {{"size", "1x1"}, {"path", "1,2|color:red"}}, "comes after a location"},
      {"label lower-case", {{"size", "1x1"}, {"markers", "label:a|1,2"}}, "upper-case letter or digit"},
      {"label two letters", {{"size", "1x1"}, {"markers", "label:AB|1,2"}}, "upper-case letter or digit"},
      {"marker size huge", {{"size", "1x1"}, {"markers", "size:huge|1,2"}}, "tiny, small or mid"},
      {"colour name unknown", {{"size", "1x1"}, {"markers", "color:pink|1,2"}}, "0xRRGGBB"},
      {"colour too short", {{"size", "1x1"}, {"path", "color:0xfff|1,2"}}, "0xRRGGBB"},
      {"colour not hex", {{"size", "1x1"}, {"path", "color:0x00gg00|1,2"}}, "not a hex digit"},
      {"weight not a number", {{"size", "1x1"}, {"path", "weight:thick|1,2"}}, "path weight"},
      {"weight too large", {{"size", "1x1"}, {"path", "weight:65|1,2"}}, "path weight"},
      {"zoom too large", {{"size", "1x1"}, {"zoom", "13"}}, "zoom"},
      {"zoom negative", {{"size", "1x1"}, {"zoom", "-1"}}, "zoom"},
      {"value too long", {{"size", "1x1"}, {"path", Long}}, "longer than"},
      {"too many path points", {{"size", "1x1"}, {"path", ManyPoints}}, "path points"},
  };
  // Only EMapQueryError is caught, so any other exception escapes and fails the test. A parse that
  // returns normally is reported as "accepted".
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      ParseMapQuery(C.Params);
      ADD_FAILURE() << "accepted";
    } catch (const EMapQueryError& Error) {
      EXPECT_NE(std::string(Error.what()).find(C.Reason), std::string::npos) << Error.what();
    }
  }
}

// A filled path is filled once for every copy of it that the view meets, and a path
// that winds round the world n times has n copies there: its cost would follow its
// winding, not the image's size. The finding's 9 KB query wound 511 times.
TEST(MapQuery, FilledPathsWindRoundTheWorldAtMostTwice) {
  // 1024 points alternate between 85,0 and -85,-180, each with a leading bar, so the string can be
  // appended straight after a style token.
  std::string Winding;
  for (int I = 0; I < 1024; ++I)
    Winding += I % 2 == 0 ? "|85,0" : "|-85,-180";
  struct Case {
    const char* Name;
    std::string Path;
    bool Accepted;
  };
  // Winding once or twice round the pole passes and three times is refused. The same 511-fold
  // winding passes as a line, because only filled paths are limited.
  const Case Cases[] = {
      {"over the antimeridian", "fillcolor:0xff000040|35.68,139.69|37.77,-122.42|-33.87,151.21", true},
      {"round the north pole once", "fillcolor:0xff000040|80,-180|80,-90|80,0|80,90|80,180", true},
      {"round the pole twice", "fillcolor:0xff000040|80,0|80,120|80,-120|80,0|80,120|80,-120|80,0", true},
      {"round the pole three times",
       "fillcolor:0xff000040|80,0|80,120|80,-120|80,0|80,120|80,-120|80,0|80,120|80,-120|80,0", false},
      {"winding 511 times, filled", "fillcolor:0xff000040" + Winding, false},
      {"winding 511 times, a line only", "color:0x0000ff" + Winding, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The first path has a style and no points, so C.Path is the second one. std::multimap keeps
    // equal keys in insertion order, which is why the refusal names "path 2".
    const TParams Params{{"size", "640x640"}, {"path", "weight:1"}, {"path", C.Path}};
    if (C.Accepted) {
      EXPECT_NO_THROW(ParseMapQuery(Params));
      continue;
    }
    try {
      ParseMapQuery(Params);
      ADD_FAILURE() << "accepted";
    } catch (const EMapQueryError& Error) {
      EXPECT_NE(std::string(Error.what()).find("path 2 has a fillcolor and winds round the world"),
                std::string::npos)
          << Error.what();
    }
  }
}

// Limits count values across repeated keys, not within one value.
TEST(MapQuery, CountLimitsOverRepeatedKeys) {
  TParams TooManyPaths{{"size", "1x1"}};
  // The loop runs kMaxPaths + 1 times, one path over the limit.
  for (size_t I = 0; I <= kMaxPaths; ++I)
    TooManyPaths.emplace("path", "1,1");
  EXPECT_THROW(ParseMapQuery(TooManyPaths), EMapQueryError);

  TParams TooManyParams{{"size", "1x1"}};
  // Together with size this makes kMaxParams + 1 keys. Unknown keys are ignored for meaning but
  // still count toward the limit.
  for (size_t I = 0; I < kMaxParams; ++I)
    TooManyParams.emplace("x" + std::to_string(I), "");
  EXPECT_THROW(ParseMapQuery(TooManyParams), EMapQueryError);

  // kMaxMarkers points spread over groups still pass; one more does not.
  TParams Markers{{"size", "1x1"}};
  // Four groups of kMaxMarkers / 4 points each show that the marker limit counts points across
  // groups, not groups. One more group with a single point must then be refused.
  std::string Group = "0,0";
  for (size_t I = 1; I < kMaxMarkers / 4; ++I)
    Group += "|0,0";
  for (int I = 0; I < 4; ++I)
    Markers.emplace("markers", Group);
  EXPECT_NO_THROW(ParseMapQuery(Markers));
  Markers.emplace("markers", "1,1");
  EXPECT_THROW(ParseMapQuery(Markers), EMapQueryError);
}

// A 1000-character value must be quoted cut short, so the whole reason stays under 200 characters.
TEST(MapQuery, ReasonsQuoteLongInputShortened) {
  try {
    ParseMapQuery({{"size", "1x1"}, {"markers", std::string(1000, 'P')}});
    FAIL() << "accepted";
  } catch (const EMapQueryError& Error) {
    EXPECT_LT(std::string(Error.what()).size(), 200u);
  }
}

}  // namespace
}  // namespace orbitrace
