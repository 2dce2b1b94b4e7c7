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
  for (const THop& Hop : Hops) {
    auto& Item = ComputerList.Add(std::make_unique<TComputerItem>());
    Item.SetResult(Hop.Result);
    if (Hop.Result == prNone)
      continue;
    Item.SetRTT(Hop.RTT);
    Item.SetIPAddr(TIPAddr::Create(Hop.Address));
    TLocationItem* Location = nullptr;
    if (!LocationList.TryGetValue(Item.IPAddr(), Location))
      Location = &LocationList.Add(Item.IPAddr(), std::make_unique<TLocationItem>());
    if (Hop.Position) {
      Location->SetLat(Hop.Position->first);
      Location->SetLong(Hop.Position->second);
    }
  }
}

}  // namespace orbitrace::test
