// Maps drawn from the real Natural Earth data (scripts/setup.sh fetches it): the
// image's size, where the path and the pins land, the whole world, the Pacific route,
// refusals as the endpoint returns them, and data that cannot be loaded.
#include <gtest/gtest.h>

#include <cairo.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "BaseMapPainter.h"
#include "CairoHandles.h"
#include "MapLevels.h"
#include "MapQuery.h"
#include "OverlayPainter.h"
#include "StaticMap.h"
#include "Viewport.h"

namespace orbitrace {
namespace {

using TParams = std::multimap<std::string, std::string>;

struct TRgb8 {
  int R, G, B;
};

// A decoded PNG with pixel reads.
class TImage {
public:
  explicit TImage(const std::string& Png) {
    TReader Reader{Png, 0};
    FSurface.reset(cairo_image_surface_create_from_png_stream(ReadChunk, &Reader));
    CheckCairo(cairo_surface_status(FSurface.get()), "decoding the map PNG");
  }
  int Width() const { return cairo_image_surface_get_width(FSurface.get()); }
  int Height() const { return cairo_image_surface_get_height(FSurface.get()); }
  TRgb8 At(double X, double Y) const {
    const int Px = static_cast<int>(std::floor(X)), Py = static_cast<int>(std::floor(Y));
    EXPECT_TRUE(Px >= 0 && Px < Width() && Py >= 0 && Py < Height()) << Px << "," << Py;
    if (Px < 0 || Px >= Width() || Py < 0 || Py >= Height())
      return {-1, -1, -1};
    const unsigned char* Row = cairo_image_surface_get_data(FSurface.get()) +
                               static_cast<size_t>(Py) * cairo_image_surface_get_stride(FSurface.get());
    const uint32_t P = reinterpret_cast<const uint32_t*>(Row)[Px];
    return {static_cast<int>(P >> 16 & 0xFF), static_cast<int>(P >> 8 & 0xFF), static_cast<int>(P & 0xFF)};
  }

private:
  struct TReader {
    const std::string& Data;
    size_t Offset;
  };
  static cairo_status_t ReadChunk(void* Closure, unsigned char* Out, unsigned int Length) {
    auto* Reader = static_cast<TReader*>(Closure);
    if (Reader->Data.size() - Reader->Offset < Length)
      return CAIRO_STATUS_READ_ERROR;
    std::memcpy(Out, Reader->Data.data() + Reader->Offset, Length);
    Reader->Offset += Length;
    return CAIRO_STATUS_SUCCESS;
  }
  TCairoSurface FSurface;
};

TRgb8 Rgb8(const TRgb& C) {
  return {static_cast<int>(std::lround(C.R * 255)), static_cast<int>(std::lround(C.G * 255)),
          static_cast<int>(std::lround(C.B * 255))};
}
TRgb8 Rgb8(const TRgba& C) {
  return {C.R, C.G, C.B};
}

::testing::AssertionResult Near(const TRgb8& Got, const TRgb8& Want, int Tolerance = 3) {
  if (std::abs(Got.R - Want.R) <= Tolerance && std::abs(Got.G - Want.G) <= Tolerance &&
      std::abs(Got.B - Want.B) <= Tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << Got.R << "," << Got.G << "," << Got.B << " wanted "
                                       << Want.R << "," << Want.G << "," << Want.B;
}

// Where a position lands in the image of a query, by the viewport the renderer uses,
// taking the copy of the world nearest the middle.
struct TPixel {
  double X, Y;
};
TPixel PixelOf(const TViewport& View, double Lat, double Lng) {
  const TWorldPoint P = ProjectLatLng(Lat, Lng);
  return {View.ToPixelX(P.X + std::round(View.CenterX - P.X)), View.ToPixelY(P.Y)};
}

class MapRender : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const std::string Dir = ORBITRACE_TEST_ATLAS_DIR;
    ASSERT_TRUE(std::filesystem::exists(Dir + "/countries-10m.json"))
        << Dir << " lacks the Natural Earth data; scripts/setup.sh fetches it";
    Renderer = TMapRenderer::Load(Dir).release();
  }
  static void TearDownTestSuite() {
    delete Renderer;
    Renderer = nullptr;
  }

