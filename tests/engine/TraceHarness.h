#pragma once

// A routing thread with a scripted echo service, and a recorder of everything its
// events report, for tests of the trace loop and its steps.

#include "Core.Routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orbitrace::test {

struct TAnswer {
  TPingResult Result;
  std::string Source;
  uint32_t RTT = 0;
};

// The answers by TTL (index TTL - 1; beyond the list nothing answers), shared by the
// echo objects that the worker creates. The test may hold a probe at one TTL until it
// opens the gate, or make a probe fail.
class TEchoScript {
public:
  std::vector<TAnswer> Answers;
  int GateTtl = 0;
  int FailTtl = 0;

  TPingResult Answer(uint8_t Ttl, uint32_t& RTT, TIPAddr& Source) {
    {
      std::unique_lock lock(FMutex);
      FSent.push_back(Ttl);
      if (Ttl == GateTtl) {
        FGateReached = true;
        FChanged.notify_all();
        FChanged.wait(lock, [this] { return FGateOpen; });
      }
    }
    if (Ttl == FailTtl) throw EOSError(1, "Opening an ICMP socket: Operation not permitted (errno 1)");
    if (Ttl > Answers.size() || Answers[Ttl - 1].Result == prNone) return prNone;
    const TAnswer& answer = Answers[Ttl - 1];
    RTT = answer.RTT;
    Source = TIPAddr::Create(answer.Source);
    return answer.Result;
  }

  bool GateReached() {
    std::lock_guard lock(FMutex);
    return FGateReached;
  }
  void OpenGate() {
    std::lock_guard lock(FMutex);
    FGateOpen = true;
    FChanged.notify_all();
  }
  std::vector<int> Sent() {
    std::lock_guard lock(FMutex);
    return FSent;
  }

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FGateReached = false;
  bool FGateOpen = false;
  std::vector<int> FSent;
};

class TScriptedPing : public TCustomPing {
public:
  explicit TScriptedPing(TEchoScript& Script) : FScript(Script) {}
  using TCustomPing::SendEcho;
  TPingResult SendEcho(const TIPAddr&, uint32_t TimeOut, uint8_t TTL, uint32_t& RTT,
                       TIPAddr& Source) override {
    EXPECT_EQ(TimeOut, EchoTimeout);
    return FScript.Answer(TTL, RTT, Source);
  }

private:
  TEchoScript& FScript;
};

class TScriptedRoutingThread : public TRoutingThread {
public:
  TScriptedRoutingThread(TOwnerThread& Owner, TEchoScript& Script)
      : TRoutingThread(Owner), FScript(Script) {}
  ~TScriptedRoutingThread() override { StopAndWait(); }

protected:
  std::unique_ptr<TCustomPing> CreatePing() override { return std::make_unique<TScriptedPing>(FScript); }

private:
  TEchoScript& FScript;
};

// What one run reported, in order; filled on the owner's thread only.
struct TRecord {
  std::vector<std::string> Log;
  std::vector<std::string> Locations;  // "address city", sorted at the end
  std::optional<TSize> MapSizeAnswer;  // what OnGetImage sets, when given
  std::string MapImage;
  std::string FatalError;
  TComputerList Hops;
  TLocationList LocationList;
  bool Ended = false;
  std::thread::id OwnerId = std::this_thread::get_id();
  bool AllOnOwner = true;

  void Wire(TRoutingThread& Thread, bool WithComputer = true) {
    if (WithComputer)
      Thread.SetOnComputer([this](TThread*, int32_t Ttl, const TComputerItem& Hop) {
        Check();
        Log.push_back("hop " + std::to_string(Ttl) + " " +
                      (Hop.Result() == prNone ? "*" : Hop.IPAddr().ToString()) + " " +
                      std::to_string(Hop.RTT()));
      });
    Thread.SetOnLocation([this](TThread*, const TIPAddr& Address, const TLocationItem& Location) {
      Check();
      if (Log.empty() || Log.back() != "locations") Log.push_back("locations");
      Locations.push_back(Address.ToString() + " " + Location.CityName());
    });
    WireMap(Thread);
    Thread.SetOnRouteSum([this](TThread*, uint32_t Distance, uint32_t Rtt, uint32_t Hops) {
      Check();
      Log.push_back("sum " + std::to_string(Distance) + " " + std::to_string(Rtt) + " " +
                    std::to_string(Hops));
    });
  }

  void WireMap(TMappingThread& Thread) {
    Thread.SetOnGetImage([this](TThread*, TSize& Size) {
      Check();
      Log.push_back("size " + std::to_string(Size.cx) + "x" + std::to_string(Size.cy));
      if (MapSizeAnswer) Size = *MapSizeAnswer;
    });
    Thread.SetOnMapImage([this](TThread*, const std::string& Image) {
      Check();
      Log.push_back("map " + std::to_string(Image.size()));
      MapImage = Image;
    });
    Thread.SetOnTerminate([this](TThread* Sender) {
      Check();
      auto* worker = static_cast<TMappingThread*>(Sender);
      Hops.CloneFrom(worker->ComputerList());
      LocationList.CloneFrom(worker->LocationList());
      FatalError = worker->FatalError();
      Log.push_back("end");
      std::sort(Locations.begin(), Locations.end());
      Ended = true;
    });
  }

  void Check() {
    if (std::this_thread::get_id() != OwnerId) AllOnOwner = false;
  }
};

}  // namespace orbitrace::test
