/*
 * Sums up the answers for one TTL sent on several flows. The two predicates test the whole set.
 * MergeFlowAnswers picks a main answer and lists each responding address once, with the number of
 * flows it answered.
 */
#include "Core.Routing.Flows.h"

#include <algorithm>

namespace orbitrace {

bool AnyEndsRoute(std::span<const TFlowAnswer> Answers) noexcept {
  return std::any_of(Answers.begin(), Answers.end(),
                     [](const TFlowAnswer& A) { return EndsRoute(A.Result); });
}

bool AnyAnswered(std::span<const TFlowAnswer> Answers) noexcept {
  return std::any_of(Answers.begin(), Answers.end(), [](const TFlowAnswer& A) { return A.Result != prNone; });
}

TFlowHop MergeFlowAnswers(std::span<const TFlowAnswer> Answers) {
  TFlowHop Hop;
  const auto Ending =
      std::find_if(Answers.begin(), Answers.end(), [](const TFlowAnswer& A) { return EndsRoute(A.Result); });
  const auto Answered =
      std::find_if(Answers.begin(), Answers.end(), [](const TFlowAnswer& A) { return A.Result != prNone; });
  // For example, if the flows give an expiry, nothing, then a route-ending answer, Main is the
  // third, because an ending answer wins over an earlier expiry.
  const auto Main = Ending != Answers.end() ? Ending : Answered;
  if (Main == Answers.end())
    return Hop;
  Hop.Main = *Main;
  // Searches linearly by address; a repeated address bumps Flows and keeps the RTT of its first
  // answer.
  auto Count = [&Hop](const TFlowAnswer& Answer) {
    const auto Known = std::find_if(Hop.Responders.begin(), Hop.Responders.end(),
                                    [&Answer](const THopResponder& R) { return R.Address == Answer.Source; });
    if (Known != Hop.Responders.end())
      ++Known->Flows;
    else
      Hop.Responders.push_back({Answer.Source, Answer.RttUs / 1000, 1});
  };
  Count(*Main);
  // Main was counted first, so it heads Responders even when a flow before it also answered.
  for (auto Answer = Answers.begin(); Answer != Answers.end(); ++Answer)
    if (Answer != Main && Answer->Result != prNone)
      Count(*Answer);
  return Hop;
}

}  // namespace orbitrace
