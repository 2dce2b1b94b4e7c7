#pragma once

// Probes in flight at once, a thread each, as the fast trace and the watch's rounds send
// them: their outcomes are kept by TTL until the batch goes, and every thread is joined
// then, whichever way its owner leaves.

#include "IPUtil.Cross.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orbitrace {

// What one probe found; Rtt is in the unit of the probe's sender.
struct TProbeOutcome {
  bool Done = false;
  TPingResult Result = prNone;
  uint32_t Rtt = 0;
  TIPAddr Source;
  std::exception_ptr Error;  // what the sender raised; Result is then prNone
};

// Sends the probe of one TTL and waits for its answer; runs on the probe's own thread.
using TProbeSender = std::function<TPingResult(int32_t Ttl, uint32_t& Rtt, TIPAddr& Source)>;
// Asked while waiting, so that a stop request is seen.
using TStopQuery = std::function<bool()>;

class TProbeBatch {
public:
  using TClock = std::chrono::steady_clock;

  // TTL 1 to MaxTtl may be launched.
  TProbeBatch(int32_t MaxTtl, TProbeSender Sender);
  ~TProbeBatch();
  TProbeBatch(const TProbeBatch&) = delete;
  TProbeBatch& operator=(const TProbeBatch&) = delete;

  // Sends the probe of Ttl on a thread of its own; once per TTL.
  void Launch(int32_t Ttl);
  int32_t Launched() const noexcept { return FLaunched; }

  // Waits until the probe of Ttl is done (true), or Stop() holds (false).
  bool WaitFor(int32_t Ttl, const TStopQuery& Stop);
  // Waits until every launched probe is done (true), or Deadline passes or Stop()
  // holds (false); Stop is asked every StopPoll.
  bool WaitForAll(TClock::time_point Deadline, const TStopQuery& Stop, std::chrono::milliseconds StopPoll);
  // Ttl's outcome; its Done is false while the probe is out.
  TProbeOutcome Outcome(int32_t Ttl);

private:
  TProbeSender FSender;
  std::mutex FMutex;
  std::condition_variable FProbeDone;
  std::vector<TProbeOutcome> FOutcomes;  // index: TTL
  int32_t FLaunched = 0;
  int32_t FDone = 0;
  std::vector<std::thread> FThreads;
};

}  // namespace orbitrace
