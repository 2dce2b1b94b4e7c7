#include "MapEndpoint.h"

#include "GeoReply.h"

// Chosen by the build when the map renderer library is not part of the tree: the
// endpoint exists and says why it cannot draw.

namespace orbitrace {

class TMapRenderer {};

namespace {
constexpr int StatusUnavailable = 503;
constexpr const char* NoRenderer = "this build has no map renderer";
}

TMapEndpoint::TMapEndpoint(const std::string& WorldAtlasDir) : FDir(WorldAtlasDir) {}

TMapEndpoint::~TMapEndpoint() = default;

void TMapEndpoint::Load(std::stop_token) {}

TMapEndpoint::TReload TMapEndpoint::Reload(std::stop_token, std::string& Reason) {
  Reason = NoRenderer;
  return rlRefused;
}

bool TMapEndpoint::Loading() const { return false; }

bool TMapEndpoint::Available() const { return false; }

std::string TMapEndpoint::StatusText() const { return NoRenderer; }

int TMapEndpoint::Waiting() const { return 0; }

uint64_t TMapEndpoint::Pixels(const std::multimap<std::string, std::string>&) { return 0; }

TMapEndpointReply TMapEndpoint::Handle(const std::multimap<std::string, std::string>&,
                                       std::chrono::milliseconds) const {
  return {StatusUnavailable, "application/json", ErrorBody(std::string("maps are unavailable: ") + NoRenderer)};
}

}  // namespace orbitrace
