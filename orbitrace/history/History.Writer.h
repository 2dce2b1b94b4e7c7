#pragma once

// Writes a watch's rounds to the history on a thread of its own, a batch at least every
// FlushInterval, so that a crash loses at most that much and the watch never waits on the
// disk. A write that fails (a full disk, a file gone bad) stops the history for the rest
// of the run, said once; the watch goes on in memory.

#include "Core.Watch.State.h"
#include "History.Retention.h"
#include "History.Store.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace {

inline constexpr std::chrono::milliseconds kHistoryFlushInterval{1000};
// Thinning runs at the start and then this often; it costs one transaction.
inline constexpr std::chrono::hours kThinEvery{1};

// Called once, on the writer's thread, with why the history stopped.
using THistoryStopped = std::function<void(const std::string& Reason)>;

class THistoryWriter {
public:
  // Takes the open store; Name is what the user typed for the target.
  THistoryWriter(std::unique_ptr<THistoryStore> Store, std::string Name, THistoryStopped OnStopped,
                 std::chrono::milliseconds FlushInterval = kHistoryFlushInterval,
                 THistoryRetention Retention = {});
  // Writes what is queued, then stops the thread.
  ~THistoryWriter();
  THistoryWriter(const THistoryWriter&) = delete;
  THistoryWriter& operator=(const THistoryWriter&) = delete;

  // A round State has just taken (State.AddRound(Round) came first): queued with the
  // route changes it made. Nothing is queued once the history stopped.
  void Add(const TRouteState& State, const TRound& Round);
  // Writes what is queued now, on the caller's thread; false once the history stopped.
  bool Flush();
  bool Stopped() const;

private:
  void Run();
  // Writes the queue; true while the history goes on.
  bool WriteQueued(std::unique_lock<std::mutex>& Lock);
  void Stop(const std::string& Reason);

  std::unique_ptr<THistoryStore> FStore;
  std::string FName;
  THistoryStopped FOnStopped;
  std::chrono::milliseconds FFlushInterval;
  THistoryRetention FRetention;
  uint64_t FChangesSeen = 0;  // State's route-change count at the last round queued

  mutable std::mutex FMutex;
  std::condition_variable FWake;
  std::vector<THistoryRound> FQueue;
  bool FStopped = false;
  bool FClosing = false;
  std::mutex FWriteMutex;  // one batch at a time, from the thread or Flush
  std::thread FThread;
};

}  // namespace orbitrace