  // Renders and decodes; also returns the viewport the image was drawn with.
  static TImage Render(const TParams& Params, TViewport& View) {
    const TMapReply Reply = Renderer->Handle(Params);
    EXPECT_EQ(Reply.Status, 200) << Reply.Body;
    EXPECT_EQ(Reply.ContentType, "image/png");
    View = FitViewport(ParseMapQuery(Params));
    return TImage(Reply.Body);
  }

  static TMapRenderer* Renderer;
};
TMapRenderer* MapRender::Renderer = nullptr;

const TRgb8 kLand = Rgb8(kLandColor);
const TRgb8 kOcean = Rgb8(kOceanColor);

TEST_F(MapRender, ImageSizeFollowsSizeAndScale) {
  struct Case {
    const char* Size;
    const char* Scale;
    int Width, Height;
  };
  const Case Cases[] = {
      {"640x640", "1", 640, 640}, {"320x200", "2", 640, 400}, {"1x1", "1", 1, 1}, {"2048x3", "2", 4096, 6}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Size) + " scale " + C.Scale);
    TViewport View{};
    const TImage Image =
        Render({{"size", C.Size}, {"scale", C.Scale}, {"path", "48.85,2.35|50.11,8.68"}}, View);
    EXPECT_EQ(Image.Width(), C.Width);
    EXPECT_EQ(Image.Height(), C.Height);
  }
}

TEST_F(MapRender, WholeWorldWithoutPoints) {
  struct Case {
    const char* Place;
    double Lat, Lng;
    bool IsLand;
  };
  // All within the longitudes the narrowest image shows (about 88W to 110E).
  const Case Cases[] = {
      {"Brazil", -10, -55, true},          {"Algeria", 28, 2, true},
      {"Siberia", 62, 100, true},          {"India", 22, 78, true},
      {"South Atlantic", -30, -15, false}, {"Indian Ocean", -20, 80, false},
      {"North Atlantic", 40, -40, false},
  };
  const char* Sizes[][2] = {{"425x410", "1"}, {"640x640", "2"}, {"1200x300", "1"}};
  for (const auto& [Size, Scale] : Sizes) {
    TViewport View{};
    const TImage Image = Render({{"size", Size}, {"scale", Scale}}, View);
    for (const auto& C : Cases) {
      SCOPED_TRACE(std::string(C.Place) + " in " + Size + " at scale " + Scale);
      const TPixel P = PixelOf(View, C.Lat, C.Lng);
      EXPECT_TRUE(Near(Image.At(P.X, P.Y), C.IsLand ? kLand : kOcean));
    }
    // The bottom row runs along 60S, through the Southern Ocean, not Antarctica.
    const TPixelRect World = View.WorldRect();
    for (const double X : {0.1, 0.3, 0.5, 0.7}) {
      SCOPED_TRACE(std::string("bottom row of ") + Size + " at " + std::to_string(X));
      EXPECT_TRUE(Near(Image.At(World.Left + X * (World.Right - World.Left), Image.Height() - 1), kOcean));
    }
  }
}

TEST_F(MapRender, PathColourLiesOnTheProjectedPoints) {
  struct Case {
    const char* Color;
    TRgba Want;
    bool Opaque;
  };
  const Case Cases[] = {
      {"0xff0000", {0xFF, 0, 0, 0xFF}, true},
      {"0x00FF00FF", {0, 0xFF, 0, 0xFF}, true},
      {"0x0000ff80", {0, 0, 0xFF, 0x80}, false},
  };
  // London, Moscow, Cairo: all on land, so a half-transparent line mixes with land.
  const double Points[][2] = {{51.5, -0.13}, {55.75, 37.62}, {30.04, 31.24}};
  for (const auto& C : Cases) {
    for (const char* Scale : {"1", "2"}) {
      SCOPED_TRACE(std::string(C.Color) + " at scale " + Scale);
      TViewport View{};
      const TImage Image =
          Render({{"size", "500x400"},
                  {"scale", Scale},
                  {"path", std::string("color:") + C.Color + "|weight:6|51.5,-0.13|55.75,37.62|30.04,31.24"}},
                 View);
      TRgb8 Want = Rgb8(C.Want);
      if (!C.Opaque) {
        const double A = C.Want.A / 255.0;
        Want = {static_cast<int>(std::lround(C.Want.R * A + kLand.R * (1 - A))),
                static_cast<int>(std::lround(C.Want.G * A + kLand.G * (1 - A))),
                static_cast<int>(std::lround(C.Want.B * A + kLand.B * (1 - A)))};
      }
      for (const auto& Point : Points) {
        const TPixel P = PixelOf(View, Point[0], Point[1]);
        EXPECT_TRUE(Near(Image.At(P.X, P.Y), Want));
        // Twenty pixels to the side of London the line is not.
        EXPECT_FALSE(Near(Image.At(P.X, P.Y + 20 * View.Scale), Want, 30));
      }
      // Midway along a segment, too.
      const TPixel A = PixelOf(View, 51.5, -0.13), B = PixelOf(View, 55.75, 37.62);
      EXPECT_TRUE(Near(Image.At((A.X + B.X) / 2, (A.Y + B.Y) / 2), Want));
    }
  }
}

