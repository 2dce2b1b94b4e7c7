#pragma once

// The window's watch keeps its rounds in the history file as the command line's does
// (setting history/enabled, on unless turned off). The file opens with the first round;
// one that cannot be opened, or a write that fails, is said once on standard error and
// the watch goes on in memory.

#include "Core.Watch.State.h"

#include <memory>
#include <string>

class QString;

namespace orbitrace {

class THistoryWriter;

class TWatchHistory {
public:
  // Path: the history file; Name: what the user typed for the target.
  TWatchHistory(std::string Path, std::string Name);
  // Writes what is still queued before the writer's thread ends.
  ~TWatchHistory();
  TWatchHistory(const TWatchHistory&) = delete;
  TWatchHistory& operator=(const TWatchHistory&) = delete;

  // A round State has just taken, on the window's thread.
  void Add(const TRouteState& State, const TRound& Round);

private:
  std::string FPath;
  std::string FName;
  bool FFailed = false;  // the file could not be opened: said once, not tried again
  std::unique_ptr<THistoryWriter> FWriter;
};

// The history for a watch started from Typed; null when the setting keeps none or there
// is no folder to keep it in (said on standard error).
std::unique_ptr<TWatchHistory> NewWatchHistory(const QString& Typed);

}  // namespace orbitrace
