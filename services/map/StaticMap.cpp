#include "StaticMap.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "MapImage.h"
#include "MapLayer.h"
#include "MapQuery.h"
#include "TopoJson.h"
#include "Viewport.h"

namespace orbitrace {

namespace {

// Detail levels, coarse to fine, and the world width in device pixels up to which
// each is detailed enough: 1:110m for the whole world, 1:10m from about zoom 5.
struct TLevel {
  const char* File;
  double MaxPixelsPerWorld;
};
constexpr std::array<TLevel, 3> kLevels{{
    {"countries-110m.json", 1200.0},
    {"countries-50m.json", 6000.0},
    {"countries-10m.json", 0.0},  // everything closer
}};

constexpr uint32_t kWarmUpSide = 256;

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In)
    throw std::runtime_error("map data: cannot open " + Path + ": " + std::strerror(errno) +
                             " (scripts/setup.sh fetches it)");
  std::ostringstream Text;
  Text << In.rdbuf();
  if (!In && !In.eof())
    throw std::runtime_error("map data: cannot read " + Path);
  return Text.str();
}

TMapReply ErrorReply(int Status, const std::string& Reason) {
  const nlohmann::json Body{{"error", Reason}};
  // Reasons may quote client text that is not UTF-8; it must not break the reply.
  return {Status, "application/json", Body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace

struct TMapRenderer::TLayers {
  std::array<TMapLayer, kLevels.size()> ByLevel;

  const TMapLayer& For(const TViewport& View) const {
    for (size_t I = 0; I + 1 < kLevels.size(); ++I)
      if (View.PixelsPerWorld <= kLevels[I].MaxPixelsPerWorld)
        return ByLevel[I];
    return ByLevel.back();
  }
};

TMapRenderer::TMapRenderer(std::unique_ptr<TLayers> Layers) : FLayers(std::move(Layers)) {}
TMapRenderer::~TMapRenderer() = default;

std::unique_ptr<TMapRenderer> TMapRenderer::Load(const std::string& WorldAtlasDir) {
  auto Layers = std::make_unique<TLayers>();
  for (size_t I = 0; I < kLevels.size(); ++I) {
    const std::string Path = WorldAtlasDir + "/" + kLevels[I].File;
    try {
      Layers->ByLevel[I] = BuildMapLayer(ParseTopology(ReadFile(Path)));
    } catch (const ETopoJsonError& Error) {
      throw std::runtime_error("map data: " + Path + ": " + Error.what());
    }
  }
  // The first text drawn loads fonts (several ms); that belongs to start-up, not to
  // the first client's request.
  TMapQuery Warm;
  Warm.Width = Warm.Height = kWarmUpSide;
  RenderMapPng(Layers->ByLevel.front(), FitViewport(Warm), Warm);
  return std::unique_ptr<TMapRenderer>(new TMapRenderer(std::move(Layers)));
}

TMapReply TMapRenderer::Handle(const std::multimap<std::string, std::string>& Params) const {
  try {
    const TMapQuery Query = ParseMapQuery(Params);
    const TViewport View = FitViewport(Query);
    return {200, "image/png", RenderMapPng(FLayers->For(View), View, Query)};
  } catch (const EMapQueryError& Error) {
    return ErrorReply(400, Error.what());
  } catch (const std::exception& Error) {
    // Memory for a large image, mostly; the service stays up and says so.
    return ErrorReply(500, std::string("rendering the map failed: ") + Error.what());
  }
}

}  // namespace orbitrace

#if defined(__SANITIZE_ADDRESS__)
#define ORBITRACE_MAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORBITRACE_MAP_ASAN 1
#endif
#endif
#ifdef ORBITRACE_MAP_ASAN
// fontconfig, which cairo's text drawing uses, loses a few hundred bytes of its
// pattern cache for good on first use. Any program that draws a map would fail its
// leak check for it, so LeakSanitizer is told here, where the dependency comes in.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
