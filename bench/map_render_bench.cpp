// Render + PNG encode time of static maps, as the map endpoint produces them (no HTTP).
// Usage: map_render_bench [world-atlas dir] [iterations] [out.png]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "StaticMap.h"

namespace {

using orbitrace::TMapRenderer;
using TClock = std::chrono::steady_clock;
using TParams = std::multimap<std::string, std::string>;

// Used when no count is given; a given count is clamped to 1..kMaxIterations, so a non-numeric one
// (atoi gives 0) becomes 1.
constexpr int kDefaultIterations = 200;
constexpr int kMaxIterations = 100000;

// A 29-point route from Frankfurt over the Atlantic to the US west coast and Tokyo.
std::string RoutePath() {
  // Each pair is latitude then longitude; std::to_string prints six decimals, so the first point
  // goes out as 50.110000,8.680000.
  const double Points[][2] = {
      {50.11, 8.68},    {50.12, 8.70},    {50.47, 8.20},    {50.94, 6.96},    {51.51, 7.47},
      {52.37, 4.90},    {51.51, -0.13},   {51.48, -0.45},   {53.35, -6.26},   {47.56, -52.71},
      {44.65, -63.57},  {42.36, -71.06},  {40.71, -74.01},  {39.95, -75.17},  {38.91, -77.04},
      {33.75, -84.39},  {32.78, -96.80},  {29.76, -95.37},  {35.47, -97.52},  {39.74, -104.99},
      {40.76, -111.89}, {36.17, -115.14}, {34.05, -118.24}, {37.77, -122.42}, {37.34, -121.89},
      {47.61, -122.33}, {21.31, -157.86}, {13.44, 144.79},  {35.68, 139.69}};
  // Style keys come first, then one |lat,lng per point, the same point form the Europe case
  // passes.
  std::string Path = "color:0x0000ff|weight:5";
  for (const auto& P : Points)
    Path += "|" + std::to_string(P[0]) + "," + std::to_string(P[1]);
  return Path;
}

// 1024 points alternating between two corners half a world apart: each step takes the
// short way east, so the path winds round the world 511 times.
std::string WindingPath(bool Filled) {
  // The filled variant adds a fillcolor, so the same winding outline is timed once filled and once
  // as a bare line.
  std::string Path = Filled ? "color:0x0000ff|weight:2|fillcolor:0xff000040" : "color:0x0000ff|weight:2";
  for (int I = 0; I < 1024; ++I)
    Path += I % 2 == 0 ? "|85,0" : "|-85,-180";
  return Path;
}

void Measure(const TMapRenderer& Renderer, const char* Name, const TParams& Params, int Iterations,
             const char* OutPng) {
  // One wall time per call, in milliseconds, sorted afterwards for the percentiles.
  std::vector<double> Millis;
  size_t Bytes = 0;
  for (int I = 0; I < Iterations; ++I) {
    const auto Start = TClock::now();
    const auto Reply = Renderer.Handle(Params);
    Millis.push_back(std::chrono::duration<double, std::milli>(TClock::now() - Start).count());
    // A 400 is reported on the first call only; any status other than 200 or 400 ends the whole
    // program with exit code 1.
    if (Reply.Status == 400 && I == 0)  // a refusal is timed too: it must stay cheap
      std::printf("%s: refused: %s\n", Name, Reply.Body.c_str());
    else if (Reply.Status != 200 && Reply.Status != 400) {
      std::fprintf(stderr, "%s: status %d: %s\n", Name, Reply.Status, Reply.Body.c_str());
      std::exit(1);
    }
    // The size printed is the last reply's, while the file at OutPng holds the first reply's body.
    Bytes = Reply.Body.size();
    if (I == 0 && OutPng)
      std::ofstream(OutPng, std::ios::binary) << Reply.Body;
  }
  std::sort(Millis.begin(), Millis.end());
  // The index is Q times (n - 1), truncated: with 200 times, p50 is index 99 and p99 is index 197.
  // Iterations is at least 1, so the vector is never empty.
  auto Pct = [&](double Q) { return Millis[static_cast<size_t>(Q * (Millis.size() - 1))]; };
  std::printf("%-28s n=%d  p50 %.2f ms  p99 %.2f ms  max %.2f ms  png %zu bytes\n", Name, Iterations,
              Pct(0.5), Pct(0.99), Millis.back(), Bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string Dir = argc > 1 ? argv[1] : "data/world-atlas";
  const int Iterations = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, kMaxIterations) : kDefaultIterations;
  const char* OutPng = argc > 3 ? argv[3] : nullptr;

  const auto LoadStart = TClock::now();
  std::unique_ptr<TMapRenderer> Renderer;
  try {
    // Any exception from Load is printed and ends the run with 1.
    Renderer = TMapRenderer::Load(Dir);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "%s\n", Error.what());
    return 1;
  }
  std::printf("load (decode + project 110m/50m/10m): %.0f ms\n",
              std::chrono::duration<double, std::milli>(TClock::now() - LoadStart).count());

  const std::string Path = RoutePath();
  // Only this case writes OutPng, so the saved image is the route with its marker.
  Measure(
      *Renderer, "640x640 route (29 points)",
      {{"size", "640x640"}, {"scale", "1"}, {"path", Path}, {"markers", "color:red|label:A|35.68,139.69"}},
      Iterations, OutPng);
  Measure(*Renderer, "640x640 whole world", {{"size", "640x640"}}, Iterations, nullptr);
  Measure(*Renderer, "640x640 Europe (10m)",
          {{"size", "640x640"}, {"path", "50.11,8.68|48.86,2.35|52.37,4.90"}}, Iterations, nullptr);
  // Scale 2 gets a quarter of the iterations, at least one.
  Measure(*Renderer, "640x640 scale 2 route", {{"size", "640x640"}, {"scale", "2"}, {"path", Path}},
          std::max(1, Iterations / 4), nullptr);
  // The winding and zigzag cases run a fiftieth as often: 4 times at the default 200.
  const int Few = std::max(1, Iterations / 50);
  for (const bool Filled : {true, false}) {
    const std::string Winding = WindingPath(Filled);
    Measure(*Renderer, Filled ? "640x640 winding, filled" : "640x640 winding, line",
            {{"size", "640x640"}, {"path", Winding}}, Few, nullptr);
    Measure(*Renderer, Filled ? "2048x2048 scale 2 winding, filled" : "2048x2048 scale 2 winding, line",
            {{"size", "2048x2048"}, {"scale", "2"}, {"path", Winding}}, Few, nullptr);
  }
  // The same number of segments as long, over and over one world: what the winding
  // line should cost.
  std::string Zigzag = "color:0x0000ff|weight:2";
  // Steps of 90 degrees of longitude, less than half the world, so each step's short way stays
  // between 0 and 90 east; these are as many points as in WindingPath.
  for (int I = 0; I < 1024; ++I)
    Zigzag += I % 2 == 0 ? "|85,0" : "|-85,90";
  Measure(*Renderer, "640x640 zigzag, line", {{"size", "640x640"}, {"center", "0,0"}, {"path", Zigzag}}, Few,
          nullptr);
  Measure(*Renderer, "2048x2048 scale 2 zigzag, line",
          {{"size", "2048x2048"}, {"scale", "2"}, {"center", "0,0"}, {"path", Zigzag}}, Few, nullptr);
  return 0;
}
