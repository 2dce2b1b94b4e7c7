#include "MapEndpoint.h"

#include "GeoReply.h"

// Chosen by the build when the map renderer library is not part of the tree: the
// endpoint exists and says why it cannot draw.

namespace orbitrace {

class TMapRenderer {};

namespace {
constexpr int StatusUnavailable = 503;
}

TMapEndpoint::TMapEndpoint(const std::string&)
    : FStatus("this build has no map renderer") {}

TMapEndpoint::~TMapEndpoint() = default;

TMapEndpointReply TMapEndpoint::Handle(const std::multimap<std::string, std::string>&) const {
  return {StatusUnavailable, "application/json", ErrorBody("maps are unavailable: " + FStatus)};
}

}  // namespace orbitrace
