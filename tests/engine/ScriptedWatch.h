#pragma once

// A watch thread with a scripted echo service whose answers may change between rounds
// (from the owner's thread, while the watch runs) and whose probes may take their time,
// as a slow hop or a time-out would. Free of any test framework.

#include "Core.Watch.Thread.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace::test {

struct TWatchAnswer {
  TPingResult Result = prNone;
  std::string Source;
  uint32_t RttMs = 0;
  std::chrono::milliseconds Delay{0};  // how long the probe takes, answered or not
};

class TWatchScript {
public:
  // Answers by TTL (index TTL - 1); beyond the list nothing answers, at once.
  void SetAnswers(std::vector<TWatchAnswer> Answers) {
    std::lock_guard Lock(FMutex);
    FAnswers = std::move(Answers);
  }
  void SetAnswer(int Ttl, TWatchAnswer Answer) {
    std::lock_guard Lock(FMutex);
    FAnswers.resize(std::max<size_t>(FAnswers.size(), Ttl));
    FAnswers[Ttl - 1] = std::move(Answer);
  }
  void SetFailTtl(int Ttl) {
    std::lock_guard Lock(FMutex);
    FFailTtl = Ttl;
  }

  TPingResult Answer(uint8_t Ttl, uint32_t& Rtt, TIPAddr& Source) {
    TWatchAnswer Answer;
    {
      std::lock_guard Lock(FMutex);
      ++FSent[Ttl];
      ++FOut[Ttl];
      FMostOut[Ttl] = std::max(FMostOut[Ttl], FOut[Ttl]);
      if (Ttl <= FAnswers.size())
        Answer = FAnswers[Ttl - 1];
      if (Ttl == FFailTtl) {
        --FOut[Ttl];
        throw EOSError(1, "Opening an ICMP socket: Operation not permitted (errno 1)");
      }
    }
    std::this_thread::sleep_for(Answer.Delay);
    {
      std::lock_guard Lock(FMutex);
      --FOut[Ttl];
    }
    if (Answer.Result == prNone)
      return prNone;
    Rtt = Answer.RttMs;
    Source = TIPAddr::Create(Answer.Source);
    return Answer.Result;
  }

  // Probes sent at Ttl so far.
  int Sent(int Ttl) {
    std::lock_guard Lock(FMutex);
    return FSent[Ttl];
  }
  int SentInAll() {
    std::lock_guard Lock(FMutex);
    int Sum = 0;
    for (const auto& [Ttl, Count] : FSent)
      Sum += Count;
    return Sum;
  }
  // The most probes of Ttl that were out at once.
  int MostOut(int Ttl) {
    std::lock_guard Lock(FMutex);
    return FMostOut[Ttl];
  }

private:
  std::mutex FMutex;
  std::vector<TWatchAnswer> FAnswers;
  int FFailTtl = 0;
  std::map<int, int> FSent;
  std::map<int, int> FOut;
  std::map<int, int> FMostOut;
};

// Times in whole milliseconds, as a platform without a finer clock gives them: the
// microseconds come from the echo service's own conversion.
class TScriptedWatchPing : public TCustomPing {
public:
  explicit TScriptedWatchPing(TWatchScript& Script) : FScript(Script) {}
  using TCustomPing::SendEcho;
  TPingResult SendEcho(const TIPAddr&, uint32_t, uint8_t TTL, uint32_t& RTT, TIPAddr& Source) override {
    return FScript.Answer(TTL, RTT, Source);
  }

private:
  TWatchScript& FScript;
};

class TScriptedWatchThread : public TWatchThread {
public:
  TScriptedWatchThread(TOwnerThread& Owner, TWatchScript& Script) : TWatchThread(Owner), FScript(Script) {}
  ~TScriptedWatchThread() override { StopAndWait(); }

protected:
  std::unique_ptr<TCustomPing> CreatePing() override { return std::make_unique<TScriptedWatchPing>(FScript); }

private:
  TWatchScript& FScript;
};

}  // namespace orbitrace::test
