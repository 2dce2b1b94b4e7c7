// Thinning with the clock moved on: rounds past the raw span become minutes whose
// figures are the rounds' own, and everything past the minutes' span goes.

#include "History.Query.h"
#include "History.Retention.h"
#include "History.Store.h"
#include "HistoryFixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;
using test::kTarget;
using test::MadeRound;
using test::TScratch;

// On a minute's edge, so that the rounds fill whole minutes.
const TWallClock::time_point kStart = TWallClock::time_point(std::chrono::minutes(60 * 24 * 20000));

// Three minutes of a round every 2 s (with a route change in the second minute).
TRouteState WriteThreeMinutes(THistoryStore& Store) {
  // The watch's own state, fed the same rounds as the store, is what the read-back is held to.
  TRouteState State(kTarget, 2s);
  std::vector<THistoryRound> Batch;
  // 90 rounds 2 s apart from a minute's edge put rounds 1–30, 31–60 and 61–90 in three separate
  // minutes. Round 40 brings the TTL 3 change, and every fifth round loses TTL 2.
  for (uint64_t N = 1; N <= 90; ++N) {
    const TRound Round = MadeRound(N, kStart + std::chrono::seconds(2 * (N - 1)));
    State.AddRound(Round);
    // No name and no route changes go with these rounds.
    Batch.push_back({kTarget.ToString(), "", 2000, Round, {}});
  }
  Store.Write(Batch);
  return State;
}

TEST(HistoryRetention, OldRoundsBecomeMinutesWithTheSameFigures) {
  TScratch Dir;
  THistoryStore Store(Dir.File(), true);
  const TRouteState Watched = WriteThreeMinutes(Store);

  // Within the raw span nothing changes.
  ThinHistory(Store.Db(), kStart + 7 * 24h, {});
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM rounds"), 90);
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM minutes"), 0);

  ThinHistory(Store.Db(), kStart + 8 * 24h, {});
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM rounds"), 0);
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM probes"), 0);
  // The minutes table holds one distinct minute for each filled minute, with rows by TTL.
  EXPECT_EQ(Store.Db().Number("SELECT count(DISTINCT minute_ms) FROM minutes"), 3);

  // A minute's row against the rounds' own figures: the first minute, TTL 1.
  int64_t Sum = 0, SumSq = 0, Min = INT64_MAX, Max = 0;
  // Times depend only on the round number and TTL, so any start will do. Round 1 at TTL 1 gives
  // 1000 + (37 + 11) % 500 = 1048 µs.
  for (uint64_t N = 1; N <= 30; ++N) {
    const int64_t Rtt = MadeRound(N, kStart).Probes[0].RttUs;
    Sum += Rtt;
    SumSq += Rtt * Rtt;
    Min = std::min(Min, Rtt);
    Max = std::max(Max, Rtt);
  }
  TStatement Row(Store.Db(),
                 "SELECT rounds, sent, received, rtt_sum, rtt_min, rtt_max, rtt_sumsq FROM minutes "
                 "WHERE ttl = 1 ORDER BY minute_ms LIMIT 1");
  ASSERT_TRUE(Row.Step());
  // TTL 1 never loses, so all 30 rounds of the first minute count as sent and received.
  EXPECT_EQ(Row.Int(0), 30);
  EXPECT_EQ(Row.Int(1), 30);
  EXPECT_EQ(Row.Int(2), 30);
  EXPECT_EQ(Row.Int(3), Sum);
  EXPECT_EQ(Row.Int(4), Min);
  EXPECT_EQ(Row.Int(5), Max);
  EXPECT_EQ(Row.Int(6), SumSq);

  // Read back: counts, loss, mean, best, worst and responders as the watch had them.
  const auto Read = ReadHistory(Store.Db(), kTarget.ToString(), kStart, kStart + 1h);
  ASSERT_TRUE(Read);
  // With false, last, deviation, jitter and rounds answered are left out; a minute row keeps only
  // counts, sum, extremes and sum of squares.
  test::ExpectSameHops(*Read, Watched, false);

  // Thinning again changes nothing.
  ThinHistory(Store.Db(), kStart + 9 * 24h, {});
  const auto Again = ReadHistory(Store.Db(), kTarget.ToString(), kStart, kStart + 1h);
  ASSERT_TRUE(Again);
  test::ExpectSameHops(*Again, Watched, false);
}

