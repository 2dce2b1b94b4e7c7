#include "StaticMap.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "MapImage.h"
#include "MapLevels.h"
#include "MapQuery.h"
#include "Viewport.h"

namespace orbitrace {

namespace {

TMapReply ErrorReply(int Status, const std::string& Reason) {
  const nlohmann::json Body{{"error", Reason}};
  // Reasons may quote client text that is not UTF-8; it must not break the reply.
  return {Status, "application/json", Body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

TMapReply Unavailable(const std::string& Reason) {
  return ErrorReply(503, "maps are unavailable: " + Reason);
}

}  // namespace

TMapRenderer::TMapRenderer() : FLevels(std::make_unique<TMapLevels>()) {}
TMapRenderer::~TMapRenderer() = default;

std::unique_ptr<TMapRenderer> TMapRenderer::Load(const std::string& WorldAtlasDir) {
  auto Renderer = std::make_unique<TMapRenderer>();
  if (!Renderer->LoadLevels(WorldAtlasDir))
    throw std::runtime_error(Renderer->Failure());
  return Renderer;
}

bool TMapRenderer::LoadLevels(const std::string& WorldAtlasDir, std::stop_token Stop,
                              const std::function<std::string(const std::string& Path)>& Read) {
  return FLevels->Load(WorldAtlasDir, std::move(Stop), Read);
}

bool TMapRenderer::Loaded() const {
  return FLevels->Loaded();
}

std::string TMapRenderer::Failure() const {
  return FLevels->Failure();
}

int TMapRenderer::Waiting() const {
  return FLevels->Waiting();
}

TMapReply TMapRenderer::Handle(const std::multimap<std::string, std::string>& Params,
                               std::chrono::milliseconds MaxWait) const {
  const auto Deadline = std::chrono::steady_clock::now() + MaxWait;
  TMapLevels::TDraw Draw(*FLevels);
  std::string Reason;
  // Data that cannot be had is said before anything about the query, as when the
  // data is found missing at start-up.
  if (Draw.Wait(0, Deadline, Reason) == nullptr)
    return Unavailable(Reason);
  try {
    const TMapQuery Query = ParseMapQuery(Params);
    const TViewport View = FitViewport(Query);
    const TMapLayer* Layer = Draw.Wait(TMapLevels::LevelFor(View), Deadline, Reason);
    if (Layer == nullptr)
      return Unavailable(Reason);
    return {200, "image/png", RenderMapPng(*Layer, View, Query)};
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
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif
