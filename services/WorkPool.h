#pragma once

// The threads that draw maps and look addresses up for the service front, fed by a
// bounded queue. The front's event thread never waits here: a job is taken or refused
// at once, and a refused request is answered 503 by the caller.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orbitrace {

class TWorkPool {
public:
  // Run(true) does the work; Run(false) says the job will not run (it waited longer
  // than the queue allows, or the pool stopped first) and must answer at once.
  using TJob = std::function<void(bool Run)>;

  // Threads workers; at most QueueCapacity jobs waiting; maps start only while the
  // pixels being drawn stay within PixelBudget (a map bigger than the budget by itself
  // is drawn alone); a job that waited MaxWait is let go instead of run.
  TWorkPool(size_t Threads, size_t QueueCapacity, uint64_t PixelBudget, std::chrono::milliseconds MaxWait);
  // Stop(), then joins the workers.
  ~TWorkPool();

  // False when the queue is full or the pool has stopped; Job is then not kept.
  // Pixels: what the job draws (width * height * scale²), 0 for a lookup.
  bool Submit(uint64_t Pixels, TJob Job);
  // Lets every waiting job go with Run(false), lets the running ones end, joins.
  void Stop();

  size_t Depth() const;
  uint64_t PixelsDrawing() const;
  // The most pixels drawn at once since the pool began.
  uint64_t PeakPixels() const;
  size_t Threads() const { return FWorkers.size(); }

  TWorkPool(const TWorkPool&) = delete;
  TWorkPool& operator=(const TWorkPool&) = delete;

private:
  struct TEntry {
    uint64_t Pixels;
    std::chrono::steady_clock::time_point Queued;
    TJob Job;
  };
  void Work();
  // Under FLock: the first waiting job that may start now; FQueue.end() when none.
  std::deque<TEntry>::iterator NextStartable();

  const size_t FCapacity;
  const uint64_t FBudget;
  const std::chrono::milliseconds FMaxWait;

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TEntry> FQueue;
  uint64_t FDrawing = 0;
  uint64_t FPeak = 0;
  bool FStopping = false;
  std::vector<std::thread> FWorkers;
};

}  // namespace orbitrace
