#pragma once

// Exact one-sided tests on loss counts: does one set of probes lose more than another, or
// more than a given rate? Sums of probabilities from log-factorials (std::lgamma), so a
// watch of millions of probes is judged as exactly as one of ten.

#include <cstdint>

namespace orbitrace {

struct TLossCount {
  uint64_t Lost = 0;
  uint64_t Sent = 0;

  // 0 to 1; 0 before the first probe.
  double Fraction() const noexcept;
  TLossCount& operator+=(const TLossCount& Other) noexcept;
};

// Fisher's exact test, one-sided: the chance that A loses A.Lost of its probes or more
// when A and B lose at one rate, given the loss of both together. Small when A loses
// more than B.
double FisherMoreLossP(const TLossCount& A, const TLossCount& B);

// The exact binomial test, one-sided: the chance of A.Lost lost or more in A.Sent probes
// that are each lost at Rate.
double BinomialMoreLossP(const TLossCount& A, double Rate);

// A one-sided 95% upper bound on A's loss fraction minus B's: Agresti and Caffo's
// adjusted fractions (one lost and one answered added to each side) with the normal
// approximation, which holds its level at few probes and at no loss.
double LossExcessUpperBound(const TLossCount& A, const TLossCount& B);
// The same against a rate known without error.
double LossExcessUpperBound(const TLossCount& A, double Rate);

}  // namespace orbitrace
