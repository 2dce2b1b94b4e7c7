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
#include <span>
#include <thread>
#include <vector>

namespace orbitrace {

// What one TTL's probe found, an answer per flow.
struct TProbeOutcome {
  bool Done = false;
  std::vector<TFlowAnswer> Answers;
  std::exception_ptr Error;  // what the sender raised; the answers are then all prNone
};

// Sends the probe of one TTL on every flow (Answers.size() of them) and waits for the
// answers; runs on the probe's own thread.
using TProbeSender = std::function<void(int32_t Ttl, std::span<TFlowAnswer> Answers)>;
// Asked while waiting, so that a stop request is seen.
using TStopQuery = std::function<bool()>;
// Called on a probe's thread once its outcome is stored, outside the batch's lock: for
// an owner that waits on several batches at once.
using TProbeDoneNotice = std::function<void()>;

class TProbeBatch {
public:
  using TClock = std::chrono::steady_clock;

  // TTL 1 to MaxTtl may be launched, each on Flows flows (at least one).
  TProbeBatch(int32_t MaxTtl, int32_t Flows, TProbeSender Sender, TProbeDoneNotice OnDone = {});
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
  // True when every launched probe is done.
  bool AllDone();
  // Ttl's outcome; its Done is false while the probe is out.
  TProbeOutcome Outcome(int32_t Ttl);

private:
  TProbeSender FSender;
  TProbeDoneNotice FOnDone;
  size_t FFlows;
  std::mutex FMutex;
  std::condition_variable FProbeDone;
  std::vector<TProbeOutcome> FOutcomes;  // index: TTL
  int32_t FLaunched = 0;
  int32_t FDone = 0;
  std::vector<std::thread> FThreads;
};

}  // namespace orbitrace