// A watched route's map: a path per run of one colour, each run starting where the one
// before ends. Each segment shows its own colour, the later path over the shared end.
TEST_F(MapRender, EachPathOfARouteKeepsItsColour) {
  TViewport View{};
  const TImage Image = Render({{"size", "500x400"},
                               {"path", "color:0x009e73|weight:5|51.5,-0.13|55.75,37.62"},
                               {"path", "color:0xd55e00|weight:5|55.75,37.62|30.04,31.24"}},
                              View);
  const TPixel London = PixelOf(View, 51.5, -0.13), Moscow = PixelOf(View, 55.75, 37.62),
               Cairo = PixelOf(View, 30.04, 31.24);
  const TRgb8 Green{0x00, 0x9E, 0x73}, Vermillion{0xD5, 0x5E, 0x00};
  EXPECT_TRUE(Near(Image.At((London.X + Moscow.X) / 2, (London.Y + Moscow.Y) / 2), Green));
  EXPECT_TRUE(Near(Image.At((Moscow.X + Cairo.X) / 2, (Moscow.Y + Cairo.Y) / 2), Vermillion));
  EXPECT_TRUE(Near(Image.At(Moscow.X, Moscow.Y), Vermillion));

  // As many paths as a route of 29 hops can ask for are drawn; one past the limit is refused.
  TParams Many{{"size", "200x100"}};
  for (size_t I = 0; I < kMaxPaths; ++I)
    Many.emplace("path", "color:0x009e73|" + std::to_string(I) + ",1|" + std::to_string(I + 1) + ",2");
  EXPECT_GE(kMaxPaths, 28u);
  EXPECT_EQ(Renderer->Handle(Many).Status, 200);
  Many.emplace("path", "0,0|1,1");
  EXPECT_EQ(Renderer->Handle(Many).Status, 400);
}

TEST_F(MapRender, PinTipStandsOnTheMarker) {
  struct Case {
    const char* Markers;
    TRgb8 Want;
  };
  const Case Cases[] = {
      {"48.8582,2.2945", Rgb8(kDefaultMarkerColor)},
      {"color:0x00a0ff|label:B|48.8582,2.2945", {0x00, 0xA0, 0xFF}},
      {"color:black|48.8582,2.2945", {0, 0, 0}},
  };
  for (const auto& C : Cases) {
    for (const char* Scale : {"1", "2"}) {
      SCOPED_TRACE(std::string(C.Markers) + " at scale " + Scale);
      TViewport View{};
      // A path elsewhere, so that the marker is not alone in the middle.
      const TImage Image = Render(
          {{"size", "400x400"}, {"scale", Scale}, {"markers", C.Markers}, {"path", "50.11,8.68|52.52,13.40"}},
          View);
      const TPixel Tip = PixelOf(View, 48.8582, 2.2945);
      const double S = View.Scale;
      EXPECT_TRUE(Near(Image.At(Tip.X, Tip.Y - 10 * S), C.Want));
      EXPECT_TRUE(Near(Image.At(Tip.X, Tip.Y - (kPinHeightPx - 4) * S), C.Want));
      // Below the tip and beside the pin's neck lies the map.
      EXPECT_TRUE(Near(Image.At(Tip.X, Tip.Y + 6 * S), kLand));
      EXPECT_TRUE(Near(Image.At(Tip.X + 12 * S, Tip.Y - 6 * S), kLand));
    }
  }
}

