// The exact tests behind the verdicts against values summed exactly, in integers, from
// the binomial coefficients: small counts, tails on either side of the mode, and
// counts of a watch of days.

#include "Core.Watch.LossTest.h"

#include <gtest/gtest.h>

namespace orbitrace {
namespace {

// Relative error allowed: log-factorials of a hundred thousand lose a few digits.
constexpr double kTolerance = 1e-9;

TEST(LossTest, FisherMoreLoss) {
  struct Case {
    TLossCount A;
    TLossCount B;
    double P;
  };
  const Case Cases[] = {
      {{1, 10}, {0, 20}, 1.0 / 3},                           // one term: 10 of C(30, 1)
      {{6, 60}, {0, 120}, 0.001152888498315653},             // C(60, 6) / C(180, 6)
      {{3, 7}, {0, 7}, 0.09615384615384616},                 // 35 / 364
      {{5, 20}, {1, 20}, 0.09088209088209089},               // a tail of two terms
      {{2, 10}, {5, 10}, 0.9713622291021672},                // below the mode
      {{0, 10}, {5, 10}, 1.0},                               // no loss: nothing to show
      {{10, 1000}, {0, 3000}, 9.219011117173445e-07},        // 1% beside none
      {{40, 200}, {38, 200}, 0.44982271692569203},           // noise
      {{350, 100000}, {300, 100000}, 0.027068836587444776},  // a watch of days
      {{300, 100000}, {300, 300000}, 1.3822263656243157e-39},
      {{0, 0}, {3, 10}, 1.0},  // nothing sent
      {{3, 10}, {0, 0}, 1.0},  // nothing to compare with
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.A.Lost) + " of " + std::to_string(C.A.Sent) + " against " +
                 std::to_string(C.B.Lost) + " of " + std::to_string(C.B.Sent));
    EXPECT_NEAR(FisherMoreLossP(C.A, C.B), C.P, C.P * kTolerance);
  }
}

TEST(LossTest, BinomialMoreLoss) {
  struct Case {
    TLossCount A;
    double Rate;
    double P;
  };
  const Case Cases[] = {
      {{1, 10}, 0.001, 0.00995511979025179},  // 1 - 0.999^10
      {{5, 1000}, 0.001, 0.00363687802952179},
      {{3, 1000}, 0.001, 0.08020934284020105},
      {{0, 60}, 0.001, 1.0},
      {{130, 100000}, 0.001, 0.002271263865780819},
      {{1, 10}, 0.0, 0.0},  // a rate of nothing cannot lose one
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.A.Lost) + " of " + std::to_string(C.A.Sent));
    EXPECT_NEAR(BinomialMoreLossP(C.A, C.Rate), C.P, C.P * kTolerance);
  }
}

TEST(LossTest, ExcessUpperBound) {
  // (2/12 - 1/22) + 1.6449 * sqrt(2/12 * 10/12 / 12 + 1/22 * 21/22 / 22)
  EXPECT_NEAR(LossExcessUpperBound({1, 10}, {0, 20}), 0.31265411453485126, 1e-12);
  EXPECT_NEAR(LossExcessUpperBound({300, 100000}, {0, 100000}), 0.003285350286884073, 1e-12);
  EXPECT_NEAR(LossExcessUpperBound({300, 100000}, 0.001), 0.002294875741997865, 1e-12);
  // No loss either side still leaves room at few probes.
  EXPECT_GT(LossExcessUpperBound({0, 10}, {0, 10}), 0.1);
}

}  // namespace
}  // namespace orbitrace
