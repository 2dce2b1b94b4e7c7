#include "Core.Routing.Placement.h"

#include "IPUtil.SpecialRanges.h"

namespace orbitrace {

TRoutePlacement RoutePlacement(const TComputerList& ComputerList, const TLocationList& LocationList) {
  bool Answered = false;
  bool OrdinaryAddress = false;
  bool Imprecise = false;
  for (const auto& Hop : ComputerList) {
    if (Hop->Result() == prNone)
      continue;
    Answered = true;
    TLocationItem* Location = nullptr;
    if (LocationList.TryGetValue(Hop->IPAddr(), Location) && Location->IsRoutePoint())
      return TRoutePlacement::Placed;
    if (Location != nullptr && Location->HasLocation())
      Imprecise = true;
    if (!IsSpecialPurposeAddr(Hop->IPAddr()))
      OrdinaryAddress = true;
  }
  if (!Answered)
    return TRoutePlacement::NoHopAnswered;
  // The map draws no point for them, and should say why rather than show an empty world.
  if (Imprecise)
    return TRoutePlacement::CountryOnly;
  return OrdinaryAddress ? TRoutePlacement::NotInDatabase : TRoutePlacement::SpecialOnly;
}

}  // namespace orbitrace
