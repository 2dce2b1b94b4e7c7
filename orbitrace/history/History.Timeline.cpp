/*
 * Builds a per-minute timeline of rounds, reached rounds and mean time for a target. One query
 * unions figures made from raw rounds with those of thinned minute rows. ReadTimeline adds up the
 * rows of each minute in a map, caps reached at rounds and divides the time sum by its count.
 */
#include "History.Timeline.h"

#include "History.Store.h"

#include <algorithm>
#include <map>

namespace orbitrace {

namespace {

// A probe's answer kind is its result modulo 4 (the unreachable code is the rest).
constexpr const char* kMinutesSql = R"(
  WITH t AS (SELECT id FROM targets WHERE address = ?1 OR name = ?1)
  SELECT r.at_ms / 60000 * 60000 AS minute, count(DISTINCT r.id),
         count(DISTINCT CASE WHEN p.result % 4 = 1 THEN r.id END),
         sum(CASE WHEN p.result % 4 = 1 AND p.flow = 0 THEN p.rtt_us END),
         count(CASE WHEN p.result % 4 = 1 AND p.flow = 0 THEN p.rtt_us END)
  FROM rounds r LEFT JOIN probes p ON p.round = r.id
  WHERE r.target IN t AND r.at_ms >= ?2 AND r.at_ms < ?3
  GROUP BY minute
  UNION ALL
  SELECT m.minute_ms, max(m.rounds), min(max(m.rounds), sum(CASE WHEN m.result % 4 = 1 THEN m.received END)),
         sum(CASE WHEN m.result % 4 = 1 THEN m.rtt_sum END),
         sum(CASE WHEN m.result % 4 = 1 THEN m.received END)
  FROM minutes m
  WHERE m.target IN t AND m.minute_ms >= ?2 AND m.minute_ms < ?3
  GROUP BY m.minute_ms)";

}  // namespace

std::vector<TTimelineMinute> ReadTimeline(THistoryDb& Db, const std::string& Target,
                                          TWallClock::time_point From, TWallClock::time_point To) {
  // A minute may be half thinned: its whole rounds and its figures add up.
  std::map<int64_t, std::pair<TTimelineMinute, std::pair<int64_t, int64_t>>> Minutes;
  TStatement Read(Db, kMinutesSql);
  Read.Bind(1, Target).Bind(2, HistoryMs(From)).Bind(3, HistoryMs(To));
  // Raw rows count only flow 0 times, while minute rows count all their received times. A minute
  // present in both adds up: for example, 30 raw rounds and 30 thinned ones give 60.
  while (Read.Step()) {
    auto& [Minute, Rtt] = Minutes[Read.Int(0)];
    Minute.MinuteMs = Read.Int(0);
    Minute.Rounds += Read.Int(1);
    // MaybeInt is used because a sum over no matching rows is NULL.
    Minute.Reached += Read.MaybeInt(2).value_or(0);
    Rtt.first += Read.MaybeInt(3).value_or(0);
    Rtt.second += Read.MaybeInt(4).value_or(0);
  }
  std::vector<TTimelineMinute> Result;
  Result.reserve(Minutes.size());
  for (auto& [Start, Entry] : Minutes) {
    auto& [Minute, Rtt] = Entry;
    Minute.Reached = std::min(Minute.Reached, Minute.Rounds);
    if (Rtt.second > 0)
      Minute.RttUs = Rtt.first / Rtt.second;
    Result.push_back(Minute);
  }
  return Result;
}

}  // namespace orbitrace
