// A TTL's statistics over the rounds of a watch: the running figures against the same
// figures worked out by hand, the ring of recent samples, and the responders counted.

#include "Core.Watch.Stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace orbitrace {
namespace {

const TIPAddr kRouterA = TIPAddr::Create("192.0.2.1");
const TIPAddr kRouterB = TIPAddr::Create("192.0.2.2");

THopStats Fed(const std::vector<uint32_t>& RttsUs) {
  THopStats Stats;
  for (const uint32_t Rtt : RttsUs)
    Stats.AddReply(kRouterA, Rtt);
  return Stats;
}

TEST(HopStats, FiguresMatchTheirTwoPassForms) {
  // Large, close times: a sum of squares would lose the spread to cancellation.
  const std::vector<uint32_t> Rtts = {4000000000u, 4000000100u, 4000000050u, 3999999900u, 4000000010u};
  const THopStats Stats = Fed(Rtts);
  const double Mean = std::accumulate(Rtts.begin(), Rtts.end(), 0.0) / Rtts.size();
  double Squares = 0, Jitter = 0, Differences = 0;
  for (size_t I = 0; I < Rtts.size(); ++I) {
    Squares += (Rtts[I] - Mean) * (Rtts[I] - Mean);
    if (I > 0) {
      const double D = std::abs(static_cast<double>(Rtts[I]) - static_cast<double>(Rtts[I - 1]));
      Jitter += (D - Jitter) / 16;
      Differences += D;
    }
  }
  EXPECT_NEAR(Stats.AverageUs(), Mean, 1e-3);
  EXPECT_NEAR(Stats.StdDevUs(), std::sqrt(Squares / (Rtts.size() - 1)), 1e-3);
  EXPECT_NEAR(Stats.JitterUs(), Jitter, 1e-6);
  EXPECT_NEAR(Stats.MeanJitterUs(), Differences / (Rtts.size() - 1), 1e-6);
  EXPECT_EQ(Stats.LastUs(), 4000000010u);
  EXPECT_EQ(Stats.BestUs(), 3999999900u);
  EXPECT_EQ(Stats.WorstUs(), 4000000100u);
}

TEST(HopStats, LossAndTheEmptyCases) {
  THopStats Stats;
  EXPECT_EQ(Stats.LossPercent(), 0);
  EXPECT_FALSE(Stats.PercentileUs(50).has_value());
  EXPECT_EQ(Stats.MainResponder(), nullptr);
  Stats.AddLoss();
  Stats.AddLoss();
  Stats.AddLoss();
  EXPECT_EQ(Stats.LossPercent(), 100);
  Stats.AddReply(kRouterA, 700);
  EXPECT_EQ(Stats.Sent(), 4u);
  EXPECT_EQ(Stats.Received(), 1u);
  EXPECT_EQ(Stats.LossPercent(), 75);
  // One reply has no spread and no jitter, and is its own best and worst.
  EXPECT_EQ(Stats.StdDevUs(), 0);
  EXPECT_EQ(Stats.JitterUs(), 0);
  EXPECT_EQ(Stats.MeanJitterUs(), 0);
  EXPECT_EQ(Stats.BestUs(), 700u);
  EXPECT_EQ(Stats.WorstUs(), 700u);
}

TEST(HopStats, PercentilesOverTheLastSamplesOnly) {
  std::vector<uint32_t> Rtts(300);
  std::iota(Rtts.begin(), Rtts.end(), 1);  // 1 to 300
  const THopStats Stats = Fed(Rtts);
  // The ring holds 45 to 300, oldest first.
  const std::vector<uint32_t> Recent = Stats.RecentUs();
  ASSERT_EQ(Recent.size(), kRecentSamples);
  EXPECT_EQ(Recent.front(), 300 - kRecentSamples + 1);
  EXPECT_EQ(Recent.back(), 300u);
  struct TCase {
    double P;
    uint32_t Expected;  // nearest rank among 45..300
  } Cases[] = {{50, 44 + 128}, {95, 44 + 244}, {100, 300}, {0, 45}};
  for (const TCase& C : Cases)
    EXPECT_EQ(Stats.PercentileUs(C.P), C.Expected) << C.P;
  // The all-time figures still cover every sample.
  EXPECT_EQ(Stats.BestUs(), 1u);
}

TEST(HopStats, RespondersAreCountedAndBounded) {
  THopStats Stats;
  Stats.AddReply(kRouterA, 10);
  Stats.AddReply(kRouterB, 10);
  EXPECT_EQ(*Stats.MainResponder(), kRouterA);  // equal counts: the first seen
  Stats.AddReply(kRouterB, 10);
  EXPECT_EQ(*Stats.MainResponder(), kRouterB);
  EXPECT_EQ(*Stats.LastResponder(), kRouterB);
  ASSERT_EQ(Stats.Responders().size(), 2u);
  EXPECT_EQ(Stats.Responders()[0].Received, 1u);
  EXPECT_EQ(Stats.Responders()[1].Received, 2u);

  // Past the bound, replies still count in the totals but no new responder is kept; the
  // latest one is still known, so a change to or from it is seen.
  THopStats Many;
  const auto Router = [](uint32_t I) {
    return TIPAddr::Create(HostToNet32(0xC6336400u + I));
  };  // 198.51.100.I
  for (uint32_t I = 0; I < kMaxResponders + 10; ++I)
    Many.AddReply(Router(I), 10);
  EXPECT_EQ(Many.Responders().size(), kMaxResponders);
  EXPECT_EQ(Many.Received(), kMaxResponders + 10);
  ASSERT_NE(Many.LastResponder(), nullptr);
  EXPECT_EQ(*Many.LastResponder(), Router(kMaxResponders + 9));
  // Another flow's reply leaves it as it was.
  Many.AddReply(kRouterA, 10, /*Tracked=*/false);
  EXPECT_EQ(*Many.LastResponder(), Router(kMaxResponders + 9));
}

// Rounds answered and the gaps between them, from a pattern of rounds (1: answered).
TEST(HopStats, AnsweredRoundsAndTheGapsBetweenThem) {
  struct Case {
    const char* Pattern;
    uint64_t Answered;
    uint64_t Gaps;
    double Mean;
    double StdDev;
  } Cases[] = {
      {"", 0, 0, 0, 0},
      {"0001000", 1, 0, 0, 0},
      {"100001000010000100001", 5, 4, 5, 0},  // held to a rate: one gap length
      {"1001101", 4, 3, 2, 1},                // gaps 3, 1, 2
      {"0110", 2, 1, 1, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Pattern);
    THopStats Stats;
    for (const char* Round = C.Pattern; *Round != '\0'; ++Round)
      Stats.AddRound(*Round == '1');
    EXPECT_EQ(Stats.RoundsSent(), std::string(C.Pattern).size());
    EXPECT_EQ(Stats.RoundsAnswered(), C.Answered);
    EXPECT_EQ(Stats.AnswerGaps(), C.Gaps);
    EXPECT_DOUBLE_EQ(Stats.AnswerGapMean(), C.Mean);
    EXPECT_NEAR(Stats.AnswerGapStdDev(), C.StdDev, 1e-12);
  }
}

}  // namespace
}  // namespace orbitrace
