#pragma once

// A recorder of everything a routing thread's events report, for tests of the trace
// loop and its steps (the scripted echo service is in ScriptedEcho.h).

#include "Core.Routing.h"
#include "ScriptedEcho.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace orbitrace::test {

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
      if (Log.empty() || Log.back() != "locations")
        Log.push_back("locations");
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
      if (MapSizeAnswer)
        Size = *MapSizeAnswer;
    });
    Thread.SetOnMapImage([this](TThread*, const std::string& Image) {
      Check();
      Log.push_back("map " + std::to_string(Image.size()));
      MapImage = Image;
    });
    Thread.SetOnTerminate([this](TThread* Sender) {
      Check();
      auto* Worker = static_cast<TMappingThread*>(Sender);
      Hops.CloneFrom(Worker->ComputerList());
      LocationList.CloneFrom(Worker->LocationList());
      FatalError = Worker->FatalError();
      Log.push_back("end");
      std::sort(Locations.begin(), Locations.end());
      Ended = true;
    });
  }

  void Check() {
    if (std::this_thread::get_id() != OwnerId)
      AllOnOwner = false;
  }
};

}  // namespace orbitrace::test
