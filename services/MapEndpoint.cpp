#include "MapEndpoint.h"

#include "StaticMap.h"

namespace orbitrace {

TMapEndpoint::TMapEndpoint(const std::string& WorldAtlasDir)
    : FDir(WorldAtlasDir), FRenderer(std::make_unique<TMapRenderer>()) {}

TMapEndpoint::~TMapEndpoint() = default;

void TMapEndpoint::Load(std::stop_token Stop) {
  FRenderer->LoadLevels(FDir, std::move(Stop));
}

bool TMapEndpoint::Loading() const {
  return !FRenderer->Loaded() && FRenderer->Failure().empty();
}

bool TMapEndpoint::Available() const {
  return FRenderer->Loaded();
}

std::string TMapEndpoint::StatusText() const {
  if (std::string Failure = FRenderer->Failure(); !Failure.empty())
    return Failure;
  return (FRenderer->Loaded() ? "Natural Earth data from " : "loading Natural Earth data from ") + FDir;
}

int TMapEndpoint::Waiting() const {
  return FRenderer->Waiting();
}

TMapEndpointReply TMapEndpoint::Handle(const std::multimap<std::string, std::string>& Params,
                                       std::chrono::milliseconds MaxWait) const {
  TMapReply Reply = FRenderer->Handle(Params, MaxWait);
  return {Reply.Status, std::move(Reply.ContentType), std::move(Reply.Body)};
}

}  // namespace orbitrace
