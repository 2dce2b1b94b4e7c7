/*
 * Runs one thread per launched TTL, which calls the sender and stores the outcome under a mutex.
 * Callers can wait for one TTL, wait for all under a deadline, or poll. The destructor joins every
 * thread, so it blocks until each sender returns.
 */
#include "Core.Routing.ProbeBatch.h"

#include <algorithm>
#include <stdexcept>

namespace orbitrace {

namespace {

// A stop request is only a flag: a wait for one probe looks at it this often.
constexpr std::chrono::milliseconds kStopPoll{20};

}  // namespace

TProbeBatch::TProbeBatch(int32_t MaxTtl, int32_t Flows, TProbeSender Sender, TProbeDoneNotice OnDone)
    : FSender(std::move(Sender)),
      FOnDone(std::move(OnDone)),
      FFlows(static_cast<size_t>(std::max(Flows, 1))),
      FOutcomes(static_cast<size_t>(std::max(MaxTtl, 0)) + 1) {
  FThreads.reserve(FOutcomes.size());
}

TProbeBatch::~TProbeBatch() {
  for (auto& Thread : FThreads)
    Thread.join();
}

void TProbeBatch::Launch(int32_t Ttl) {
  if (Ttl < 1 || static_cast<size_t>(Ttl) >= FOutcomes.size())
    throw std::out_of_range("no probe of TTL " + std::to_string(Ttl) + " in this batch");
  FThreads.emplace_back([this, Ttl] {
    TProbeOutcome Probe;
    Probe.Answers.resize(FFlows);
    // If the sender throws, its partial answers are cleared and the exception is kept in Error.
    try {
      FSender(Ttl, Probe.Answers);
    } catch (...) {
      std::fill(Probe.Answers.begin(), Probe.Answers.end(), TFlowAnswer{});
      Probe.Error = std::current_exception();
    }
    Probe.Done = true;
    {
      std::lock_guard Lock(FMutex);
      FOutcomes[Ttl] = std::move(Probe);
      ++FDone;
      FProbeDone.notify_all();
    }
    // Called outside the lock, after the outcome is visible.
    if (FOnDone)
      FOnDone();
  });
  ++FLaunched;
}

bool TProbeBatch::WaitFor(int32_t Ttl, const TStopQuery& Stop) {
  std::unique_lock Lock(FMutex);
  // at() throws for a TTL outside the batch; the timed wait rechecks Stop at least every 20 ms.
  while (!FOutcomes.at(Ttl).Done && !Stop())
    FProbeDone.wait_for(Lock, kStopPoll);
  // False means Stop ended the wait first.
  return FOutcomes[Ttl].Done;
}

bool TProbeBatch::WaitForAll(TClock::time_point Deadline, const TStopQuery& Stop,
                             std::chrono::milliseconds StopPoll) {
  std::unique_lock Lock(FMutex);
  for (;;) {
    if (FDone == FLaunched)
      return true;
    const auto Now = TClock::now();
    if (Now >= Deadline || Stop())
      return false;
    // The wait ends at StopPoll or at the deadline, whichever is sooner.
    FProbeDone.wait_for(Lock, std::min<TClock::duration>(StopPoll, Deadline - Now));
  }
}

bool TProbeBatch::AllDone() {
  std::lock_guard Lock(FMutex);
  return FDone == FLaunched;
}

TProbeOutcome TProbeBatch::Outcome(int32_t Ttl) {
  std::lock_guard Lock(FMutex);
  // Returns a copy taken under the lock.
  return FOutcomes.at(Ttl);
}

}  // namespace orbitrace
