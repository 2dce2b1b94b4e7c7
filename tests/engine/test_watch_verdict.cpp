// Verdicts over loss patterns: what rate limiting, loss that starts at a hop, loss at the
// destination, a destination that answers at a rate, silence, unreachable reports and
// plain noise look like in the per-TTL counts.

#include "Core.Watch.Verdict.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orbitrace {
namespace {

// A hop's counts: probes sent and lost (a reply time of 1 ms for the others), in rounds
// of Flows probes.
struct TCounts {
  uint64_t Sent;
  uint64_t Lost;
  uint64_t Flows = 1;
  // The losses take whole rounds, as loss on the way does to a destination that answers
  // every probe; else they are spread through the probes, as a rate limit spreads them.
  bool WholeRounds = false;
  TUnreachable Reports = TUnreachable::None;  // what its replies report
  // Lost at random (a fixed seed) at the share Lost / Sent, probes or whole rounds,
  // rather than spread evenly.
  bool Random = false;
};

// True for the probes (or rounds) that are lost when Hits of Of are, spread evenly.
bool Hit(uint64_t Index, uint64_t Hits, uint64_t Of) {
  return Hits > 0 && Index * Hits / Of != (Index + 1) * Hits / Of;
}

std::vector<THopStats> HopsOf(const std::vector<TCounts>& Counts) {
  std::vector<THopStats> Hops(Counts.size());
  for (size_t I = 0; I < Counts.size(); ++I) {
    const TCounts& C = Counts[I];
    const TIPAddr Responder = TIPAddr::Create(static_cast<uint32_t>(HostToNet32(0xC0000201 + I)));
    const uint64_t Rounds = C.Sent / C.Flows;
    std::mt19937 Draw(1);
    for (uint64_t Round = 0; Round < Rounds; ++Round) {
      bool Answered = false;
      const bool RoundLost = Draw() % C.Sent < C.Lost;
      for (uint64_t Flow = 0; Flow < C.Flows; ++Flow) {
        const uint64_t Probe = Round * C.Flows + Flow;
        const bool Lost = C.Random        ? (C.WholeRounds ? RoundLost : Draw() % C.Sent < C.Lost)
                          : C.WholeRounds ? Hit(Round, C.Lost / C.Flows, Rounds)
                                          : Hit(Probe, C.Lost, C.Sent);
        if (Lost) {
          Hops[I].AddLoss();
        } else {
          Hops[I].AddReply(Responder, 1000, Flow == 0, C.Reports);
          Answered = true;
        }
      }
      Hops[I].AddRound(Answered);
    }
  }
  return Hops;
}

// A verdict's name, a piece its reason must hold (empty: anything) and one it must not.
struct TExpected {
  const char* Verdict;
  const char* InReason = "";
  const char* NotInReason = "destination itself";
};

constexpr TRouteEnd kReached{true};
constexpr TRouteEnd kNotReached{};

struct TCase {
  const char* Name;
  TRouteEnd End;
  std::vector<TCounts> Hops;
  std::vector<TExpected> Expected;
};

void ExpectVerdicts(const std::vector<TCase>& Cases) {
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::vector<THopVerdict> Verdicts = JudgeHops(HopsOf(C.Hops), C.End);
    ASSERT_EQ(Verdicts.size(), C.Expected.size());
    for (size_t I = 0; I < Verdicts.size(); ++I) {
      SCOPED_TRACE("hop " + std::to_string(I + 1) + ": " + Verdicts[I].Reason);
      EXPECT_EQ(VerdictName(Verdicts[I].Verdict), C.Expected[I].Verdict);
      EXPECT_NE(Verdicts[I].Reason.find(C.Expected[I].InReason), std::string::npos);
      EXPECT_EQ(Verdicts[I].Reason.find(C.Expected[I].NotInReason), std::string::npos);
    }
  }
}

