#pragma once

// What a hop's loss means. Routers rate-limit the ICMP they send, so a hop can lose
// half its replies while forwarding everything: loss matters only when the hops after
// it, and the target, share it.

#include "Core.Watch.Stats.h"

#include <string>
#include <string_view>
#include <vector>

namespace orbitrace {

enum class TVerdict {
  Ok,            // no loss beyond what sampling explains, or loss that began earlier
                 // (short of the target)
  RateLimited,   // this hop's replies are lost, but probes that go further are not; at
                 // the target, replies held to a rate while every round still gets one
  ForwardLoss,   // loss that starts here and that the later hops and the target share;
                 // at the target, loss that reaches it wherever it starts
  Unresponsive,  // no reply at all
  Undecided,     // more loss than before it, but too few probes yet to tell it from chance
  Unreachable,   // the hop reported the destination unreachable: the route ends there
};

// "ok", "rate-limited", "forward-loss", "unresponsive", "too-few-probes",
// "unreachable": the names of the JSON and CSV.
std::string_view VerdictName(TVerdict Verdict);
// One short word for a table's cell: "ok", "rate-limited", "loss", "silent", "too few",
// "unreachable".
std::string_view VerdictWord(TVerdict Verdict);

// How the route ended in the rounds judged: the last hop is the target's reply, a
// router's unreachable report, or a run of silent TTLs after which the watch stopped.
struct TRouteEnd {
  bool Reached = false;
  TUnreachable Unreachable = TUnreachable::None;  // and its sender is the last hop's
  int32_t SilentRun = 0;                          // silent TTLs at the end
};

struct THopVerdict {
  TVerdict Verdict = TVerdict::Ok;
  // For a person, one sentence: why (the losses compared, and from which hop a shared
  // loss starts).
  std::string Reason;
};

// One verdict per hop (index TTL - 1); the last hop is the destination only when End
// says the route reached it. Differences of loss are judged by one-sided exact tests on
// the counts, so a few rounds do not make a verdict out of noise, and a few rounds more
// than that are "too few probes" rather than "ok".
std::vector<THopVerdict> JudgeHops(const std::vector<THopStats>& Hops, const TRouteEnd& End = {});

}  // namespace orbitrace
