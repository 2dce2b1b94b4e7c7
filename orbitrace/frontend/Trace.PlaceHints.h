#pragma once

// The place index that host names are read with, for both front ends: read once per
// process from the data directory's places/ on a thread of its own, beside whatever
// else starts, and shared by every reader (it is immutable).

#include "Core.Routing.NameHints.h"

#include <future>
#include <memory>
#include <string>

namespace orbitrace {

class TPlaceHints {
public:
  // Starts reading Dir (DefaultDataDir()'s places/ when empty).
  explicit TPlaceHints(std::string Dir = {});

  // Reads names with the index, waiting for it at the first call; a reader that gives
  // no hint when the index could not be read. Safe on any thread.
  TNameHintReader Reader() const;
  // Waits for the index: why hints are off (the file and the reason), or empty.
  std::string Problem() const;

private:
  struct TLoaded;
  std::shared_future<std::shared_ptr<const TLoaded>> FLoaded;
};

}  // namespace orbitrace
