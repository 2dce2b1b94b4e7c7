#pragma once

// The base map's detail levels, decoded from the Natural Earth data coarsest first by
// one loading thread while requests already draw from the levels that are there.

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "MapLayer.h"
#include "Viewport.h"

namespace orbitrace {

class TMapLevels {
public:
  static constexpr size_t kCount = 3;

  // The level detailed enough for View and no more.
  static size_t LevelFor(const TViewport& View);

  // Decodes countries-110m.json, countries-50m.json and countries-10m.json from
  // WorldAtlasDir, each level usable as soon as it is there. False when the data cannot
  // be had (Failure() says why) or Stop was requested before the end.
  // Read gives a file's text (tests hold a level back with it); by default the file is
  // read as a data file must be, refused unless it is a regular file.
  using TReadFile = std::function<std::string(const std::string& Path)>;
  bool Load(const std::string& WorldAtlasDir, std::stop_token Stop = {}, const TReadFile& Read = {});
  // Every level is there.
  bool Loaded() const;
  // Why the data cannot be had; empty while it loads or once it is all there.
  std::string Failure() const;
  // Requests waiting for a level that is not there yet.
  int Waiting() const;

  // One request's use of the levels. While any request draws, the next level waits
  // (up to a second) to be decoded, so that a map being drawn does not share the
  // processor with it; a request waiting for a level that is not there yet does not
  // count.
  class TDraw {
  public:
    explicit TDraw(const TMapLevels& Levels) : FLevels(Levels) {}
    ~TDraw();
    // The layer of Level once it is there, waiting for it until Deadline; nullptr and
    // the reason when the data cannot be had or is still loading at Deadline.
    const TMapLayer* Wait(size_t Level, std::chrono::steady_clock::time_point Deadline, std::string& Reason);
    TDraw(const TDraw&) = delete;
    TDraw& operator=(const TDraw&) = delete;

  private:
    const TMapLevels& FLevels;
    bool FDrawing = false;
  };

private:
  void Publish(size_t Level);
  void GiveUp(const std::string& Reason);
  // Until no request draws or is about to (waits for a level that is there), for a
  // second at most; false when Stop came first.
  bool WaitForQuiet(const std::stop_token& Stop);

  // Level I is written once, before Loaded passes I, and only read after.
  std::array<TMapLayer, kCount> FByLevel;
  mutable std::mutex FLock;
  mutable std::condition_variable_any FChanged;
  // Guarded by FLock:
  size_t FLoaded = 0;
  std::string FFailure;  // set once: from then on every request is refused with it
  mutable int FDrawing = 0;
  mutable std::array<int, kCount> FWaitingFor{};
};

}  // namespace orbitrace
