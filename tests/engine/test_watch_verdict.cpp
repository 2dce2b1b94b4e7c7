// Verdicts over loss patterns: what rate limiting, loss that starts at a hop, loss at the
// destination, silence and plain noise look like in the per-TTL counts.

#include "Core.Watch.Verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbitrace {
namespace {

// A hop's counts: probes sent and replies lost (a reply time of 1 ms for the others).
struct TCounts {
  uint64_t Sent;
  uint64_t Lost;
};

std::vector<THopStats> HopsOf(const std::vector<TCounts>& Counts) {
  std::vector<THopStats> Hops(Counts.size());
  for (size_t I = 0; I < Counts.size(); ++I) {
    const TIPAddr Responder = TIPAddr::Create(static_cast<uint32_t>(HostToNet32(0xC0000201 + I)));
    // Losses spread through the rounds, as they come.
    for (uint64_t Probe = 0; Probe < Counts[I].Sent; ++Probe) {
      if (Counts[I].Lost > 0 &&
          Probe * Counts[I].Lost / Counts[I].Sent != (Probe + 1) * Counts[I].Lost / Counts[I].Sent)
        Hops[I].AddLoss();
      else
        Hops[I].AddReply(Responder, 1000);
    }
  }
  return Hops;
}

// A verdict's name and a piece its reason must hold (empty: anything).
struct TExpected {
  const char* Verdict;
  const char* InReason = "";
};

TEST(JudgeHops, LossPatterns) {
  struct Case {
    const char* Name;
    std::vector<TCounts> Hops;
    std::vector<TExpected> Expected;
  };
  const Case Cases[] = {
      {"a healthy route", {{100, 0}, {100, 0}, {100, 0}}, {{"ok", "No loss in 100"}, {"ok"}, {"ok"}}},
      {"a rate-limited middle hop",
       {{100, 0}, {100, 50}, {100, 0}, {100, 0}},
       {{"ok"}, {"rate-limited", "hop 3 beyond it loses 0.0%"}, {"ok"}, {"ok"}}},
      {"loss from hop 3 on, with sampling noise after it",
       {{200, 0}, {200, 1}, {200, 40}, {200, 44}, {200, 38}, {200, 41}},
       {{"ok"},
        {"ok", "within sampling error"},
        {"forward-loss", "starts here"},
        {"ok", "starts at hop 3, carried on"},
        {"ok", "starts at hop 3"},
        {"forward-loss", "the loss starts at hop 3"}}},
      {"loss only at the destination",
       {{100, 0}, {100, 0}, {100, 0}, {100, 15}},
       {{"ok"}, {"ok"}, {"ok"}, {"forward-loss", "starts at the destination itself"}}},
      {"a rate limit on top of loss carried from earlier",
       {{200, 0}, {200, 40}, {200, 120}, {200, 40}},
       {{"ok"}, {"forward-loss"}, {"rate-limited"}, {"forward-loss", "starts at hop 2"}}},
      {"noise at a few rounds", {{5, 0}, {5, 1}, {5, 0}, {5, 1}}, {{"ok"}, {"ok"}, {"ok"}, {"ok"}}},
      {"a silent hop before a healthy destination",
       {{100, 0}, {100, 100}, {100, 0}},
       {{"ok"}, {"unresponsive", "forwards"}, {"ok"}}},
      {"a destination that never answers",
       {{100, 0}, {100, 100}},
       {{"ok"}, {"unresponsive", "No reply to any of 100 probes."}}},
      {"a fraction of a percent over many rounds",
       {{100000, 0}, {100000, 300}},
       {{"ok"}, {"ok", "within sampling error"}}},
      {"a TTL not probed yet", {{3, 0}, {0, 0}}, {{"ok"}, {"ok", "No probe sent yet"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::vector<THopVerdict> Verdicts = JudgeHops(HopsOf(C.Hops));
    ASSERT_EQ(Verdicts.size(), C.Expected.size());
    for (size_t I = 0; I < Verdicts.size(); ++I) {
      SCOPED_TRACE("hop " + std::to_string(I + 1) + ": " + Verdicts[I].Reason);
      EXPECT_EQ(VerdictName(Verdicts[I].Verdict), C.Expected[I].Verdict);
      EXPECT_NE(Verdicts[I].Reason.find(C.Expected[I].InReason), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orbitrace
