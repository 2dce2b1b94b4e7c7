#include "MapEndpoint.h"

#include "GeoReply.h"
#include "StaticMap.h"

#include <stdexcept>

namespace orbitrace {

namespace {
constexpr int StatusUnavailable = 503;
}

TMapEndpoint::TMapEndpoint(const std::string& WorldAtlasDir) {
  try {
    FRenderer = TMapRenderer::Load(WorldAtlasDir);
    FStatus = "Natural Earth data from " + WorldAtlasDir;
  } catch (const std::runtime_error& E) {
    FStatus = E.what();
  }
}

TMapEndpoint::~TMapEndpoint() = default;

TMapEndpointReply TMapEndpoint::Handle(const std::multimap<std::string, std::string>& Params) const {
  if (!FRenderer)
    return {StatusUnavailable, "application/json", ErrorBody("maps are unavailable: " + FStatus)};
  TMapReply Reply = FRenderer->Handle(Params);
  return {Reply.Status, std::move(Reply.ContentType), std::move(Reply.Body)};
}

}  // namespace orbitrace