TEST(JudgeHops, LossPatterns) {
  ExpectVerdicts({
      {"a healthy route",
       kReached,
       {{100, 0}, {100, 0}, {100, 0}},
       {{"ok", "No loss in 100"}, {"ok"}, {"ok", "No loss in 100"}}},
      {"a rate-limited middle hop",
       kReached,
       {{100, 0}, {100, 50}, {100, 0}, {100, 0}},
       {{"ok"}, {"rate-limited", "hop 3 beyond it loses 0.0%"}, {"ok"}, {"ok"}}},
      // Hop 2's one loss in 200 could still hide a rise of more than a point.
      {"loss from hop 3 on, with sampling noise after it",
       kReached,
       {{200, 0}, {200, 1}, {200, 40}, {200, 44}, {200, 38}, {200, 41}},
       {{"ok"},
        {"too-few-probes", "Too few probes yet: 1 of 200 lost (0.5%)"},
        {"forward-loss", "Loss of 19.0% starts here, shared by the hops after it: 38 of 200 lost at hop 5"},
        {"ok", "starts at hop 3, carried on"},
        {"ok", "starts at hop 3"},
        {"forward-loss", "the loss starts at hop 3."}}},
      {"loss only at the destination",
       kReached,
       {{100, 0}, {100, 0}, {100, 0}, {100, 15}},
       {{"ok"},
        {"ok"},
        {"ok"},
        {"forward-loss",
         "the loss starts between hop 3, the last hop that answers well, and the destination, whose own "
         "share "
         "cannot be told apart from the link before it"}}},
      {"the same loss on a route that did not reach the destination",
       kNotReached,
       {{100, 0}, {100, 0}, {100, 0}, {100, 15}},
       {{"ok"}, {"ok"}, {"ok"}, {"forward-loss", "no hop after it answering", "destination"}}},
      {"a rate limit on top of loss carried from earlier",
       kReached,
       {{200, 0}, {200, 40}, {200, 120}, {200, 40}},
       {{"ok"},
        {"forward-loss", "starts here"},
        {"rate-limited", "hop 4 beyond it loses 20.0%"},
        {"forward-loss", "the loss starts at hop 2."}}},
      {"a second start of loss, held against the first one's level",
       kReached,
       {{400, 0}, {400, 40}, {400, 40}, {400, 120}, {400, 120}},
       {{"ok"},
        {"forward-loss", "starts here"},
        {"ok", "the loss that starts at hop 2, carried on"},
        {"forward-loss",
         "Loss of 30.0% starts here, shared by the hops after it: 120 of 400 lost against 40 of 400 (10.0%) "
         "where the loss starts at hop 2"},
        {"forward-loss", "the loss starts at hop 4."}}},
      {"noise at a few rounds",
       kReached,
       {{5, 0}, {5, 1}, {5, 0}, {5, 1}},
       {{"ok"}, {"ok", "within sampling error"}, {"ok"}, {"too-few-probes", "Too few probes yet"}}},
      {"a silent hop before a healthy destination",
       kReached,
       {{100, 0}, {100, 100}, {100, 0}},
       {{"ok"}, {"unresponsive", "forwards"}, {"ok"}}},
      {"a destination that never answers",
       {false, TUnreachable::None, 1},
       {{100, 0}, {100, 100}},
       {{"ok"}, {"unresponsive", "No reply to any of 100 probes."}}},
      {"a fraction of a percent over many rounds",
       kReached,
       {{100000, 0}, {100000, 300}},
       {{"ok"}, {"ok", "too little to matter: at most 0.3 points above 0 of 100000 (0.0%)"}}},
      {"a TTL not probed yet", kNotReached, {{3, 0}, {0, 0}}, {{"ok"}, {"ok", "No probe sent yet"}}},
  });
}

// Loss that a test of its variance from the loss itself, floored, called ok; and loss that
// is only sampling noise, however many probes show it.
TEST(JudgeHops, SmallLossAgainstHopsThatLoseNone) {
  ExpectVerdicts({
      {"10% of 60 at the destination, none before it",
       kReached,
       {{60, 0}, {60, 0}, {60, 6}},
       {{"ok"},
        {"ok"},
        {"forward-loss",
         "10.0% of probes to the destination are lost; the loss starts between hop 2, the last "
         "hop that answers well"}}},
      // Either side of the 1% significance: one-sided Fisher's p of 0.0037 and 0.012.
      {"5 lost of 60 at the destination, none before it",
       kReached,
       {{60, 0}, {60, 0}, {60, 5}},
       {{"ok"}, {"ok"}, {"forward-loss", "8.3% of probes to the destination are lost"}}},
      {"4 lost of 60 at the destination, none before it",
       kReached,
       {{60, 0}, {60, 0}, {60, 4}},
       {{"ok"},
        {"ok"},
        {"too-few-probes", "Too few probes yet: 4 of 60 lost (6.7%) against 0 of 120 (0.0%)"}}},
      {"1% of 1000 at the destination",
       kReached,
       {{1000, 0}, {1000, 0}, {1000, 0}, {1000, 10}},
       {{"ok"}, {"ok"}, {"ok"}, {"forward-loss", "between hop 3"}}},
      {"3% of 600 behind a rate-limited hop",
       kReached,
       {{600, 0}, {600, 300}, {600, 18}, {600, 18}},
       {{"ok"},
        {"rate-limited", "hop 3 beyond it loses 3.0%"},
        {"forward-loss", "Loss of 3.0% starts between hop 1 and here"},
        {"forward-loss", "the loss starts between hop 1 and hop 3."}}},
      {"0.3% of 100,000 at every hop",
       kReached,
       {{100000, 300}, {100000, 300}, {100000, 300}, {100000, 300}},
       {{"ok", "too little to matter"}, {"ok"}, {"ok"}, {"ok"}}},
      {"no loss over many probes",
       kReached,
       {{100000, 0}, {100000, 0}, {100000, 0}},
       {{"ok", "No loss"}, {"ok", "No loss"}, {"ok", "No loss"}}},
      {"1 lost of 10 at the destination",
       kReached,
       {{10, 0}, {10, 0}, {10, 1}},
       {{"ok"},
        {"ok"},
        {"too-few-probes", "Too few probes yet: 1 of 10 lost (10.0%) against 0 of 20 (0.0%)"}}},
      {"loss from the first hop on",
       kReached,
       {{100, 5}, {100, 5}},
       {{"forward-loss", "one-sided binomial test"}, {"forward-loss", "the loss starts at hop 1."}}},
      {"loss at a destination one hop away",
       kReached,
       {{100, 5}},
       {{"forward-loss", "no hop before it answers well"}}},
  });
}