// A path of one point, as a route with one located hop gives: a dot of the path's
// colour and weight, where the point projects.
TEST_F(MapRender, LonePathPointIsADot) {
  struct Case {
    const char* Path;
    const char* Scale;
    double Radius;  // logical pixels
  };
  const Case Cases[] = {
      {"color:0xff0000|weight:8|52.52,13.40", "1", 4},
      {"color:0xff0000|weight:8|52.52,13.40", "2", 4},
      {"color:0xff0000|weight:12|52.52,13.40", "1", 6},
  };
  const TRgb8 Red{0xFF, 0, 0};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Path) + " at scale " + C.Scale);
    TViewport View{};
    const TImage Image = Render({{"size", "300x200"}, {"scale", C.Scale}, {"path", C.Path}}, View);
    const TPixel P = PixelOf(View, 52.52, 13.40);
    const double S = View.Scale;
    EXPECT_TRUE(Near(Image.At(P.X, P.Y), Red));
    for (const double Dx : {-1.0, 1.0}) {
      EXPECT_TRUE(Near(Image.At(P.X + Dx * (C.Radius - 1.5) * S, P.Y), Red));
      EXPECT_TRUE(Near(Image.At(P.X, P.Y + Dx * (C.Radius - 1.5) * S), Red));
      EXPECT_FALSE(Near(Image.At(P.X + Dx * (C.Radius + 2) * S, P.Y), Red, 60));
    }
  }
  // Weight 0 draws no line, and so no dot.
  TViewport View{};
  const TImage Image = Render({{"size", "300x200"}, {"path", "color:0xff0000|weight:0|52.52,13.40"}}, View);
  const TPixel P = PixelOf(View, 52.52, 13.40);
  EXPECT_FALSE(Near(Image.At(P.X, P.Y), Red, 60));
}

// The run of pixels of colour Want in column X that holds row Y: the line's width there.
int RunAcross(const TImage& Image, int X, int Y, const TRgb8& Want) {
  int Top = Y, Bottom = Y;
  while (Top > 0 && Near(Image.At(X, Top - 1), Want, 40))
    --Top;
  while (Bottom + 1 < Image.Height() && Near(Image.At(X, Bottom + 1), Want, 40))
    ++Bottom;
  return Near(Image.At(X, Y), Want, 40) ? Bottom - Top + 1 : 0;
}

// What the engine asks for a 640x480 map area and a 641x480 one: the second, of halved
// sides at scale 2 with drawscale=1, is shown a pixel per pixel, and its line, pin
// and credit keep the size the first has.
TEST_F(MapRender, LinesKeepTheirSizeOnScreenPastTheLimit) {
  const std::string Path = "color:0xff0000|weight:5|50,-10|50,30";
  TViewport SingleView{}, HalvedView{}, DoubledView{};
  const TImage Single = Render({{"size", "640x480"}, {"scale", "1"}, {"path", Path}}, SingleView);
  const TImage Halved =
      Render({{"size", "320x240"}, {"scale", "2"}, {"drawscale", "1"}, {"path", Path}}, HalvedView);
  // The same request without drawscale: what a service that does not know it draws.
  const TImage Doubled = Render({{"size", "320x240"}, {"scale", "2"}, {"path", Path}}, DoubledView);
  ASSERT_EQ(Halved.Width(), 640);
  const TRgb8 Red{0xFF, 0, 0};
  const TPixel A = PixelOf(SingleView, 50, 10), B = PixelOf(HalvedView, 50, 10);
  EXPECT_NEAR(A.X, B.X, 1e-6);
  EXPECT_NEAR(A.Y, B.Y, 1e-6);
  const int SingleWidth = RunAcross(Single, static_cast<int>(A.X), static_cast<int>(A.Y), Red);
  const int HalvedWidth = RunAcross(Halved, static_cast<int>(B.X), static_cast<int>(B.Y), Red);
  // Weight 5, less the edges that antialiasing blends.
  EXPECT_GE(SingleWidth, 4);
  EXPECT_LE(SingleWidth, 6);
  EXPECT_EQ(HalvedWidth, SingleWidth);
  const TPixel D = PixelOf(DoubledView, 50, 10);
  EXPECT_GE(RunAcross(Doubled, static_cast<int>(D.X), static_cast<int>(D.Y), Red), 2 * SingleWidth - 1);

  // The credit's box: its top edge, found up the right-hand column, is as far up.
  const auto CreditTop = [](const TImage& Image) {
    int Y = Image.Height() - 1;
    while (Y > 0 && Image.At(Image.Width() - 2, Y - 1).R > 0xF0 &&
           Image.At(Image.Width() - 2, Y - 1).B > 0xE0)
      --Y;
    return Image.Height() - Y;
  };
  EXPECT_EQ(CreditTop(Halved), CreditTop(Single));
}

