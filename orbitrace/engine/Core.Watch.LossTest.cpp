#include "Core.Watch.LossTest.h"

#include <algorithm>
#include <cmath>

namespace orbitrace {

namespace {

// The normal distribution's one-sided 95% quantile.
constexpr double kZ95 = 1.6448536269514722;
// A tail is summed until a term adds less than this share of the sum: past the mode the
// terms only shrink, and the rest cannot change a double.
constexpr double kTailPrecision = 1e-17;

double LogChoose(double N, double K) {
  return std::lgamma(N + 1) - std::lgamma(K + 1) - std::lgamma(N - K + 1);
}

// Sums First and the terms after it, each the one before times Ratio(X) where X is the
// one before's value, X stepping by Step from From to Last. The terms must shrink (the
// sum runs away from the mode), so the first is the largest and the sum stops once
// they no longer count.
template <typename TRatio>
double SumTail(double LogFirst, int64_t From, int64_t Last, int64_t Step, TRatio Ratio) {
  double Term = std::exp(LogFirst);
  double Sum = 0;
  for (int64_t X = From;; X += Step) {
    Sum += Term;
    if (X == Last || Term <= Sum * kTailPrecision)
      break;
    Term *= Ratio(static_cast<double>(X));
  }
  return Sum;
}

double Probability(double P) {
  return std::clamp(P, 0.0, 1.0);
}

double Adjusted(const TLossCount& Count) {
  return (static_cast<double>(Count.Lost) + 1) / (static_cast<double>(Count.Sent) + 2);
}

double AdjustedVariance(const TLossCount& Count) {
  const double P = Adjusted(Count);
  return P * (1 - P) / (static_cast<double>(Count.Sent) + 2);
}

}  // namespace

double TLossCount::Fraction() const noexcept {
  return Sent == 0 ? 0 : static_cast<double>(Lost) / static_cast<double>(Sent);
}

TLossCount& TLossCount::operator+=(const TLossCount& Other) noexcept {
  Lost += Other.Lost;
  Sent += Other.Sent;
  return *this;
}

// The loss of A, given the total, is hypergeometric: A.Sent draws from all the probes
// of which Lost in all were lost.
double FisherMoreLossP(const TLossCount& A, const TLossCount& B) {
  const auto All = static_cast<double>(A.Sent + B.Sent);
  const auto Lost = static_cast<double>(A.Lost + B.Lost);
  const auto Draws = static_cast<double>(A.Sent);
  const auto Low = static_cast<int64_t>(std::max(0.0, Draws - (All - Lost)));
  const auto High = static_cast<int64_t>(std::min(Lost, Draws));
  const auto Seen = static_cast<int64_t>(A.Lost);
  if (Seen <= Low)
    return 1;
  const auto LogPmf = [&](double X) {
    return LogChoose(Lost, X) + LogChoose(All - Lost, Draws - X) - LogChoose(All, Draws);
  };
  const auto Mode = static_cast<int64_t>(std::floor((Draws + 1) * (Lost + 1) / (All + 2)));
  if (Seen > Mode)
    return Probability(SumTail(LogPmf(static_cast<double>(Seen)), Seen, High, 1, [&](double X) {
      return (Lost - X) * (Draws - X) / ((X + 1) * (All - Lost - Draws + X + 1));
    }));
  // At or below the mode the upper tail holds most of the mass: one minus the lower.
  return Probability(1 - SumTail(LogPmf(static_cast<double>(Seen - 1)), Seen - 1, Low, -1, [&](double X) {
                       return X * (All - Lost - Draws + X) / ((Lost - X + 1) * (Draws - X + 1));
                     }));
}

double BinomialMoreLossP(const TLossCount& A, double Rate) {
  if (A.Lost == 0 || Rate >= 1)
    return 1;
  if (A.Lost > A.Sent || Rate <= 0)
    return 0;
  const auto Sent = static_cast<double>(A.Sent);
  const auto Seen = static_cast<int64_t>(A.Lost);
  const auto LogPmf = [&](double K) {
    return LogChoose(Sent, K) + K * std::log(Rate) + (Sent - K) * std::log1p(-Rate);
  };
  const double Odds = Rate / (1 - Rate);
  const auto Mode = static_cast<int64_t>(std::floor((Sent + 1) * Rate));
  if (Seen > Mode)
    return Probability(SumTail(LogPmf(static_cast<double>(Seen)), Seen, static_cast<int64_t>(A.Sent), 1,
                               [&](double K) { return (Sent - K) / (K + 1) * Odds; }));
  return Probability(1 - SumTail(LogPmf(static_cast<double>(Seen - 1)), Seen - 1, 0, -1,
                                 [&](double K) { return K / (Sent - K + 1) / Odds; }));
}

double LossExcessUpperBound(const TLossCount& A, const TLossCount& B) {
  return Adjusted(A) - Adjusted(B) + kZ95 * std::sqrt(AdjustedVariance(A) + AdjustedVariance(B));
}

double LossExcessUpperBound(const TLossCount& A, double Rate) {
  return Adjusted(A) - Rate + kZ95 * std::sqrt(AdjustedVariance(A));
}

}  // namespace orbitrace
