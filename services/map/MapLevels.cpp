#include "MapLevels.h"

#include <unistd.h>

#include <future>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "DataFile.h"
#include "MapImage.h"
#include "MapQuery.h"
#include "TopoJson.h"

namespace orbitrace {

namespace {

// Detail levels, coarse to fine, and the world width in device pixels up to which
// each is detailed enough: 1:110m for the whole world (up to 640 pixels high, where
// the inhabited latitudes make the world 1202 pixels wide), 1:10m from about zoom 5.
struct TLevel {
  const char* File;
  double MaxPixelsPerWorld;
};
constexpr std::array<TLevel, TMapLevels::kCount> kLevels{{
    {"countries-110m.json", 1300.0},
    {"countries-50m.json", 6000.0},
    {"countries-10m.json", 0.0},  // everything closer
}};

// The largest world-atlas file read (countries-10m.json is 3.6 MB).
constexpr size_t kMaxMapFileBytes = size_t{64} << 20;

constexpr uint32_t kWarmUpSide = 256;
// How long the next level waits for a moment when no map is drawn: under steady map
// traffic that moment may never come, and the finer levels must still be decoded.
constexpr std::chrono::seconds kMaxQuietWait{1};

std::string ReadFile(const std::string& Path) {
  try {
    return TDataFile(Path).ReadAll(kMaxMapFileBytes);
  } catch (const EDataFileError& E) {
    const bool Missing = access(Path.c_str(), F_OK) != 0;
    throw std::runtime_error(std::string("map data: ") + E.what() +
                             (Missing ? " (scripts/setup.sh fetches it)" : ""));
  }
}

}  // namespace

size_t TMapLevels::LevelFor(const TViewport& View) {
  for (size_t I = 0; I + 1 < kLevels.size(); ++I)
    if (View.PixelsPerWorld <= kLevels[I].MaxPixelsPerWorld)
      return I;
  return kLevels.size() - 1;
}

bool TMapLevels::Load(const std::string& WorldAtlasDir, std::stop_token Stop, const TReadFile& Read) {
  // The first text drawn loads fonts (several ms); that belongs to loading, not to the
  // first client's request. It needs no map data, so it runs beside the decoding of
  // the coarse level, which a map waits for in a program that has just started.
  std::future<void> Fonts = std::async(std::launch::async, [] {
    TMapQuery Warm;
    Warm.Width = Warm.Height = kWarmUpSide;
    RenderMapPng(TMapLayer{}, FitViewport(Warm), Warm);
  });
  for (size_t I = 0; I < kLevels.size(); ++I) {
    const std::string Path = WorldAtlasDir + "/" + kLevels[I].File;
    std::optional<TTopology> Topology;
    try {
      if (I == 0 || WaitForQuiet(Stop))
        Topology = ParseTopology(Read ? Read(Path) : ReadFile(Path), Stop);
      if (Topology)
        FByLevel[I] = BuildMapLayer(*Topology);
      if (I == 0)
        Fonts.get();
    } catch (const ETopoJsonError& Error) {
      GiveUp("map data: " + Path + ": " + Error.what());
      return false;
    } catch (const std::runtime_error& Error) {
      GiveUp(Error.what());
      return false;
    }
    if (!Topology) {
      GiveUp("the map service stopped before its data was loaded");
      return false;
    }
    Publish(I);
  }
  return true;
}

bool TMapLevels::WaitForQuiet(const std::stop_token& Stop) {
  std::unique_lock<std::mutex> Guard(FLock);
  FChanged.wait_until(Guard, Stop, std::chrono::steady_clock::now() + kMaxQuietWait, [this] {
    const int AboutToDraw = std::accumulate(FWaitingFor.begin(), FWaitingFor.begin() + FLoaded, 0);
    return FDrawing == 0 && AboutToDraw == 0;
  });
  return !Stop.stop_requested();
}

void TMapLevels::Publish(size_t Level) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FLoaded = Level + 1;
  }
  FChanged.notify_all();
}

void TMapLevels::GiveUp(const std::string& Reason) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FFailure = Reason;
  }
  FChanged.notify_all();
}

bool TMapLevels::Loaded() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FLoaded == kLevels.size();
}

std::string TMapLevels::Failure() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FFailure;
}

int TMapLevels::Waiting() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return std::accumulate(FWaitingFor.begin(), FWaitingFor.end(), 0);
}

TMapLevels::TDraw::~TDraw() {
  if (!FDrawing)
    return;
  {
    std::lock_guard<std::mutex> Guard(FLevels.FLock);
    --FLevels.FDrawing;
  }
  FLevels.FChanged.notify_all();
}

const TMapLayer* TMapLevels::TDraw::Wait(size_t Level, std::chrono::steady_clock::time_point Deadline,
                                         std::string& Reason) {
  const TMapLevels& L = FLevels;
  std::unique_lock<std::mutex> Guard(L.FLock);
  auto Settled = [&] { return L.FLoaded > Level || !L.FFailure.empty(); };
  if (!Settled()) {
    // A request that waits for a level lets the loading go on, or it would wait for ever.
    if (FDrawing) {
      FDrawing = false;
      --L.FDrawing;
      L.FChanged.notify_all();
    }
    ++L.FWaitingFor[Level];
    L.FChanged.wait_until(Guard, Deadline, Settled);
    --L.FWaitingFor[Level];
  }
  // A failure outranks levels already there: data that cannot be had refuses every
  // request alike, as it does when it is found missing before the first one.
  if (!L.FFailure.empty()) {
    Reason = L.FFailure;
    return nullptr;
  }
  if (L.FLoaded <= Level) {
    Reason = "the map data is still loading";
    return nullptr;
  }
  if (!FDrawing) {
    FDrawing = true;
    ++L.FDrawing;
  }
  return &L.FByLevel[Level];
}

}  // namespace orbitrace