// A 1600x250 map area asks for 800x125 at scale 2 with drawscale=1: the route fits
// whole, with its pin, and the world is shown once; either side of it lies the
// background, where the copies of the route and the pin would have been.
TEST_F(MapRender, WideLowMapShowsTheWorldOnce) {
  const TRgb8 Red{0xFF, 0, 0}, Beyond = Rgb8(kBeyondColor);
  const double Points[][2] = {{51.5, -0.13}, {35.68, 139.69}, {-33.87, 151.21}};
  TViewport View{};
  const TImage Image = Render({{"size", "800x125"},
                               {"scale", "2"},
                               {"drawscale", "1"},
                               {"markers", "color:0x00a0ff|1.35,103.82"},
                               {"path", "color:0xff0000|weight:5|51.5,-0.13|35.68,139.69|-33.87,151.21"}},
                              View);
  ASSERT_EQ(Image.Width(), 1600);
  ASSERT_LT(View.PixelsPerWorld, 1600);
  for (const auto& Point : Points) {
    const TPixel P = PixelOf(View, Point[0], Point[1]);
    EXPECT_TRUE(Near(Image.At(P.X, P.Y), Red)) << Point[0] << "," << Point[1];
    for (const double Copy : {P.X - View.PixelsPerWorld, P.X + View.PixelsPerWorld}) {
      if (Copy >= 0 && Copy < Image.Width()) {
        EXPECT_TRUE(Near(Image.At(Copy, P.Y), Beyond)) << "copy at " << Copy;
      }
    }
  }
  // The pin stands whole inside the image, in its colour.
  const TPixel Pin = PixelOf(View, 1.35, 103.82);
  ASSERT_GE(Pin.Y - (kPinHeightPx - 4), 0);
  EXPECT_TRUE(Near(Image.At(Pin.X, Pin.Y - (kPinHeightPx - 4)), {0x00, 0xA0, 0xFF}));
  // Background at both ends of the middle row; ocean and land only inside the world.
  EXPECT_TRUE(Near(Image.At(2, 125), Beyond));
  EXPECT_TRUE(Near(Image.At(1597, 125), Beyond));
  const TPixelRect World = View.WorldRect();
  EXPECT_TRUE(Near(Image.At(World.Left - 3, 125), Beyond));
  EXPECT_TRUE(Near(Image.At(World.Right + 3, 125), Beyond));
}

TEST_F(MapRender, TokyoToSanFranciscoCrossesThePacific) {
  TViewport View{};
  const TImage Image =
      Render({{"size", "640x400"}, {"path", "color:0xff0000|weight:4|35.68,139.69|37.77,-122.42"}}, View);
  const TPixel Tokyo = PixelOf(View, 35.68, 139.69), Sf = PixelOf(View, 37.77, -122.42);
  // Tokyo on the left, San Francisco on the right, both well inside the image.
  EXPECT_LT(Tokyo.X, 100);
  EXPECT_GT(Sf.X, 540);
  const TRgb8 Red{0xFF, 0, 0};
  EXPECT_TRUE(Near(Image.At(Tokyo.X, Tokyo.Y), Red));
  EXPECT_TRUE(Near(Image.At(Sf.X, Sf.Y), Red));
  // The line's middle is in the middle of the image, over the open Pacific.
  EXPECT_TRUE(Near(Image.At(320, (Tokyo.Y + Sf.Y) / 2), Red));
  EXPECT_TRUE(Near(Image.At(320, (Tokyo.Y + Sf.Y) / 2 + 40), kOcean));
  EXPECT_GT(std::abs(LngFromWorldX(View.CenterX - std::floor(View.CenterX))), 165.0);
}

