// Projection, the fit of the viewport (antimeridian included), the detail level a view
// needs, and TopoJSON decoding into drawable layers, on small hand-made topologies.
#include <gtest/gtest.h>

#include <cmath>

#include "MapLayer.h"
#include "MapLevels.h"
#include "MapQuery.h"
#include "Mercator.h"
#include "TopoJson.h"
#include "Viewport.h"

namespace orbitrace {
namespace {

TEST(Mercator, KnownPositions) {
  struct Case {
    double Lat, Lng, X, Y;
  };
  const Case Cases[] = {
      {0, 0, 0.5, 0.5},
      {0, -180, 0, 0.5},
      {0, 180, 1, 0.5},
      {kMercatorMaxLat, 0, 0.5, 0},
      {-kMercatorMaxLat, 90, 0.75, 1},
      {89.9, 0, 0.5, 0},  // beyond the square: clamped to its edge
      {-90, 0, 0.5, 1},
      {45, 0, 0.5, 0.5 - std::log(std::tan(M_PI / 4 + M_PI / 8)) / (2 * M_PI)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Lat) + "," + std::to_string(C.Lng));
    const TWorldPoint P = ProjectLatLng(C.Lat, C.Lng);
    EXPECT_NEAR(P.X, C.X, 1e-9);
    EXPECT_NEAR(P.Y, C.Y, 1e-9);
    if (std::abs(C.Lat) <= kMercatorMaxLat) {
      EXPECT_NEAR(LatFromWorldY(P.Y), C.Lat, 1e-9);
      EXPECT_NEAR(LngFromWorldX(P.X), C.Lng, 1e-9);
    }
  }
}

TEST(Viewport, MinimalCoveringArc) {
  struct Case {
    const char* Name;
    std::vector<double> Lngs;
    double StartLng, SpanDeg;
  };
  const Case Cases[] = {
      {"one point", {10}, 10, 0},
      {"plain order", {-10, 30, 5}, -10, 40},
      {"Tokyo to San Francisco", {139.69, -122.42}, 139.69, 97.89},
      {"Pacific islands both sides", {170, -170, 179, -179}, 170, 20},
      {"three around the world", {0, 120, -120}, -120, 240},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<double> Xs;
    for (const double Lng : C.Lngs)
      Xs.push_back(ProjectLatLng(0, Lng).X);
    double Start = 0, Span = 0;
    MinimalCoveringArc(Xs, Start, Span);
    EXPECT_NEAR(LngFromWorldX(Start), C.StartLng, 1e-9);
    EXPECT_NEAR(Span * 360, C.SpanDeg, 1e-9);
  }
}

TMapQuery PathQuery(uint32_t W, uint32_t H, uint32_t Scale, std::vector<TLatLng> Points) {
  TMapQuery Q;
  Q.Width = W;
  Q.Height = H;
  Q.Scale = Scale;
  Q.Paths.push_back({kDefaultPathColor, kDefaultPathWeight, std::nullopt, std::move(Points)});
  return Q;
}

double Wrapped(double X) {
  return X - std::floor(X);
}

TEST(Viewport, WholeWorldShowsTheInhabitedLatitudes) {
  enum TAcross { Cropped, Once };
  struct Case {
    uint32_t W, H, Scale;
    TAcross Across;  // how the longitudes meet the width
  };
  const Case Cases[] = {
      {425, 410, 1, Cropped}, {640, 640, 1, Cropped}, {640, 640, 2, Cropped},
      {640, 480, 1, Cropped}, {300, 800, 1, Cropped}, {1200, 300, 1, Once},
      {1200, 300, 2, Once},   {2000, 100, 1, Once},   {800, 125, 2, Once},
  };
  const double North = ProjectLatLng(kWorldViewNorthLat, 0).Y, South = ProjectLatLng(kWorldViewSouthLat, 0).Y;
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.W) + "x" + std::to_string(C.H) + " scale " + std::to_string(C.Scale));
    const TViewport V = FitViewport(PathQuery(C.W, C.H, C.Scale, {}));
    const double Width = C.W * C.Scale, Height = C.H * C.Scale;
    EXPECT_EQ(V.PixelWidth, Width);
    EXPECT_EQ(V.PixelHeight, Height);
    EXPECT_NEAR(LngFromWorldX(V.CenterX), kWorldViewCenterLng, 1e-9);
    EXPECT_NEAR(V.ToPixelY((North + South) / 2), Height / 2, 1e-6);
    // 75N on the top edge, 60S on the bottom one.
    EXPECT_NEAR(V.ToPixelY(North), 0, 1e-6);
    EXPECT_NEAR(V.ToPixelY(South), Height, 1e-6);
    const TPixelRect World = V.WorldRect();
    if (C.Across == Cropped) {
      EXPECT_GT(V.PixelsPerWorld, Width);
      EXPECT_EQ(World.Left, 0);
      EXPECT_EQ(World.Right, Width);
    } else {
      // One world in the middle, the background either side.
      EXPECT_LT(V.PixelsPerWorld, Width);
      EXPECT_NEAR(World.Left, (Width - V.PixelsPerWorld) / 2, 1e-6);
      EXPECT_NEAR(World.Right, (Width + V.PixelsPerWorld) / 2, 1e-6);
      int First = 0, Last = 0;
      V.ShiftRange(TWorldBox{0, 0, 1, 1}, 0, First, Last);
      EXPECT_LE(Last - First, 1);  // the world's two halves either side of the seam
    }
    EXPECT_EQ(World.Top, 0);
    EXPECT_EQ(World.Bottom, Height);
  }
}

