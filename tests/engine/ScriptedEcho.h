#pragma once

// A routing thread with a scripted echo service: answers by TTL, a gate that holds one
// probe until the test opens it, and a probe that fails. Free of any test framework,
// so that the engine's and the window's tests share it.

#include "Core.Routing.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace orbitrace::test {

struct TAnswer {
  TPingResult Result;
  std::string Source;
  uint32_t RTT = 0;
  TUnreachable Unreachable = TUnreachable::None;  // what a prOther answer says it was
};

// The answers by TTL (index TTL - 1; beyond the list nothing answers), shared by the
// echo objects that the worker creates. The test may hold a probe at one TTL until it
// opens the gate, or make a probe fail.
class TEchoScript {
public:
  std::vector<TAnswer> Answers;
  // Flow F's answers (F from 1, index F - 1) where they differ from flow 0's: by TTL as
  // Answers, beyond the list nothing answers. A flow without a list answers as flow 0.
  std::vector<std::vector<TAnswer>> OtherFlows;
  int GateTtl = 0;
  int FailTtl = 0;

  TPingResult Answer(uint8_t Ttl, uint32_t TimeOut, uint32_t& RTT, TIPAddr& Source) {
    {
      std::unique_lock Lock(FMutex);
      FSent.push_back(Ttl);
      FTimeOuts.push_back(TimeOut);
      if (Ttl == GateTtl) {
        FGateReached = true;
        FChanged.notify_all();
        FChanged.wait(Lock, [this] { return FGateOpen; });
      }
    }
    if (Ttl == FailTtl)
      throw EOSError(1, "Opening an ICMP socket: Operation not permitted (errno 1)");
    if (Ttl > Answers.size() || Answers[Ttl - 1].Result == prNone)
      return prNone;
    const TAnswer& Answer = Answers[Ttl - 1];
    RTT = Answer.RTT;
    Source = TIPAddr::Create(Answer.Source);
    return Answer.Result;
  }

  bool GateReached() {
    std::lock_guard Lock(FMutex);
    return FGateReached;
  }
  void OpenGate() {
    std::lock_guard Lock(FMutex);
    FGateOpen = true;
    FChanged.notify_all();
  }
  std::vector<int> Sent() {
    std::lock_guard Lock(FMutex);
    return FSent;
  }
  std::vector<uint32_t> TimeOuts() {
    std::lock_guard Lock(FMutex);
    return FTimeOuts;
  }

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FGateReached = false;
  bool FGateOpen = false;
  std::vector<int> FSent;
  std::vector<uint32_t> FTimeOuts;
};

class TScriptedPing : public TCustomPing {
public:
  explicit TScriptedPing(TEchoScript& Script) : FScript(Script) {}
  using TCustomPing::SendEcho;
  TPingResult SendEcho(const TIPAddr&, uint32_t TimeOut, uint8_t TTL, uint32_t& RTT,
                       TIPAddr& Source) override {
    return FScript.Answer(TTL, TimeOut, RTT, Source);
  }
  void SendFlowsUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL,
                   std::span<TFlowAnswer> Answers) override {
    TCustomPing::SendFlowsUs(IPAddr, TimeOut, TTL, Answers.first(1));
    if (Answers[0].Result == prOther && TTL <= FScript.Answers.size() &&
        FScript.Answers[TTL - 1].Unreachable != TUnreachable::None)
      Answers[0].Unreachable = FScript.Answers[TTL - 1].Unreachable;
    for (size_t Flow = 1; Flow < Answers.size(); ++Flow) {
      if (Flow > FScript.OtherFlows.size()) {
        Answers[Flow] = Answers[0];
        continue;
      }
      const std::vector<TAnswer>& Script = FScript.OtherFlows[Flow - 1];
      if (TTL > Script.size() || Script[TTL - 1].Result == prNone)
        continue;
      const TAnswer& Answer = Script[TTL - 1];
      Answers[Flow] = {Answer.Result, Answer.RTT * 1000, TIPAddr::Create(Answer.Source), Answer.Unreachable};
    }
  }

private:
  TEchoScript& FScript;
};

class TScriptedRoutingThread : public TRoutingThread {
public:
  TScriptedRoutingThread(TOwnerThread& Owner, TEchoScript& Script) : TRoutingThread(Owner), FScript(Script) {}
  ~TScriptedRoutingThread() override { StopAndWait(); }

protected:
  std::unique_ptr<TCustomPing> CreatePing() override { return std::make_unique<TScriptedPing>(FScript); }

private:
  TEchoScript& FScript;
};

}  // namespace orbitrace::test