// At a high zoom= a route's far ends lie hundreds of thousands of pixels off the
// image; the part of the line that shows must still run where its points project.
TEST_F(MapRender, FarPathEndsDoNotBendTheVisibleLine) {
  struct Case {
    const char* Zoom;
    const char* Scale;
  };
  const Case Cases[] = {{"3", "1"}, {"9", "1"}, {"12", "1"}, {"12", "2"}};
  const double Points[][2] = {{-10, -120}, {0, 0}, {10, 120}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string("zoom ") + C.Zoom + " scale " + C.Scale);
    TViewport View{};
    const TImage Image = Render({{"size", "600x600"},
                                 {"scale", C.Scale},
                                 {"zoom", C.Zoom},
                                 {"center", "0,0"},
                                 {"path", "color:0xff0000|weight:4|-10,-120|0,0|10,120"}},
                                View);
    const TRgb8 Red{0xFF, 0, 0};
    const TPixel A = PixelOf(View, Points[0][0], Points[0][1]), M = PixelOf(View, Points[1][0], Points[1][1]),
                 B = PixelOf(View, Points[2][0], Points[2][1]);
    EXPECT_TRUE(Near(Image.At(M.X, M.Y), Red));
    // Near both edges, on the segment that crosses it, and off it by 15 pixels.
    const double S = View.Scale;
    const double LeftX = 20 * S, RightX = Image.Width() - 20 * S;
    const double LeftY = A.Y + (LeftX - A.X) / (M.X - A.X) * (M.Y - A.Y);
    const double RightY = M.Y + (RightX - M.X) / (B.X - M.X) * (B.Y - M.Y);
    EXPECT_TRUE(Near(Image.At(LeftX, LeftY), Red));
    EXPECT_TRUE(Near(Image.At(RightX, RightY), Red));
    EXPECT_FALSE(Near(Image.At(LeftX, LeftY + 15 * S), Red, 30));
    EXPECT_FALSE(Near(Image.At(RightX, RightY + 15 * S), Red, 30));
  }
}

// The finding's path, 1024 points alternating between two corners half a world apart,
// winds round the world 511 times and lies over itself in every copy of the world: a
// translucent line is still drawn once, mixed once with what lies under it, however
// often the path winds.
TEST_F(MapRender, AWindingLineIsDrawnOnceOverItself) {
  std::string Winding = "color:0x0000ff80|weight:6";
  for (int I = 0; I < 1024; ++I)
    Winding += I % 2 == 0 ? "|85,0" : "|-85,-180";
  const TParams Base{{"size", "256x256"}, {"center", "0,0"}, {"zoom", "0"}};
  TParams WithPath = Base;
  WithPath.emplace("path", Winding);
  TViewport View{}, BaseView{};
  const TImage Image = Render(WithPath, View);
  const TImage Under = Render(Base, BaseView);
  // Midway along the copy from 85,0 down to -85,-180, which every winding passes.
  const TPixel A = PixelOf(View, 85, 0);
  const double X = A.X + View.PixelsPerWorld / 4, Y = View.PixelHeight / 2.0;
  const TRgb8 Ground = Under.At(X, Y);
  const double Alpha = 0x80 / 255.0;
  const TRgb8 Want{static_cast<int>(std::lround(Ground.R * (1 - Alpha))),
                   static_cast<int>(std::lround(Ground.G * (1 - Alpha))),
                   static_cast<int>(std::lround(0xFF * Alpha + Ground.B * (1 - Alpha)))};
  EXPECT_TRUE(Near(Image.At(X, Y), Want));
}

