/*
 * Writes history off the watch's thread. Add queues each round under FMutex, and a thread started
 * in the constructor thins the file at once and every kThinEvery, then writes the queue as one
 * batch every FFlushInterval. FWriteMutex keeps Flush and that thread from using the store at the
 * same time. The first store error stops everything; the destructor wakes the thread, which writes
 * what remains before the join.
 */
#include "History.Writer.h"

namespace orbitrace {

THistoryWriter::THistoryWriter(std::unique_ptr<THistoryStore> Store, std::string Name,
                               THistoryStopped OnStopped, std::chrono::milliseconds FlushInterval,
                               THistoryRetention Retention)
    : FStore(std::move(Store)),
      FName(std::move(Name)),
      FOnStopped(std::move(OnStopped)),
      FFlushInterval(FlushInterval),
      FRetention(Retention) {
  FThread = std::thread([this] { Run(); });
}

THistoryWriter::~THistoryWriter() {
  {
    std::lock_guard Lock(FMutex);
    FClosing = true;
  }
  FWake.notify_all();
  FThread.join();
}

void THistoryWriter::Add(const TRouteState& State, const TRound& Round) {
  THistoryRound Item{State.Target().ToString(), FName, State.Interval().count(), Round, {}};
  // The newest changes are the last ones kept; a round makes at most one per TTL.
  const uint64_t New = State.RouteChangeCount() - FChangesSeen;
  FChangesSeen = State.RouteChangeCount();
  const auto& Changes = State.RouteChanges();
  const size_t Take = std::min<uint64_t>(New, Changes.size());
  Item.Changes.assign(Changes.end() - static_cast<std::ptrdiff_t>(Take), Changes.end());
  std::lock_guard Lock(FMutex);
  // Once stopped, new rounds are dropped.
  if (!FStopped)
    FQueue.push_back(std::move(Item));
}

bool THistoryWriter::Stopped() const {
  std::lock_guard Lock(FMutex);
  return FStopped;
}

void THistoryWriter::Stop(const std::string& Reason) {
  {
    std::lock_guard Lock(FMutex);
    if (FStopped)
      return;
    FStopped = true;
    FQueue.clear();
  }
  // The callback runs outside FMutex, so it can call Stopped without deadlocking.
  if (FOnStopped)
    FOnStopped(Reason);
}

bool THistoryWriter::WriteQueued(std::unique_lock<std::mutex>& Lock) {
  std::vector<THistoryRound> Batch;
  Batch.swap(FQueue);
  // The write runs unlocked so Add never waits on the disk, and Stop, which takes FMutex, can be
  // called from it.
  Lock.unlock();
  bool Going = true;
  if (!Batch.empty()) {
    std::lock_guard Write(FWriteMutex);
    try {
      FStore->Write(Batch);
    } catch (const THistoryError& Error) {
      Stop(Error.what());
      Going = false;
    }
  }
  Lock.lock();
  return Going && !FStopped;
}

bool THistoryWriter::Flush() {
  std::unique_lock Lock(FMutex);
  if (FStopped)
    return false;
  return WriteQueued(Lock);
}

void THistoryWriter::Run() {
  auto NextThin = std::chrono::steady_clock::now();
  std::unique_lock Lock(FMutex);
  while (true) {
    if (!FStopped && std::chrono::steady_clock::now() >= NextThin) {
      Lock.unlock();
      try {
        std::lock_guard Write(FWriteMutex);
        ThinHistory(FStore->Db(), TWallClock::now(), FRetention);
      } catch (const THistoryError& Error) {
        Stop(Error.what());
      }
      Lock.lock();
      NextThin = std::chrono::steady_clock::now() + kThinEvery;
    }
    // The wait returns early only when closing; otherwise it returns after FFlushInterval.
    FWake.wait_for(Lock, FFlushInterval, [this] { return FClosing; });
    if (!FStopped)
      WriteQueued(Lock);
    // Rounds added while that batch was written go in one more before the end.
    if (FClosing && (FStopped || FQueue.empty()))
      return;
  }
}

}  // namespace orbitrace
