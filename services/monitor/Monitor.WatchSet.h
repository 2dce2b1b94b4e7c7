#pragma once

// The targets orbitrace-server watches: one watch thread each, as the command line's
// watch of several targets, their route states and alerts, and the set made again from
// a reloaded file without losing the figures of the targets that stay.

#include "Core.Watch.Thread.h"
#include "Monitor.WatchFile.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace {

class TCallLoop;

class TWatchSet {
public:
  // The address of a target as written, or empty with the reason in Error.
  using TResolve = std::function<std::optional<TIPAddr>(const std::string& Text, std::string& Error)>;
  // Makes and starts a watch's thread, which calls OnRound with each round and
  // OnTerminate at its end, both on Owner's thread; the thread frees itself. Tests give
  // one that starts none and feed the rounds themselves (AddRound).
  using TStartWorker =
      std::function<TThread*(TOwnerThread& Owner, const TWatchSpec& Spec, const TIPAddr& Address,
                             TOnRound OnRound, TNotifyEvent OnTerminate)>;
  using TLog = std::function<void(const std::string& Line)>;

  // Resolve: by default LookUpTarget in IPv4, then IPv6. StartWorker: by default a
  // TWatchThread without place lookups (the metrics have no places).
  explicit TWatchSet(TLog Log, TResolve Resolve = {}, TStartWorker StartWorker = {});
  // Stops every watch (Stop).
  ~TWatchSet();
  TWatchSet(const TWatchSet&) = delete;
  TWatchSet& operator=(const TWatchSet&) = delete;

  // Makes the set the file's: a target whose key (target, protocol, port, flows) stays
  // keeps its watch and figures, and takes the file's alerts; the others stop, and the
  // new ones start.
  void Apply(const std::vector<TWatchSpec>& Specs);
  // The figures of every watch, in the Prometheus text format (Monitor.Metrics.h).
  std::string Metrics() const;
  // A round of the watch with this key, as its thread reports it; ignored for a key not
  // watched.
  void AddRound(const std::string& Key, const TRound& Round);
  // Keys of the watches, in key order.
  std::vector<std::string> Keys() const;
  // The rounds the watch with this key has had; empty for a key not watched.
  std::optional<uint64_t> Rounds(const std::string& Key) const;
  // Asks every watch to stop and waits for them, bounded in time.
  void Stop();

private:
  struct TEntry;
  void Round(TEntry& Entry, const TRound& Round);
  void StartEntry(TEntry& Entry);
  void RunLoop();

  TLog FLog;
  TResolve FResolve;
  TStartWorker FStartWorker;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::map<std::string, std::unique_ptr<TEntry>> FLive;
  // Stopped watches whose threads have not ended yet; their callbacks still reach them.
  std::vector<std::unique_ptr<TEntry>> FRetired;
  // The owner thread of the watches' threads: their rounds run there.
  std::thread FLoopThread;
  TCallLoop* FLoop = nullptr;
  bool FStopLoop = false;
};

}  // namespace orbitrace
