#include "Core.Watch.MapThread.h"

namespace orbitrace {

TWatchMappingThread::TWatchMappingThread(TOwnerThread& Owner, TWatchMapUrlBuilder BuildUrl)
    : TMappingThread(Owner), FBuildUrl(std::move(BuildUrl)) {}

TWatchMappingThread::~TWatchMappingThread() {
  StopAndWait();
}

void TWatchMappingThread::Execute() {
  if (!OnMapImage() || !FBuildUrl)
    return;
  // Before the owner is troubled: a missing service fails the run as a trace's map does.
  const std::string BaseUrl = MapBaseUrl();
  Synchronize([this, &BaseUrl] {
    if (OnGetImage())
      OnGetImage()(this, FImageSize);
    FUrl = FBuildUrl(BaseUrl, FImageSize, Marker(), PixelRatio());
  });
  if (FUrl.empty())
    return;
  std::string Stream;
  if (GetMapImage(Stream) && OnMapImage())
    Synchronize([this, &Stream] { OnMapImage()(this, Stream); });
}

}  // namespace orbitrace