// The last hop is the destination only when the route reached it.
TEST(JudgeHops, HowTheRouteEnds) {
  ExpectVerdicts({
      {"a destination that holds its answers to a rate",
       kReached,
       {{800, 0, 8}, {800, 0, 8}, {800, 640, 8}},
       {{"ok"},
        {"ok"},
        {"rate-limited",
         "80.0% of probes to the destination are lost, yet every round got an answer (about 1.6 a "
         "round), more evenly than loss would leave them: the destination answers at the rate it allows"}}},
      {"a destination that answers one round in five, at a steady pace",
       kReached,
       {{200, 0}, {200, 0}, {200, 160}},
       {{"ok"}, {"ok"}, {"rate-limited", "40 of 200 rounds got an answer"}}},
      {"10% loss on the way over eight flows: every round still gets answers",
       kReached,
       {{800, 0, 8}, {800, 0, 8}, {800, 80, 8}},
       {{"ok"}, {"ok"}, {"forward-loss", "between hop 2"}}},
      {"the same loss on the way, taking whole rounds at random",
       kReached,
       {{800, 0, 8}, {800, 0, 8}, {800, 320, 8, true, TUnreachable::None, true}},
       {{"ok"}, {"ok"}, {"forward-loss", "between hop 2"}}},
      {"80% random loss at one flow: answered rounds at no steady pace",
       kReached,
       {{200, 0}, {200, 0}, {200, 160, 1, false, TUnreachable::None, true}},
       {{"ok"}, {"ok"}, {"forward-loss", "between hop 2"}}},
      {"a router that reports the host unreachable",
       {false, TUnreachable::Host},
       {{100, 0}, {100, 50}, {100, 20, 1, false, TUnreachable::Host}},
       {{"ok"},
        {"rate-limited", "hop 3 beyond it loses 20.0%"},
        {"unreachable", "Host unreachable reported by 192.0.2.3"}}},
      {"a router that reports the network prohibited",
       {false, TUnreachable::Prohibited},
       {{100, 0}, {100, 0, 1, false, TUnreachable::Prohibited}},
       {{"ok"}, {"unreachable", "Administratively prohibited reported by 192.0.2.2"}}},
      {"a silent run at the end",
       {false, TUnreachable::None, 2},
       {{100, 0}, {100, 10}, {100, 100}, {100, 100}},
       {{"ok"},
        {"forward-loss", "no hop after it answering", "destination"},
        {"unresponsive", "No reply to any of 100 probes.", "beyond"},
        {"unresponsive", "No reply to any of 100 probes."}}},
      {"a silent run after a reached destination is no destination",
       {true, TUnreachable::None, 1},
       {{100, 0}, {100, 10}, {100, 100}},
       {{"ok"}, {"forward-loss", "starts here", "destination"}, {"unresponsive"}}},
      {"a route that did not reach the destination",
       kNotReached,
       {{100, 0}, {100, 0}, {100, 15}},
       {{"ok"}, {"ok"}, {"forward-loss", "starts here", "destination"}}},
  });
}

}  // namespace
}  // namespace orbitrace
