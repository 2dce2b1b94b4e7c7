/*
 * Parses the two-span retention setting and thins the history. Raw rounds older than the raw span
 * are folded into per-minute rows and then deleted. Minute rows and route changes older than the
 * minutes span are deleted. All of this runs in one transaction that commits only after the last
 * delete.
 */
#include "History.Retention.h"

#include "History.Duration.h"
#include "History.Store.h"

namespace orbitrace {

namespace {

constexpr int64_t kMinuteMs = 60000;

}  // namespace

std::optional<THistoryRetention> ParseHistoryRetention(const std::string& Text) {
  // The text is split at the first comma; a second comma leaves a non-digit in the minutes part,
  // which is rejected.
  const size_t Comma = Text.find(',');
  if (Comma == std::string::npos)
    return std::nullopt;
  const auto Raw = ParseHistoryDuration(Text.substr(0, Comma));
  const auto Minutes = ParseHistoryDuration(Text.substr(Comma + 1));
  if (!Raw || !Minutes || *Minutes < *Raw)
    return std::nullopt;
  return THistoryRetention{*Raw, *Minutes};
}

void ThinHistory(THistoryDb& Db, TWallClock::time_point Now, const THistoryRetention& Retention) {
  // On a minute's edge, so that a minute is summed whole, once.
  int64_t RawCut = HistoryMs(Now - Retention.Raw);
  // For example, a cut at 125000 ms becomes 120000, so minute 120000 stays raw until a later pass
  // takes it whole.
  RawCut -= RawCut % kMinuteMs;
  const int64_t MinutesCut = HistoryMs(Now - Retention.Minutes);
  TTransaction Thin(Db);
  // Received counts only probes with an rtt_us, because lost probes store NULL. A minute row left
  // by an earlier pass is merged: counts and sums add, coalesce lets a NULL least or most take the
  // other value, and rounds keeps the larger count.
  TStatement Sum(Db, R"(
    INSERT INTO minutes(target, minute_ms, ttl, result, responder, rounds, sent, received,
                        rtt_sum, rtt_min, rtt_max, rtt_sumsq)
    SELECT r.target, r.at_ms - r.at_ms % 60000 AS minute, p.ttl, p.result, p.responder,
           (SELECT count(*) FROM rounds o WHERE o.target = r.target
              AND o.at_ms >= r.at_ms - r.at_ms % 60000 AND o.at_ms < r.at_ms - r.at_ms % 60000 + 60000),
           count(*), count(p.rtt_us), coalesce(sum(p.rtt_us), 0), min(p.rtt_us), max(p.rtt_us),
           coalesce(sum(p.rtt_us * p.rtt_us), 0)
    FROM rounds r JOIN probes p ON p.round = r.id
    WHERE r.at_ms < ?1
    GROUP BY r.target, minute, p.ttl, p.result, p.responder
    ON CONFLICT(target, minute_ms, ttl, result, responder) DO UPDATE SET
      rounds = max(rounds, excluded.rounds), sent = sent + excluded.sent,
      received = received + excluded.received, rtt_sum = rtt_sum + excluded.rtt_sum,
      rtt_min = min(coalesce(rtt_min, excluded.rtt_min), coalesce(excluded.rtt_min, rtt_min)),
      rtt_max = max(coalesce(rtt_max, excluded.rtt_max), coalesce(excluded.rtt_max, rtt_max)),
      rtt_sumsq = rtt_sumsq + excluded.rtt_sumsq)");
  Sum.Bind(1, RawCut).Run();
  // Probes are deleted before rounds because this delete finds the rounds by at_ms.
  TStatement DropProbes(Db, "DELETE FROM probes WHERE round IN (SELECT id FROM rounds WHERE at_ms < ?1)");
  DropProbes.Bind(1, RawCut).Run();
  TStatement DropRounds(Db, "DELETE FROM rounds WHERE at_ms < ?1");
  DropRounds.Bind(1, RawCut).Run();
  TStatement DropMinutes(Db, "DELETE FROM minutes WHERE minute_ms < ?1");
  DropMinutes.Bind(1, MinutesCut).Run();
  TStatement DropChanges(Db, "DELETE FROM route_changes WHERE at_ms < ?1");
  DropChanges.Bind(1, MinutesCut).Run();
  Thin.Commit();
}

}  // namespace orbitrace