// A wide, low image of a long route: the fit holds every point inside the image, and
// the world is not repeated to fill the width.
TEST(Viewport, WideLowImageFitsTheRouteInOneWorld) {
  const std::vector<TLatLng> Points{{51.5, -0.13}, {35.68, 139.69}, {-33.87, 151.21}};
  TMapQuery Q = PathQuery(800, 125, 2, Points);
  Q.DrawScale = 1;
  const TViewport V = FitViewport(Q);
  EXPECT_LT(V.PixelsPerWorld, V.PixelWidth);
  for (const auto& P : Points) {
    const TWorldPoint W = ProjectLatLng(P.Lat, P.Lng);
    const double X = W.X + std::round(V.CenterX - W.X);
    EXPECT_TRUE(V.InShownWorld(X));
    EXPECT_GE(V.ToPixelY(W.Y), kFitMarginPx - 1e-6);
    EXPECT_LE(V.ToPixelY(W.Y), V.PixelHeight - kFitMarginPx + 1e-6);
    // No other copy of the point lies in the world shown.
    EXPECT_FALSE(V.InShownWorld(X + 1));
    EXPECT_FALSE(V.InShownWorld(X - 1));
  }
}

// Past 640 pixels the engine asks for halved sides at scale 2 with drawscale=1: the
// view is the one scale 1 gives at full size, in the same device pixels.
TEST(Viewport, DrawScaleOneAtScaleTwoMatchesScaleOne) {
  const std::vector<std::vector<TLatLng>> Routes{
      {{52.52, 13.40}}, {{48.86, 2.35}, {52.52, 13.40}}, {{51.5, -0.13}, {35.68, 139.69}}, {}};
  for (const auto& Route : Routes) {
    SCOPED_TRACE(Route.size());
    const TViewport Single = FitViewport(PathQuery(640, 480, 1, Route));
    TMapQuery Halved = PathQuery(320, 240, 2, Route);
    Halved.DrawScale = 1;
    const TViewport Double = FitViewport(Halved);
    EXPECT_EQ(Double.PixelWidth, Single.PixelWidth);
    EXPECT_EQ(Double.Scale, 1.0);
    EXPECT_NEAR(Double.PixelsPerWorld, Single.PixelsPerWorld, 1e-6);
    EXPECT_NEAR(Double.CenterX, Single.CenterX, 1e-9);
    EXPECT_NEAR(Double.CenterY, Single.CenterY, 1e-9);
  }
}