TEST(HistoryRetention, PastTheMinutesSpanEverythingGoes) {
  TScratch Dir;
  THistoryStore Store(Dir.File(), true);
  WriteThreeMinutes(Store);
  // A route change dated at the very first round is written by hand, beside the minutes.
  Store.Db().Exec("INSERT INTO route_changes VALUES(1, " + std::to_string(HistoryMs(kStart)) + ", 3, 1, 2)");
  ThinHistory(Store.Db(), kStart + 8 * 24h, {});
  // Both are present at 89 days and gone at 91, so the default span for minutes and route changes
  // ends between the two.
  ThinHistory(Store.Db(), kStart + 89 * 24h, {});
  EXPECT_GT(Store.Db().Number("SELECT count(*) FROM minutes"), 0);
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM route_changes"), 1);
  ThinHistory(Store.Db(), kStart + 91 * 24h, {});
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM minutes"), 0);
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM route_changes"), 0);
}

TEST(HistoryRetention, SpansAreSettable) {
  TScratch Dir;
  THistoryStore Store(Dir.File(), true);
  WriteThreeMinutes(Store);
  // The raw span is 1 hour and the minute span 24 hours. At 2 hours the rounds are thinned to
  // minutes, and at 25 hours the minutes go too.
  ThinHistory(Store.Db(), kStart + 2h, {1h, 24h});
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM rounds"), 0);
  EXPECT_GT(Store.Db().Number("SELECT count(*) FROM minutes"), 0);
  ThinHistory(Store.Db(), kStart + 25h, {1h, 24h});
  EXPECT_EQ(Store.Db().Number("SELECT count(*) FROM minutes"), 0);
}

TEST(HistoryRetention, SpansFromText) {
  struct Case {
    const char* Text;
    std::optional<std::pair<int64_t, int64_t>> Seconds;
  };
  // Exactly two durations joined by a comma are accepted. Equal spans pass, and "90m,2d" gives
  // 5400 and 172800 seconds.
  const Case Cases[] = {
      {"7d,90d", std::pair<int64_t, int64_t>{604800, 7776000}},
      {"1h,1h", std::pair<int64_t, int64_t>{3600, 3600}},
      {"90m,2d", std::pair<int64_t, int64_t>{5400, 172800}},
      {"2d,1d", {}},  // minutes kept shorter than rounds
      {"7d", {}},
      {"7d,", {}},
      {",90d", {}},
      {"7d,90d,1d", {}},
      {"7d;90d", {}},
      {"7x,90d", {}},
      {"", {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    const auto Got = ParseHistoryRetention(C.Text);
    ASSERT_EQ(Got.has_value(), C.Seconds.has_value());
    if (Got) {
      EXPECT_EQ(Got->Raw.count(), C.Seconds->first);
      EXPECT_EQ(Got->Minutes.count(), C.Seconds->second);
    }
  }
}

TEST(HistoryRetention, SpreadTimesKeepCountSumAndExtremes) {
  struct Case {
    int64_t N, Sum, Min, Max;
  };
  for (const Case& C : {Case{1, 700, 700, 700}, Case{2, 300, 100, 200}, Case{3, 600, 100, 300},
                        Case{7, 1003, 100, 200}, Case{30, 37011, 1012, 1497}}) {
    SCOPED_TRACE(C.N);
    // SpreadTimes makes N times out of a count, a sum, a least and a greatest value. The case of 7
    // needs five middle values summing to 1003 − 100 − 200 = 703, each between 100 and 200.
    const std::vector<uint32_t> Times = SpreadTimes(C.N, C.Sum, C.Min, C.Max);
    ASSERT_EQ(static_cast<int64_t>(Times.size()), C.N);
    int64_t Sum = 0;
    for (uint32_t T : Times)
      Sum += T;
    EXPECT_EQ(Sum, C.Sum);
    EXPECT_EQ(*std::min_element(Times.begin(), Times.end()), C.Min);
    EXPECT_EQ(*std::max_element(Times.begin(), Times.end()), C.Max);
  }
}

}  // namespace
}  // namespace orbitrace
