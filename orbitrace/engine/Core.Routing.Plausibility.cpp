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
  return FibreKmPerMs * ((A.Rtt + 1.0) + (B.Rtt + 1.0));
}

double DistanceKm(const TLocatedHop& A, const TLocatedHop& B) { return LegDistance(A.Place, B.Place) / 1000.0; }

// The largest set of hops, none in conflict with another, by branch and bound in hop
// order: taking a hop is tried before leaving it out, and a later set replaces the best
// only when it is larger, so ties keep the hops nearest the source.
class TLargestConsistentSet {
public:
  explicit TLargestConsistentSet(const std::vector<TMask>& Conflicts) : FConflicts(Conflicts) {}

  TMask Find() {
    const size_t count = FConflicts.size();
    Search(0, 0, count == 64 ? ~TMask(0) : (TMask(1) << count) - 1);
    return FBest;
  }

private:
  void Search(size_t Next, TMask Taken, TMask Open) {
    if (std::popcount(Taken) + std::popcount(Open) <= std::popcount(FBest) && FBest != 0) return;
    while (Next < FConflicts.size() && !(Open & (TMask(1) << Next))) ++Next;
    if (Next == FConflicts.size()) {
      if (std::popcount(Taken) > std::popcount(FBest) || FBest == 0) FBest = Taken;
      return;
    }
    const TMask bit = TMask(1) << Next;
    Search(Next + 1, Taken | bit, Open & ~bit & ~FConflicts[Next]);
    if (FConflicts[Next] & Open) Search(Next + 1, Taken, Open & ~bit);  // a hop without conflicts is always taken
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
  std::vector<TLocatedHop> located;
  size_t index = 0;
  for (const auto& hop : ComputerList) {
    TLocationItem* location = nullptr;
    if (hop->Result() != prNone && LocationList.TryGetValue(hop->IPAddr(), location) && location->HasLocation()) {
      std::string name = location->CityName().empty() ? location->CountryName()
                         : location->CountryName().empty() ? location->CityName()
                                                           : location->CityName() + ", " + location->CountryName();
      located.push_back({index, hop->RTT(),
                         {static_cast<float>(location->Lat()), static_cast<float>(location->Long())},
                         std::move(name)});
    }
    ++index;
  }

  std::vector<TMask> conflicts(located.size(), 0);
  for (size_t j = 0; j < located.size(); ++j)
    for (size_t k = j + 1; k < located.size(); ++k)
      if (DistanceKm(located[j], located[k]) > ReachKm(located[j], located[k])) {
        conflicts[j] |= TMask(1) << k;
        conflicts[k] |= TMask(1) << j;
      }

  const TMask kept = TLargestConsistentSet(conflicts).Find();
  std::vector<TImplausibleHop> marked;
  for (size_t j = 0; j < located.size(); ++j) {
    if (kept & (TMask(1) << j)) continue;
    // Named after the first kept hop it contradicts: one of the two places is wrong,
    // and keeping the most hops says which. There is one, or the set would not be the
    // largest.
    const auto k = static_cast<size_t>(std::countr_zero(kept & conflicts[j]));
    const TLocatedHop& a = located[j];
    const TLocatedHop& b = located[k];
    marked.push_back({a.Index, "Cannot be placed there: " + Describe(a) + " and " + Describe(b) + " are " +
                                   std::to_string(std::lround(DistanceKm(a, b))) +
                                   " km apart, but light in fibre covers at most " +
                                   std::to_string(std::lround(ReachKm(a, b))) + " km in those times"});
  }
  return marked;
}

}  // namespace orbitrace