TEST_F(MapRender, RefusalsComeAsJson400) {
  const TParams Cases[] = {
      {{"scale", "1"}},
      {{"size", "640x640"}, {"scale", "3"}},
      {{"size", "640x640"}, {"markers", "Eiffel Tower"}},
      {{"size", "640x640"}, {"path", "91,0"}},
      {{"size", "640x640"}, {"path", "weight:5|1,\xff\xfe"}},  // not UTF-8, quoted back
  };
  for (const auto& Params : Cases) {
    const TMapReply Reply = Renderer->Handle(Params);
    EXPECT_EQ(Reply.Status, 400);
    EXPECT_EQ(Reply.ContentType, "application/json");
    const auto Body = nlohmann::json::parse(Reply.Body);
    ASSERT_TRUE(Body.contains("error")) << Reply.Body;
    EXPECT_FALSE(Body["error"].get<std::string>().empty());
  }
}

TEST_F(MapRender, ConcurrentRequestsDrawTheSameImages) {
  const TParams Queries[] = {
      {{"size", "300x200"}},
      {{"size", "300x200"},
       {"scale", "2"},
       {"path", "35.68,139.69|37.77,-122.42"},
       {"markers", "label:X|35.68,139.69"}},
      {{"size", "300x200"}, {"path", "50.11,8.68|48.86,2.35"}, {"markers", "color:blue|48.86,2.35"}},
  };
  std::vector<std::string> Expected;
  for (const auto& Q : Queries)
    Expected.push_back(Renderer->Handle(Q).Body);

  constexpr int kThreads = 4, kRounds = 3;
  std::atomic<int> Mismatches{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < kThreads; ++T)
    Threads.emplace_back([&, T] {
      for (int R = 0; R < kRounds; ++R) {
        const size_t I = static_cast<size_t>(T + R) % std::size(Queries);
        if (Renderer->Handle(Queries[I]).Body != Expected[I])
          ++Mismatches;
      }
    });
  for (auto& Thread : Threads)
    Thread.join();
  EXPECT_EQ(Mismatches.load(), 0);
}

