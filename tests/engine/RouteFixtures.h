#pragma once

// Small builders of hop and location lists for the engine's tests.

#include "Core.Routing.h"

#include <optional>
#include <string>
#include <vector>

namespace orbitrace::test {

struct THop {
  TPingResult Result;
  std::string Address;  // empty for a silent hop
  uint32_t RTT = 0;
  std::optional<std::pair<double, double>> Position;  // lat, long
};

// Fills the lists as a trace and a lookup would: a hop per entry, and an entry (with
// the hop's position, when given) under every answering address.
inline void BuildRoute(const std::vector<THop>& Hops, TComputerList& ComputerList,
                       TLocationList& LocationList) {
  for (const THop& hop : Hops) {
    auto& item = ComputerList.Add(std::make_unique<TComputerItem>());
    item.SetResult(hop.Result);
    if (hop.Result == prNone) continue;
    item.SetRTT(hop.RTT);
    item.SetIPAddr(TIPAddr::Create(hop.Address));
    TLocationItem* location = nullptr;
    if (!LocationList.TryGetValue(item.IPAddr(), location))
      location = &LocationList.Add(item.IPAddr(), std::make_unique<TLocationItem>());
    if (hop.Position) {
      location->SetLat(hop.Position->first);
      location->SetLong(hop.Position->second);
    }
  }
}

}  // namespace orbitrace::test
