#include "Core.Watch.Verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace orbitrace {

namespace {

// How many standard errors a difference of loss must reach to count: with thirty hops
// compared round after round, two would call a false alarm somewhere most of the time.
constexpr double kSignificance = 3.0;
// A standard error is never taken below this, so that thousands of rounds do not turn
// a fraction of a percent into a verdict.
constexpr double kMinStdError = 0.005;

struct TLoss {
  double Fraction = 0;  // 0 to 1
  double Variance = 0;  // of Fraction, from its sample
};

// The binomial variance p(1 - p) / n, floored at 1 / n^2: with no loss seen (or all),
// p(1 - p) is 0, yet a few probes say little.
TLoss LossOf(const THopStats& Hop) {
  const auto Sent = static_cast<double>(Hop.Sent());
  const double P = 1.0 - static_cast<double>(Hop.Received()) / Sent;
  const double Spread = std::max(P * (1.0 - P), 1.0 / Sent);
  const double Variance = std::max(Spread / Sent, kMinStdError * kMinStdError);
  return {P, Variance};
}

// True when A's loss exceeds B's by more than sampling explains; B empty is no loss,
// known for certain.
bool Exceeds(const TLoss& A, const std::optional<TLoss>& B) {
  const double Base = B ? B->Fraction : 0.0;
  const double Variance = A.Variance + (B ? B->Variance : 0.0);
  return A.Fraction - Base > kSignificance * std::sqrt(Variance);
}

std::string Percent(double Fraction) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f%%", Fraction * 100.0);
  return Text;
}

std::string HopName(size_t Index) {
  return "hop " + std::to_string(Index + 1);
}

}  // namespace

std::string_view VerdictName(TVerdict Verdict) {
  switch (Verdict) {
    case TVerdict::Ok:
      return "ok";
    case TVerdict::RateLimited:
      return "rate-limited";
    case TVerdict::ForwardLoss:
      return "forward-loss";
    case TVerdict::Unresponsive:
      return "unresponsive";
    case TVerdict::Undecided:
      return "too-few-probes";
    case TVerdict::Unreachable:
      return "unreachable";
  }
  throw std::logic_error("no such verdict");
}

std::string_view VerdictWord(TVerdict Verdict) {
  switch (Verdict) {
    case TVerdict::ForwardLoss:
      return "loss";
    case TVerdict::Unresponsive:
      return "silent";
    case TVerdict::Undecided:
      return "too few";
    default:
      return VerdictName(Verdict);
  }
}

// Loss that a hop's probes suffer on the way is suffered by every probe that goes
// further, so the loss carried past a hop is at most the least loss of any hop after it
// that answers at all. The rules, hop by hop:
// 1. no probe sent yet: ok, nothing to judge;
// 2. probes sent, no reply: unresponsive (its probes may still be forwarded);
// 3. carried loss (the least loss of this hop and those after it) that exceeds the
//    level of the last start of loss: forward loss starts here, and its level becomes
//    the new one;
// 4. else, loss of its own beyond what it carries: rate-limited;
// 5. else ok, though it may carry loss that started earlier.
// A hop that only carries an earlier start's loss is ok, not forward-loss: the fault is
// not there, and marking it too would point at every hop after the one to look at. Its
// reason still names the hop where the loss starts. The destination is the exception:
// loss there is what the user came to see, so it is forward-loss wherever it started.
std::vector<THopVerdict> JudgeHops(const std::vector<THopStats>& Hops, const TRouteEnd& /*End*/) {
  const size_t Count = Hops.size();
  std::vector<THopVerdict> Verdicts(Count);

  // The hop with the least loss from each hop on, among the hops that answered.
  std::vector<std::optional<size_t>> LeastFrom(Count + 1);
  for (size_t I = Count; I-- > 0;) {
    LeastFrom[I] = LeastFrom[I + 1];
    if (Hops[I].Received() == 0)
      continue;
    if (!LeastFrom[I] || LossOf(Hops[I]).Fraction <= LossOf(Hops[*LeastFrom[I]]).Fraction)
      LeastFrom[I] = I;
  }
  std::optional<size_t> LastAnswering;
  for (size_t I = 0; I < Count; ++I)
    if (Hops[I].Received() > 0)
      LastAnswering = I;

  std::optional<TLoss> Level;       // the carried loss at the last start; none: no loss
  std::optional<size_t> StartedAt;  // where that loss starts
  for (size_t I = 0; I < Count; ++I) {
    const THopStats& Hop = Hops[I];
    THopVerdict& Verdict = Verdicts[I];
    const std::string Sent = std::to_string(Hop.Sent());
    if (Hop.Sent() == 0) {
      Verdict = {TVerdict::Ok, "No probe sent yet."};
      continue;
    }
    if (Hop.Received() == 0) {
      Verdict.Verdict = TVerdict::Unresponsive;
      Verdict.Reason = "No reply to any of " + Sent + " probes" +
                       (LastAnswering && *LastAnswering > I
                            ? "; hops beyond it answer, so it forwards probes but does not reply to them."
                            : ".");
      continue;
    }
    const TLoss Own = LossOf(Hop);
    const TLoss Carried = LossOf(Hops[*LeastFrom[I]]);
    const bool AtEnd = I + 1 == Count;  // the destination's, as it answered
    const bool OwnExcess = *LeastFrom[I] != I && Exceeds(Own, Carried);
    if (Exceeds(Carried, Level)) {
      Level = Carried;
      StartedAt = I;
      Verdict.Verdict = TVerdict::ForwardLoss;
      Verdict.Reason = AtEnd ? Percent(Own.Fraction) +
                                   " of probes to the destination are lost; the loss starts "
                                   "at the destination itself."
                             : "Loss of " + Percent(Carried.Fraction) +
                                   " starts here and every hop after it, the destination too, shares it" +
                                   (OwnExcess ? "; its own replies are lost more often (" +
                                                    Percent(Own.Fraction) + "), which is not carried on."
                                              : ".");
      continue;
    }
    if (AtEnd && StartedAt) {
      Verdict.Verdict = TVerdict::ForwardLoss;
      Verdict.Reason = Percent(Own.Fraction) + " of probes to the destination are lost; the loss starts at " +
                       HopName(*StartedAt) + ".";
      continue;
    }
    if (OwnExcess) {
      Verdict.Verdict = TVerdict::RateLimited;
      Verdict.Reason = Percent(Own.Fraction) + " of its replies are lost, but " + HopName(*LeastFrom[I]) +
                       " beyond it loses " + Percent(Carried.Fraction) +
                       ": the router limits its replies, not the probes it forwards.";
      continue;
    }
    Verdict.Verdict = TVerdict::Ok;
    if (StartedAt)
      Verdict.Reason = Percent(Own.Fraction) + " lost in " + Sent + " probes: the loss that starts at " +
                       HopName(*StartedAt) + ", carried on; none of its own.";
    else if (Hop.Received() == Hop.Sent())
      Verdict.Reason = "No loss in " + Sent + " probes.";
    else
      Verdict.Reason = Percent(Own.Fraction) + " lost in " + Sent + " probes, within sampling error.";
  }
  return Verdicts;
}

}  // namespace orbitrace