TEST(MapData, LoadSaysWhatIsMissingOrBroken) {
  const auto Dir =
      std::filesystem::temp_directory_path() / ("orbitrace-map-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  struct Case {
    const char* Name;
    const char* Contents;  // of countries-110m.json; nullptr: no file
    const char* Reason;
  };
  const Case Cases[] = {
      {"no data", nullptr, "countries-110m.json"},
      {"not JSON", "{", "not valid JSON"},
      {"no land object",
       R"({"type": "Topology", "arcs": [], "objects": {"countries": {"type": "GeometryCollection", "geometries": []}}})",
       "\"land\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::remove(Dir / "countries-110m.json");
    if (C.Contents)
      std::ofstream(Dir / "countries-110m.json") << C.Contents;
    try {
      TMapRenderer::Load(Dir.string());
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& Error) {
      EXPECT_NE(std::string(Error.what()).find(C.Reason), std::string::npos) << Error.what();
    }
  }
  std::filesystem::remove_all(Dir);
}

// The real Natural Earth data, with the read of its detailed level held back: decoding
// stops at that level until the test hands the file over with Feed(). (A named pipe
// once did this; data files must now be regular files.)
class THeldAtlas {
public:
  std::string Dir() const { return ORBITRACE_TEST_ATLAS_DIR; }
  // Reads the files as the service does, but waits in the read of countries-10m.json.
  TMapLevels::TReadFile Reader() {
    return [this](const std::string& Path) {
      if (Path.ends_with("/countries-10m.json")) {
        std::unique_lock<std::mutex> Guard(FLock);
        FAsked = true;
        FChanged.notify_all();
        FChanged.wait(Guard, [this] { return FFed; });
      }
      std::ifstream In(Path, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    };
  }
  // Blocks until the reader has asked for the detailed file, calls Midway() while it
  // is held in that read, then lets it go on.
  void Feed(const std::function<void()>& Midway = [] {}) {
    std::unique_lock<std::mutex> Guard(FLock);
    FChanged.wait(Guard, [this] { return FAsked; });
    Midway();
    FFed = true;
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FAsked = false;
  bool FFed = false;
};

// Until Renderer has Count requests waiting for a level; false after 30 s.
bool AwaitWaiting(const TMapRenderer& Renderer, int Count) {
  for (int I = 0; I < 30000 && Renderer.Waiting() != Count; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Renderer.Waiting() == Count;
}

constexpr std::chrono::seconds kLongWait{30};
const TParams kWorld{{"size", "320x240"}};
const TParams kCloseUp{{"size", "320x240"}, {"zoom", "6"}, {"center", "52.52,13.40"}};  // the 10m level

TEST(MapData, CoarseLevelsServeWhileTheDetailedOneLoads) {
  THeldAtlas Atlas;
  TMapRenderer Renderer;
  bool Loaded = false;
  std::thread Loader([&] { Loaded = Renderer.LoadLevels(Atlas.Dir(), {}, Atlas.Reader()); });

  // The whole world is drawn while the detailed level cannot even be opened.
  const TMapReply World = Renderer.Handle(kWorld, kLongWait);
  EXPECT_EQ(World.Status, 200) << World.Body;
  EXPECT_FALSE(Renderer.Loaded());
  // A close-up that may not wait is refused with the reason; one that may, waits.
  const TMapReply Early = Renderer.Handle(kCloseUp);
  EXPECT_EQ(Early.Status, 503);
  EXPECT_NE(Early.Body.find("still loading"), std::string::npos) << Early.Body;
  TMapReply Late;
  std::thread Asker([&] { Late = Renderer.Handle(kCloseUp, kLongWait); });
  EXPECT_TRUE(AwaitWaiting(Renderer, 1));

  Atlas.Feed();
  Asker.join();
  Loader.join();
  EXPECT_TRUE(Loaded);
  EXPECT_TRUE(Renderer.Loaded());
  EXPECT_EQ(Renderer.Waiting(), 0);
  // The same images as from data loaded before the first request.
  ASSERT_EQ(Late.Status, 200) << Late.Body;
  const auto Whole = TMapRenderer::Load(ORBITRACE_TEST_ATLAS_DIR);
  EXPECT_TRUE(Late.Body == Whole->Handle(kCloseUp).Body);
  EXPECT_TRUE(World.Body == Whole->Handle(kWorld).Body);
}

// A map drawn without pause holds the finer levels back for a moment, not for ever.
TEST(MapData, SteadyDrawingHoldsTheFinerLevelsBackOnlyBriefly) {
  TMapLevels Levels;
  std::future<bool> Loaded;
  {
    TMapLevels::TDraw Draw(Levels);
    Loaded = std::async(std::launch::async, [&] { return Levels.Load(ORBITRACE_TEST_ATLAS_DIR); });
    std::string Reason;
    ASSERT_NE(Draw.Wait(0, std::chrono::steady_clock::now() + kLongWait, Reason), nullptr) << Reason;
    EXPECT_EQ(Loaded.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the finer levels waited for a pause in drawing";
  }  // the drawing ends here, so a load still waiting for it ends too
  EXPECT_TRUE(Loaded.get());
  EXPECT_TRUE(Levels.Loaded());
}

TEST(MapData, StopEndsTheLoadAndRefusesEveryView) {
  THeldAtlas Atlas;
  TMapRenderer Renderer;
  std::stop_source Stop;
  bool Loaded = true;
  std::thread Loader([&] { Loaded = Renderer.LoadLevels(Atlas.Dir(), Stop.get_token(), Atlas.Reader()); });
  ASSERT_EQ(Renderer.Handle(kWorld, kLongWait).Status, 200);
  TMapReply Waited;
  std::thread Asker([&] { Waited = Renderer.Handle(kCloseUp, kLongWait); });
  ASSERT_TRUE(AwaitWaiting(Renderer, 1));

  // The loader is reading the detailed file, past every check but the one inside the
  // decoding, which must see the stop.
  Atlas.Feed([&] { Stop.request_stop(); });
  Loader.join();
  Asker.join();
  EXPECT_FALSE(Loaded);
  EXPECT_FALSE(Renderer.Loaded());
  EXPECT_NE(Renderer.Failure().find("stopped"), std::string::npos) << Renderer.Failure();
  for (const TMapReply& Reply : {Waited, Renderer.Handle(kWorld), Renderer.Handle(kCloseUp)}) {
    EXPECT_EQ(Reply.Status, 503);
    EXPECT_NE(Reply.Body.find("stopped"), std::string::npos) << Reply.Body;
  }
}

}  // namespace
}  // namespace orbitrace
