#pragma once

// A TTL probed on several flows at once, summed up as one hop.

#include "Core.Routing.Records.h"
#include "IPUtil.Cross.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orbitrace {

struct TFlowHop {
  // The main answer: the first flow's (in flow order) that ends the route, else the
  // first flow's that answered at all, else none. A route whose flows take paths of
  // different lengths so ends where its first flow reaches the end.
  TFlowAnswer Main;
  // Every address that answered, the main one first, then in flow order; empty when
  // nothing answered.
  std::vector<THopResponder> Responders;
};

// Whether an answer ends the route: anything but a TTL expiry.
inline bool EndsRoute(TPingResult Result) noexcept {
  return Result != prNone && Result != prExpired;
}

// Whether any flow's answer ends the route; whether any flow got an answer at all.
bool AnyEndsRoute(std::span<const TFlowAnswer> Answers) noexcept;
bool AnyAnswered(std::span<const TFlowAnswer> Answers) noexcept;

TFlowHop MergeFlowAnswers(std::span<const TFlowAnswer> Answers);

}  // namespace orbitrace