TEST(Viewport, FitsEveryPointInsideTheMargins) {
  struct Case {
    const char* Name;
    uint32_t W, H, Scale;
    std::vector<TLatLng> Points;
  };
  const Case Cases[] = {
      {"Europe", 640, 640, 1, {{38.72, -9.14}, {60.17, 24.94}, {37.98, 23.73}}},
      {"wide route in a tall image", 300, 900, 2, {{51.5, -0.13}, {35.68, 139.69}, {-33.87, 151.21}}},
      {"Tokyo to San Francisco", 640, 400, 1, {{35.68, 139.69}, {37.77, -122.42}}},
      {"far south and north", 500, 500, 1, {{-80, 0}, {80, 10}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TViewport V = FitViewport(PathQuery(C.W, C.H, C.Scale, C.Points));
    const double Margin = kFitMarginPx * C.Scale - 1e-6;
    double MinPx = 1e9, MaxPx = -1e9;
    for (const auto& P : C.Points) {
      const TWorldPoint W = ProjectLatLng(P.Lat, P.Lng);
      const double Px = V.ToPixelX(W.X + std::round(V.CenterX - W.X)), Py = V.ToPixelY(W.Y);
      EXPECT_GE(Px, Margin);
      EXPECT_LE(Px, V.PixelWidth - Margin);
      EXPECT_GE(Py, Margin);
      EXPECT_LE(Py, V.PixelHeight - Margin);
      MinPx = std::min(MinPx, Px);
      MaxPx = std::max(MaxPx, Px);
    }
    // The largest zoom that holds them: one of the two axes is used edge to edge.
    double MinPy = 1e9, MaxPy = -1e9;
    for (const auto& P : C.Points) {
      const double Py = V.ToPixelY(ProjectLatLng(P.Lat, P.Lng).Y);
      MinPy = std::min(MinPy, Py);
      MaxPy = std::max(MaxPy, Py);
    }
    const bool FullWidth = MaxPx - MinPx > V.PixelWidth - 2 * kFitMarginPx * C.Scale - 1;
    const bool FullHeight = MaxPy - MinPy > V.PixelHeight - 2 * kFitMarginPx * C.Scale - 1;
    EXPECT_TRUE(FullWidth || FullHeight);
  }
}

TEST(Viewport, RouteOverTheAntimeridianIsCentredOnThePacific) {
  const TViewport V = FitViewport(PathQuery(640, 640, 1, {{35.68, 139.69}, {37.77, -122.42}}));
  const double CenterLng = LngFromWorldX(Wrapped(V.CenterX));
  EXPECT_GT(std::abs(CenterLng), 165.0) << CenterLng;
  // Not stretched over the whole world: about 98 degrees across 592 pixels.
  EXPECT_NEAR(V.PixelsPerWorld, (640 - 2 * kFitMarginPx) / (97.89 / 360), 1.0);
}

TEST(Viewport, SinglePointStopsAtTheFitZoomAndMarkersGetRoomAbove) {
  TMapQuery Q;
  Q.Width = Q.Height = 400;
  Q.Markers.push_back({kDefaultMarkerColor, 0, msNormal, {{48.86, 2.35}}});
  const TViewport V = FitViewport(Q);
  EXPECT_DOUBLE_EQ(V.PixelsPerWorld, kTileSize * std::exp2(kMaxFitZoom));
  const TWorldPoint P = ProjectLatLng(48.86, 2.35);
  EXPECT_NEAR(V.ToPixelX(P.X), 200, 1e-6);
  // The pin stands above its point, so the point sits below the middle.
  EXPECT_NEAR(V.ToPixelY(P.Y), 200 + kPinRoomPx / 2, 1e-6);
}

// A view fitted to one place stops where the coasts and borders still tell where it
// is: the neighbouring countries' cities are in the window's image too.
TEST(Viewport, OnePlaceIsShownWithItsNeighbours) {
  struct Case {
    const char* Name;
    std::vector<TLatLng> Hops;
    std::vector<TLatLng> InView;
  };
  const Case Cases[] = {
      {"a lone hop in Berlin",
       {{52.52, 13.40}},
       {{52.23, 21.01}, {55.68, 12.57}, {50.08, 14.42}, {52.37, 4.90}, {48.21, 16.37}}},
      {"a lone hop in Sydney", {{-33.87, 151.21}}, {{-35.28, 149.13}, {-37.81, 144.96}, {-27.47, 153.03}}},
      {"hops all in Frankfurt",
       {{50.11, 8.68}, {50.12, 8.70}, {50.10, 8.66}},
       {{48.86, 2.35}, {52.52, 13.40}, {48.21, 16.37}, {52.37, 4.90}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMapQuery Q = PathQuery(425, 410, 1, C.Hops);
    Q.Markers.push_back({kDefaultMarkerColor, 0, msNormal, C.Hops});
    const TViewport V = FitViewport(Q);
    for (const auto& P : C.InView) {
      SCOPED_TRACE(std::to_string(P.Lat) + "," + std::to_string(P.Lng));
      const TWorldPoint W = ProjectLatLng(P.Lat, P.Lng);
      EXPECT_GT(V.ToPixelX(W.X), 0);
      EXPECT_LT(V.ToPixelX(W.X), V.PixelWidth);
      EXPECT_GT(V.ToPixelY(W.Y), 0);
      EXPECT_LT(V.ToPixelY(W.Y), V.PixelHeight);
    }
    // zoom= may still come closer than a fit does.
    Q.Zoom = 9;
    EXPECT_DOUBLE_EQ(FitViewport(Q).PixelsPerWorld, kTileSize * 512);
  }
}

// Which level a view is drawn from, and so waits for while the data loads: whole
// worlds as the programs ask for them from the coarsest, a fitted place from the finest.
TEST(MapLevels, ViewsDrawFromTheLevelTheyNeed) {
  struct Case {
    const char* Name;
    TMapQuery Query;
    size_t Level;
  };
  const Case Cases[] = {
      {"the window's whole world", PathQuery(425, 410, 1, {}), 0},
      {"the command line's whole world", PathQuery(640, 640, 1, {}), 0},
      {"a whole world at scale 2", PathQuery(640, 640, 2, {}), 1},
      {"Lisbon to Moscow", PathQuery(640, 640, 1, {{38.72, -9.14}, {55.76, 37.62}}), 1},
      {"hops in one city", PathQuery(425, 410, 1, {{50.11, 8.68}, {50.12, 8.70}}), 2},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(TMapLevels::LevelFor(FitViewport(C.Query)), C.Level) << C.Name;
}

TEST(Viewport, CenterAndZoomAreObeyed) {
  TMapQuery Q = PathQuery(256, 256, 2, {{10, 10}, {20, 20}});
  Q.Center = TLatLng{-33.87, 151.21};
  Q.Zoom = 4;
  const TViewport V = FitViewport(Q);
  EXPECT_DOUBLE_EQ(V.PixelsPerWorld, 256.0 * 16 * 2);
  EXPECT_NEAR(LngFromWorldX(V.CenterX), 151.21, 1e-9);
  EXPECT_NEAR(LatFromWorldY(V.CenterY), -33.87, 1e-9);
}

// Two unit squares side by side sharing arc 0 (their common edge), each a country,
// and a land object merged from both; quantized with a transform to degrees. -1 is
// ~0: arc 0 walked backwards. Members come in any order.
constexpr const char* kTwoSquares = R"({
  "type": "Topology",
  "transform": {"scale": [1, 1], "translate": [0, 0]},
  "objects": {
    "countries": {"type": "GeometryCollection", "geometries": [
      {"type": "Polygon", "arcs": [[0, 1]]},
      {"arcs": [[[-1, 2]]], "type": "MultiPolygon", "properties": {"name": "B"}}]},
    "land": {"type": "GeometryCollection", "geometries": [
      {"type": "MultiPolygon", "arcs": [[[1, 2]]]}]}
  },
  "arcs": [
    [[10, 0], [0, 10]],
    [[10, 10], [-10, 0], [0, -10], [10, 0]],
    [[10, 0], [10, 0], [0, 10], [-10, 0]]
  ]
})";

TEST(TopoJson, DecodesDeltasTransformAndReversedArcs) {
  const TTopology T = ParseTopology(kTwoSquares);
  ASSERT_EQ(T.Arcs.size(), 3u);
  ASSERT_EQ(T.Arcs[1].size(), 4u);
  EXPECT_DOUBLE_EQ(T.Arcs[1][3].Lon, 10);  // 10 - 10 + 0 + 10
  EXPECT_DOUBLE_EQ(T.Arcs[1][3].Lat, 0);
  ASSERT_EQ(T.Objects.at("countries").size(), 2u);
  // The second country walks arc 0 backwards, then arc 2: one joint each, closed.
  const auto Ring = T.RingPositions(T.Objects.at("countries")[1].Polygons[0].Rings[0]);
  const std::vector<std::pair<double, double>> Expected{{10, 10}, {10, 0}, {20, 0}, {20, 10}, {10, 10}};
  ASSERT_EQ(Ring.size(), Expected.size());
  for (size_t I = 0; I < Ring.size(); ++I) {
    EXPECT_DOUBLE_EQ(Ring[I].Lon, Expected[I].first) << I;
    EXPECT_DOUBLE_EQ(Ring[I].Lat, Expected[I].second) << I;
  }
}

TEST(TopoJson, BordersAreArcsOfTwoCountries) {
  const TMapLayer Layer = BuildMapLayer(ParseTopology(kTwoSquares));
  ASSERT_EQ(Layer.Land.size(), 1u);
  ASSERT_EQ(Layer.Borders.size(), 1u);
  const auto& Border = Layer.Borders[0].Points;
  ASSERT_EQ(Border.size(), 2u);
  EXPECT_NEAR(LngFromWorldX(Border[0].X), 10, 1e-9);
  EXPECT_NEAR(LngFromWorldX(Border[1].X), 10, 1e-9);
  EXPECT_NEAR(LatFromWorldY(Border[1].Y), 10, 1e-9);
}

// A ring over the 180th meridian as Natural Earth stores it (jumping to -180 and back)
// and one round the south pole (jumping once).
constexpr const char* kAntimeridian = R"({
  "type": "Topology",
  "objects": {
    "countries": {"type": "GeometryCollection", "geometries": []},
    "land": {"type": "GeometryCollection", "geometries": [
      {"type": "Polygon", "arcs": [[0]]},
      {"type": "Polygon", "arcs": [[1]]}]}
  },
  "arcs": [
    [[175, 60], [-180, 60], [-175, 60], [-175, 65], [-180, 65], [175, 65], [175, 60]],
    [[-180, -70], [0, -75], [180, -70], [-180, -70]]
  ]
})";

TEST(TopoJson, RingsOverTheAntimeridianStayWhole) {
  const TMapLayer Layer = BuildMapLayer(ParseTopology(kAntimeridian));
  ASSERT_EQ(Layer.Land.size(), 2u);
  // Chukotka-like: one piece from 175 to 185 degrees, never across the map.
  const TWorldBox& Box = Layer.Land[0].Box;
  EXPECT_NEAR(LngFromWorldX(Box.MinX), 175, 1e-9);
  EXPECT_NEAR(LngFromWorldX(Box.MaxX), 185, 1e-9);
  // Antarctica-like: closed over the south pole, down to the bottom edge.
  const TWorldBox& Pole = Layer.Land[1].Box;
  EXPECT_DOUBLE_EQ(Pole.MaxY, 1.0);
  EXPECT_NEAR((Pole.MaxX - Pole.MinX) * 360, 360, 1e-9);
}

TEST(TopoJson, MalformedTopologiesSayWhat) {
  struct Case {
    const char* Name;
    const char* Json;
    const char* Reason;
  };
  const Case Cases[] = {
      {"not JSON", "{\"type\": ", "not valid JSON"},
      {"not a topology", R"({"type": "FeatureCollection"})", "not a Topology"},
      {"no arcs", R"({"type": "Topology", "objects": {}})", "no \"arcs\""},
      {"arc index too large",
       R"({"type": "Topology", "arcs": [[[0,0],[1,1]]], "objects": {"a": {"type": "Polygon", "arcs": [[5]]}}})",
       "arc reference 5"},
      {"reversed index too large",
       R"({"type": "Topology", "arcs": [], "objects": {"a": {"type": "Polygon", "arcs": [[-2]]}}})",
       "arc reference -2"},
      {"position not a pair", R"({"type": "Topology", "arcs": [[[0]]], "objects": {}})", "not a pair"},
      {"position not numbers", R"({"type": "Topology", "arcs": [[["a", 1]]], "objects": {}})",
       "not a number"},
      {"arcs not an array", R"({"type": "Topology", "arcs": {}, "objects": {}})", "arcs is not an array"},
      {"arc index not an integer",
       R"({"type": "Topology", "arcs": [], "objects": {"a": {"type": "Polygon", "arcs": [[0.5]]}}})",
       "not an integer"},
      {"Polygon nested as a MultiPolygon",
       R"({"type": "Topology", "arcs": [[[0,0],[1,1]]], "objects": {"a": {"type": "Polygon", "arcs": [[[0]]]}}})",
       "not nested"},
      {"bad transform", R"({"type": "Topology", "transform": {"scale": [1]}, "arcs": [], "objects": {}})",
       "translate"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      ParseTopology(C.Json);
      ADD_FAILURE() << "accepted";
    } catch (const ETopoJsonError& Error) {
      EXPECT_NE(std::string(Error.what()).find(C.Reason), std::string::npos) << Error.what();
    }
  }
  // A topology without the objects a map needs.
  EXPECT_THROW(BuildMapLayer(ParseTopology(R"({"type": "Topology", "arcs": [], "objects": {}})")),
               ETopoJsonError);
}

}  // namespace
}  // namespace orbitrace
