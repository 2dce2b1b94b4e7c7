/*
 * Serves static maps from a TMapRenderer that can be swapped whole while requests run. Each
 * request or status call takes the renderer in service under FLock and keeps its own reference.
 * Load fills the renderer already in service; Reload builds a fresh one beside it and swaps it in
 * only when its levels loaded. The data files' signature is kept so that a Reload of identical
 * files reads nothing.
 */
#include "MapEndpoint.h"

#include "MapCost.h"
#include "MapQuery.h"
#include "StaticMap.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

namespace orbitrace {

namespace {

// Name, size, modification time and inode of each file in Dir, one line each: a file
// replaced by mv changes at least its inode, one rewritten in place its time.
std::string FileSignature(const std::string& Dir) {
  std::vector<std::string> Lines;
  std::error_code Error;
  // With the error_code overload, a directory that cannot be opened ends the loop at once instead
  // of throwing, giving an empty signature.
  for (const auto& Entry : std::filesystem::directory_iterator(Dir, Error)) {
    struct stat Info {};
    // stat follows symbolic links, so a link to a regular file counts as that file; entries that
    // fail stat or are not regular files are left out.
    if (stat(Entry.path().c_str(), &Info) != 0 || !S_ISREG(Info.st_mode))
      continue;
    Lines.push_back(Entry.path().filename().string() + " " + std::to_string(Info.st_size) + " " +
                    std::to_string(Info.st_mtim.tv_sec) + "." + std::to_string(Info.st_mtim.tv_nsec) + " " +
                    std::to_string(Info.st_ino));
  }
  // Directory order is unspecified; sorting makes equal directories give equal signatures.
  std::sort(Lines.begin(), Lines.end());
  std::string Signature;
  for (const auto& Line : Lines)
    Signature += Line + "\n";
  return Signature;
}

}  // namespace

TMapEndpoint::TMapEndpoint(const std::string& WorldAtlasDir)
    : FDir(WorldAtlasDir), FRenderer(std::make_shared<TMapRenderer>()) {}

TMapEndpoint::~TMapEndpoint() = default;

std::shared_ptr<const TMapRenderer> TMapEndpoint::Current() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FRenderer;
}

void TMapEndpoint::Load(std::stop_token Stop) {
  std::shared_ptr<TMapRenderer> Renderer;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    // Copied under the lock and loaded outside it, so requests can still take Current() while the
    // levels load.
    Renderer = FRenderer;
  }
  // Recorded only after LoadLevels succeeds; after a failure FReadFiles stays empty, and the next
  // Reload reads the files whatever their signature.
  std::string Files = FileSignature(FDir);
  if (!Renderer->LoadLevels(FDir, std::move(Stop)))
    return;
  std::lock_guard<std::mutex> Guard(FLock);
  FReadFiles = std::move(Files);
}

TMapEndpoint::TReload TMapEndpoint::Reload(std::stop_token Stop, std::string& Reason) {
  // Taken before reading: a file replaced during the read differs next time.
  std::string Files = FileSignature(FDir);
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FReadFiles.empty() && Files == FReadFiles)
      return rlUnchanged;
  }
  auto Fresh = std::make_shared<TMapRenderer>();
  if (!Fresh->LoadLevels(FDir, std::move(Stop))) {
    Reason = Fresh->Failure();
    return rlRefused;
  }
  // Declared before Guard, so it is destroyed after the lock is released and the old renderer is
  // never freed while FLock is held.
  std::shared_ptr<TMapRenderer> Old;
  std::lock_guard<std::mutex> Guard(FLock);
  Old = std::exchange(FRenderer, std::move(Fresh));
  FReadFiles = std::move(Files);
  return rlSwitched;
}

bool TMapEndpoint::Loading() const {
  const auto Renderer = Current();
  return !Renderer->Loaded() && Renderer->Failure().empty();
}

bool TMapEndpoint::Available() const {
  return Current()->Loaded();
}

std::string TMapEndpoint::StatusText() const {
  const auto Renderer = Current();
  if (std::string Failure = Renderer->Failure(); !Failure.empty())
    return Failure;
  return (Renderer->Loaded() ? "Natural Earth data from " : "loading Natural Earth data from ") + FDir;
}

int TMapEndpoint::Waiting() const {
  return Current()->Waiting();
}

TMapEndpoint::TWeight TMapEndpoint::Weigh(const std::multimap<std::string, std::string>& Params) {
  try {
    const TMapQuery Query = ParseMapQuery(Params);
    // Widened before multiplying, so the product is taken in 64 bits: 2048 by 1440 gives
    // 2,949,120.
    return {uint64_t{Query.PixelWidth()} * Query.PixelHeight(), MapCost(Query)};
  } catch (const std::exception&) {
    return {};
  }
}

TMapEndpointReply TMapEndpoint::Handle(const std::multimap<std::string, std::string>& Params,
                                       std::chrono::milliseconds MaxWait) const {
  // Current() is taken once, so a Reload during this request leaves it on the renderer it began
  // with.
  TMapReply Reply = Current()->Handle(Params, MaxWait);
  return {Reply.Status, std::move(Reply.ContentType), std::move(Reply.Body)};
}

}  // namespace orbitrace
