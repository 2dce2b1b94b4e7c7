#include "Core.Routing.Plausibility.h"

#include "Core.Routing.Summary.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace orbitrace {

namespace {

struct TLocatedHop {
  size_t Index;
  uint32_t Rtt;
  TPointF Place;  // latitude in X, longitude in Y
  std::string Name;
};

using TMask = uint64_t;  // one bit per located hop; a route has at most 29

double ReachKm(const TLocatedHop& A, const TLocatedHop& B) {
  return kFibreKmPerMs * ((A.Rtt + 1.0) + (B.Rtt + 1.0));
}

double DistanceKm(const TLocatedHop& A, const TLocatedHop& B) {
  return LegDistance(A.Place, B.Place) / 1000.0;
}

// The largest set of hops, none in conflict with another, by branch and bound in hop
// order: taking a hop is tried before leaving it out, and a later set replaces the best
// only when it is larger, so ties keep the hops nearest the source.
class TLargestConsistentSet {
public:
  explicit TLargestConsistentSet(const std::vector<TMask>& Conflicts) : FConflicts(Conflicts) {}

  TMask Find() {
    const size_t Count = FConflicts.size();
    Search(0, 0, Count == 64 ? ~TMask(0) : (TMask(1) << Count) - 1);
    return FBest;
  }

private:
  void Search(size_t Next, TMask Taken, TMask Open) {
    if (std::popcount(Taken) + std::popcount(Open) <= std::popcount(FBest) && FBest != 0)
      return;
    while (Next < FConflicts.size() && !(Open & (TMask(1) << Next)))
      ++Next;
    if (Next == FConflicts.size()) {
      if (std::popcount(Taken) > std::popcount(FBest) || FBest == 0)
        FBest = Taken;
      return;
    }
    const TMask Bit = TMask(1) << Next;
    Search(Next + 1, Taken | Bit, Open & ~Bit & ~FConflicts[Next]);
    if (FConflicts[Next] & Open)
      Search(Next + 1, Taken, Open & ~Bit);  // a hop without conflicts is always taken
  }

  const std::vector<TMask>& FConflicts;
  TMask FBest = 0;
};

std::string Describe(const TLocatedHop& Hop) {
  return "hop " + std::to_string(Hop.Index + 1) + (Hop.Name.empty() ? "" : " (" + Hop.Name + ")") + ", " +
         std::to_string(Hop.Rtt) + " ms";
}

}  // namespace

std::vector<TImplausibleHop> FindImplausibleHops(const TComputerList& ComputerList,
                                                 const TLocationList& LocationList) {
  std::vector<TLocatedHop> Located;
  size_t Index = 0;
  for (const auto& Hop : ComputerList) {
    TLocationItem* Location = nullptr;
    if (Hop->Result() != prNone && LocationList.TryGetValue(Hop->IPAddr(), Location) &&
        Location->IsRoutePoint()) {
      std::string Name = Location->CityName().empty() ? Location->CountryName()
                         : Location->CountryName().empty()
                             ? Location->CityName()
                             : Location->CityName() + ", " + Location->CountryName();
      Located.push_back({Index,
                         Hop->RTT(),
                         {static_cast<float>(Location->Lat()), static_cast<float>(Location->Long())},
                         std::move(Name)});
    }
    ++Index;
  }

  std::vector<TMask> Conflicts(Located.size(), 0);
  for (size_t J = 0; J < Located.size(); ++J)
    for (size_t K = J + 1; K < Located.size(); ++K)
      if (DistanceKm(Located[J], Located[K]) > ReachKm(Located[J], Located[K])) {
        Conflicts[J] |= TMask(1) << K;
        Conflicts[K] |= TMask(1) << J;
      }

  const TMask Kept = TLargestConsistentSet(Conflicts).Find();
  std::vector<TImplausibleHop> Marked;
  for (size_t J = 0; J < Located.size(); ++J) {
    if (Kept & (TMask(1) << J))
      continue;
    // Named after the first kept hop it contradicts: one of the two places is wrong,
    // and keeping the most hops says which. There is one, or the set would not be the
    // largest.
    const auto K = static_cast<size_t>(std::countr_zero(Kept & Conflicts[J]));
    const TLocatedHop& A = Located[J];
    const TLocatedHop& B = Located[K];
    Marked.push_back({A.Index, "Cannot be placed there: " + Describe(A) + " and " + Describe(B) + " are " +
                                   std::to_string(std::lround(DistanceKm(A, B))) +
                                   " km apart, but light in fibre covers at most " +
                                   std::to_string(std::lround(ReachKm(A, B))) + " km in those times"});
  }
  return Marked;
}

}  // namespace orbitrace
