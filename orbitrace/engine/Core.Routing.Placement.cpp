#include "Core.Routing.Placement.h"

#include "IPUtil.SpecialRanges.h"

namespace orbitrace {

TRoutePlacement RoutePlacement(const TComputerList& ComputerList, const TLocationList& LocationList) {
  bool Answered = false;
  bool OrdinaryAddress = false;
  for (const auto& Hop : ComputerList) {
    if (Hop->Result() == prNone)
      continue;
    Answered = true;
    TLocationItem* Location = nullptr;
    if (LocationList.TryGetValue(Hop->IPAddr(), Location) && Location->HasLocation())
      return TRoutePlacement::Placed;
    if (!IsSpecialPurposeAddr(Hop->IPAddr()))
      OrdinaryAddress = true;
  }
  if (!Answered)
    return TRoutePlacement::NoHopAnswered;
  return OrdinaryAddress ? TRoutePlacement::NotInDatabase : TRoutePlacement::SpecialOnly;
}

}  // namespace orbitrace
