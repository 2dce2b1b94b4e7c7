#include "WorkPool.h"

#include <algorithm>

namespace orbitrace {

TWorkPool::TWorkPool(size_t Threads, size_t QueueCapacity, uint64_t PixelBudget,
                     std::chrono::milliseconds MaxWait)
    : FCapacity(QueueCapacity), FBudget(PixelBudget), FMaxWait(MaxWait) {
  Threads = std::max<size_t>(Threads, 1);
  FWorkers.reserve(Threads);
  for (size_t I = 0; I < Threads; ++I)
    FWorkers.emplace_back([this] { Work(); });
}

TWorkPool::~TWorkPool() {
  Stop();
}

bool TWorkPool::Submit(uint64_t Pixels, TJob Job) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FStopping || FQueue.size() >= FCapacity)
      return false;
    FQueue.push_back({Pixels, std::chrono::steady_clock::now(), std::move(Job)});
  }
  FChanged.notify_one();
  return true;
}

std::deque<TWorkPool::TEntry>::iterator TWorkPool::NextStartable() {
  // Lookups (no pixels) always fit; a map fits while the pixels being drawn stay in
  // the budget, or when nothing is drawn (a map over the budget by itself). A map that
  // does not fit stays in its place and lets the jobs behind it pass.
  return std::find_if(FQueue.begin(), FQueue.end(), [this](const TEntry& E) {
    return E.Pixels == 0 || FDrawing == 0 || FDrawing + E.Pixels <= FBudget;
  });
}

void TWorkPool::Work() {
  std::unique_lock<std::mutex> Guard(FLock);
  for (;;) {
    auto Next = FQueue.end();
    FChanged.wait(Guard, [&] {
      Next = NextStartable();
      return FStopping || Next != FQueue.end();
    });
    if (FStopping)
      return;
    TEntry Entry = std::move(*Next);
    FQueue.erase(Next);
    const bool Run = std::chrono::steady_clock::now() - Entry.Queued <= FMaxWait;
    if (Run) {
      FDrawing += Entry.Pixels;
      FPeak = std::max(FPeak, FDrawing);
    }
    Guard.unlock();
    Entry.Job(Run);
    Entry.Job = nullptr;  // what the job holds goes before the next one starts
    Guard.lock();
    if (Run)
      FDrawing -= Entry.Pixels;
    // Pixels freed may let a waiting map start on another worker.
    FChanged.notify_all();
  }
}

void TWorkPool::Stop() {
  std::deque<TEntry> Left;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FStopping = true;
    Left.swap(FQueue);
  }
  FChanged.notify_all();
  for (TEntry& E : Left)
    E.Job(false);
  for (auto& W : FWorkers)
    if (W.joinable())
      W.join();
}

size_t TWorkPool::Depth() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FQueue.size();
}

uint64_t TWorkPool::PixelsDrawing() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FDrawing;
}

uint64_t TWorkPool::PeakPixels() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FPeak;
}

}  // namespace orbitrace
