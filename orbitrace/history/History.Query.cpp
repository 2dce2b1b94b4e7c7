/*
 * Rebuilds a target's rounds in a time span from the history file as a TRouteState. FindTarget
 * resolves the address or name to an id and an interval. MinuteRounds makes rounds up from thinned
 * minute rows, and RawRounds reads the stored rounds; both build probes through Sample and Place.
 * ReadHistory merges both lists, sorts them by start, numbers them and adds them in that order.
 */
#include "History.Query.h"

#include "History.Store.h"

#include <algorithm>
#include <map>

namespace orbitrace {

namespace {

struct TSample {
  TPingResult Result = prNone;
  TUnreachable Unreachable = TUnreachable::None;
  TIPAddr Source;
  uint32_t RttUs = 0;
};

// Splits the stored code, which is kind plus 4 times the unreachable code: code 9 gives kind 1 and
// unreachable 2. A prNone sample keeps the default source and a zero time.
TSample Sample(int64_t Code, const std::string& Responder, std::optional<int64_t> RttUs) {
  TSample S;
  S.Result = static_cast<TPingResult>(Code % 4);
  S.Unreachable = static_cast<TUnreachable>(Code / 4);
  if (S.Result != prNone) {
    S.Source = TIPAddr::Create(Responder);
    S.RttUs = static_cast<uint32_t>(RttUs.value_or(0));
  }
  return S;
}

// Adds a sample at Ttl to Round: the first is the probe's, later ones its other flows.
void Place(TRound& Round, int32_t Ttl, const TSample& S) {
  auto It = std::find_if(Round.Probes.begin(), Round.Probes.end(),
                         [Ttl](const TRoundProbe& P) { return P.Ttl == Ttl; });
  if (It == Round.Probes.end()) {
    TRoundProbe Probe;
    Probe.Ttl = Ttl;
    Probe.Result = S.Result;
    Probe.RttUs = S.RttUs;
    Probe.Source = S.Source;
    Probe.Unreachable = S.Unreachable;
    // Inserting at the upper bound keeps Probes sorted by TTL, whatever order samples arrive in.
    It = Round.Probes.insert(std::upper_bound(Round.Probes.begin(), Round.Probes.end(), Ttl,
                                              [](int32_t T, const TRoundProbe& P) { return T < P.Ttl; }),
                             std::move(Probe));
    return;
  }
  It->OtherFlows.push_back({S.Result, S.RttUs, S.Source, S.Unreachable});
}

std::optional<std::pair<int64_t, int64_t>> FindTarget(THistoryDb& Db, const std::string& Target) {
  // Both columns are matched, and the ORDER BY puts an exact address match ahead of a name match.
  TStatement Find(
      Db, "SELECT id, interval_ms FROM targets WHERE address = ?1 OR name = ?1 ORDER BY address = ?1 DESC");
  Find.Bind(1, Target);
  if (!Find.Step())
    return std::nullopt;
  return std::make_pair(Find.Int(0), Find.Int(1));
}

// Rounds kept whole, as they were.
std::vector<TRound> RawRounds(THistoryDb& Db, int64_t Target, int64_t From, int64_t To) {
  std::vector<TRound> Rounds;
  TStatement Read(Db, R"(
    SELECT r.id, r.at_ms, r.silent_run, p.ttl, p.result, coalesce(s.address, ''), p.rtt_us
    FROM rounds r JOIN probes p ON p.round = r.id LEFT JOIN responders s ON s.id = p.responder
    WHERE r.target = ?1 AND r.at_ms >= ?2 AND r.at_ms < ?3
    ORDER BY r.at_ms, r.id, p.ttl, p.flow)");
  Read.Bind(1, Target).Bind(2, From).Bind(3, To);
  int64_t Current = -1;
  // Rows arrive grouped by round id, and each change of id opens a new round. Rows are ordered by
  // flow, so flow 0 is the first sample Place sees at a TTL: it becomes the probe, and later flows
  // become its OtherFlows.
  while (Read.Step()) {
    if (Read.Int(0) != Current) {
      Current = Read.Int(0);
      Rounds.emplace_back();
      Rounds.back().Started = HistoryTime(Read.Int(1));
      Rounds.back().SilentRun = static_cast<int32_t>(Read.Int(2));
    }
    Place(Rounds.back(), static_cast<int32_t>(Read.Int(3)),
          Sample(Read.Int(4), Read.Text(5), Read.MaybeInt(6)));
  }
  return Rounds;
}

// Older minutes, replayed from their figures: a minute's samples of a TTL go to its
// rounds in turn, replies first.
std::vector<TRound> MinuteRounds(THistoryDb& Db, int64_t Target, int64_t IntervalMs, int64_t From,
                                 int64_t To) {
  std::vector<TRound> Rounds;
  TStatement Read(Db, R"(
    SELECT m.minute_ms, m.rounds, m.ttl, m.result, coalesce(s.address, ''), m.sent, m.received,
           m.rtt_sum, m.rtt_min, m.rtt_max
    FROM minutes m LEFT JOIN responders s ON s.id = m.responder
    WHERE m.target = ?1 AND m.minute_ms >= ?2 AND m.minute_ms < ?3
    ORDER BY m.minute_ms, m.ttl, m.received DESC, m.responder, m.result)");
  Read.Bind(1, Target).Bind(2, From).Bind(3, To);
  int64_t Minute = -1;
  size_t First = 0;                // the minute's first round in Rounds
  std::map<int32_t, size_t> Next;  // per TTL, the minute's round its next sample goes to
  while (Read.Step()) {
    if (Read.Int(0) != Minute) {
      Minute = Read.Int(0);
      First = Rounds.size();
      Next.clear();
      // A minute whose round count is zero still gets one round, so the modulo below never divides
      // by zero.
      const int64_t Count = std::max<int64_t>(Read.Int(1), 1);
      for (int64_t I = 0; I < Count; ++I) {
        Rounds.emplace_back();
        // Rounds are spaced by the interval, taken modulo 60000 so they stay inside the minute.
        // With a 20000 ms interval, round 2 starts 40000 ms after the minute.
        Rounds.back().Started = HistoryTime(Minute + I * std::max<int64_t>(IntervalMs, 1) % 60000);
      }
    }
    const int32_t Ttl = static_cast<int32_t>(Read.Int(2));
    const int64_t Sent = Read.Int(5), Received = Read.Int(6);
    std::vector<TSample> Samples;
    // Received replies get times from SpreadTimes. The lost remainder, sent minus received,
    // becomes code-0 samples with no responder and no time.
    if (Received > 0)
      for (uint32_t Rtt : SpreadTimes(Received, Read.Int(7), Read.Int(8), Read.Int(9)))
        Samples.push_back(Sample(Read.Int(3), Read.Text(4), Rtt));
    for (int64_t I = Received; I < Sent; ++I)
      Samples.push_back(Sample(0, "", std::nullopt));
    const size_t Count = Rounds.size() - First;
    for (const TSample& S : Samples) {
      // Next persists across all of a minute's rows for one TTL, so samples are dealt round-robin.
      // With 3 rounds and 4 samples they go to rounds 0, 1, 2, 0, and the fourth becomes an other
      // flow of round 0.
      size_t& At = Next[Ttl];
      Place(Rounds[First + At % Count], Ttl, S);
      ++At;
    }
  }
  return Rounds;
}

}  // namespace

// The first two times are Min and Max. The other N - 2 share Sum - Min - Max evenly, and the first
// Rest % Others of them get one more. For example, N 5, Sum 100, Min 10, Max 40 gives 10, 40, 17,
// 17, 16.
std::vector<uint32_t> SpreadTimes(int64_t N, int64_t Sum, int64_t Min, int64_t Max) {
  if (N == 1)
    return {static_cast<uint32_t>(Sum)};
  std::vector<uint32_t> Times{static_cast<uint32_t>(Min), static_cast<uint32_t>(Max)};
  const int64_t Rest = Sum - Min - Max, Others = N - 2;
  for (int64_t I = 0; I < Others; ++I)
    Times.push_back(static_cast<uint32_t>(Rest / Others + (I < Rest % Others ? 1 : 0)));
  return Times;
}

std::optional<TRouteState> ReadHistory(THistoryDb& Db, const std::string& Target, TWallClock::time_point From,
                                       TWallClock::time_point To) {
  const auto Found = FindTarget(Db, Target);
  if (!Found)
    return std::nullopt;
  // The address is read back by id because Target may have been the watched name.
  TStatement Address(Db, "SELECT address FROM targets WHERE id = ?");
  Address.Bind(1, Found->first).Step();
  const int64_t FromMs = HistoryMs(From), ToMs = HistoryMs(To);
  std::vector<TRound> Rounds = MinuteRounds(Db, Found->first, Found->second, FromMs, ToMs);
  std::vector<TRound> Raw = RawRounds(Db, Found->first, FromMs, ToMs);
  // Minute rounds are placed first, and the stable sort keeps them ahead of raw rounds with the
  // same start.
  Rounds.insert(Rounds.end(), std::make_move_iterator(Raw.begin()), std::make_move_iterator(Raw.end()));
  std::stable_sort(Rounds.begin(), Rounds.end(),
                   [](const TRound& A, const TRound& B) { return A.Started < B.Started; });
  TRouteState State(TIPAddr::Create(Address.Text(0)), std::chrono::milliseconds(Found->second));
  uint64_t Number = 0;
  for (TRound& Round : Rounds) {
    Round.Number = ++Number;
    State.AddRound(Round);
  }
  return State;
}

}  // namespace orbitrace
