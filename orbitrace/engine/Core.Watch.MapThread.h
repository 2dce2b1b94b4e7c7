#pragma once

// A map worker for a watched route. The route keeps changing on the owner's thread, so
// the request is built there, at the moment the worker asks for the image size.

#include "Core.Routing.Threads.h"

#include <functional>
#include <string>

namespace orbitrace {

// Runs on the owner's thread; an empty URL fetches nothing (the route is gone).
using TWatchMapUrlBuilder = std::function<std::string(const std::string& BaseUrl, const TSize& ImageSize,
                                                      const TPointF& Marker, int32_t PixelRatio)>;

class TWatchMappingThread : public TMappingThread {
public:
  TWatchMappingThread(TOwnerThread& Owner, TWatchMapUrlBuilder BuildUrl);
  ~TWatchMappingThread() override;

  // The URL of the run under way; empty before it has been built.
  std::string MapUrl() const override { return FUrl; }

protected:
  void Execute() override;

private:
  TWatchMapUrlBuilder FBuildUrl;
  std::string FUrl;
};

}  // namespace orbitrace
