#pragma once

// Alerts over a watched target's figures in a window of time: the rules a user writes
// (loss>5%/5m, p95>150ms/5m, forward-loss, route-change, unreachable), the figures a
// round gives them, and when each rule fires and resolves. Time comes with the rounds,
// so a test drives the clock.

#include "Core.Watch.State.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace orbitrace {

// The series a target keeps is as long as its longest rule's window, so the window is
// bounded.
inline constexpr std::chrono::seconds kMaxAlertWindow{24 * 3600};
// The window of forward-loss, route-change and unreachable when the rule names none.
inline constexpr std::chrono::seconds kDefaultAlertWindow{60};
// A percentile rule's p from 1 to 99; a threshold of loss below 100 %, of time above 0
// and at most an hour.
inline constexpr double kMaxAlertMs = 3600 * 1000;

enum class TAlertKind {
  Loss,         // the target's loss over the window above a percentage
  Percentile,   // the target's round-trip time at a percentile over the window above a time
  ForwardLoss,  // a hop judged forward-loss at every round for the window
  RouteChange,  // the route changed; ends when it has held for the window
  Unreachable,  // no answer from the target at every round for the window
};

struct TAlertRule {
  TAlertKind Kind = TAlertKind::Loss;
  double Threshold = 0;    // Loss: percent; Percentile: milliseconds
  int32_t Percentile = 0;  // Percentile: 1 to 99
  std::chrono::seconds Window = kDefaultAlertWindow;
  std::string Text;  // as written
};

// The rule, or why Text is none (for a person: what is wrong and an example).
struct TAlertRuleParse {
  std::optional<TAlertRule> Rule;
  std::string Error;
};
TAlertRuleParse ParseAlertRule(const std::string& Text);

// The rules of --alert-default: loss that a user feels, and a target that went away.
const std::vector<std::string>& DefaultAlertRules();

// "30s", "5m", "2h": a window as a rule writes it.
std::string WindowText(std::chrono::seconds Window);

// What one round of a target gives the rules.
struct TAlertSample {
  TWallClock::time_point At;
  uint32_t Sent = 0;      // probes (one per flow) at the target's TTL
  uint32_t Received = 0;  // of them, answered by the target
  std::vector<uint32_t> RttUs;
  bool RouteChanged = false;
  int32_t ForwardLossTtl = 0;  // the first hop judged forward-loss; 0 for none
};

// The sample of Round, just added to State; RouteChangesBefore: State's count of route
// changes before it.
TAlertSample AlertSampleOf(const TRouteState& State, const TRound& Round, uint64_t RouteChangesBefore,
                           TWallClock::time_point At);

enum class TAlertState { Firing, Resolved };

struct TAlertEvent {
  std::string Target;
  std::string Rule;
  TAlertState State = TAlertState::Firing;
  TWallClock::time_point At;
  double Value = 0;    // the figure that crossed: percent, milliseconds, a TTL, a count, seconds
  std::string Figure;  // that figure for a person: "loss 12.0% over 5m"
};

// "alert: firing 203.0.113.10 loss>5%/5m: loss 12.0% over 5m", text made printable.
std::string AlertLine(const TAlertEvent& Event);
// One line of JSON: target, rule, state, time (ISO 8601 UTC), value, figure.
std::string AlertJson(const TAlertEvent& Event);

// One target's rules and the series they read. Each rule is told once when it fires and
// once when it resolves, never flapping:
// 1. loss and percentile rules read the figure over the last window, once the series
//    spans a whole window; they fire when it is above the threshold, and resolve when it
//    has stayed at or below at every round for a whole window;
// 2. forward-loss and unreachable fire when every round for a whole window was bad, and
//    resolve when every round for a whole window was clear;
// 3. route-change fires at a change and resolves when the route has held for a window.
class TTargetAlerts {
public:
  TTargetAlerts(std::string Target, std::vector<TAlertRule> Rules);

  // A round's figures, in time order: the events it brings.
  std::vector<TAlertEvent> AddRound(const TAlertSample& Sample);
  // True once any rule has fired.
  bool Fired() const noexcept { return FFired; }
  // The rules firing now, as written.
  std::vector<std::string> Firing() const;
  // The samples kept: those within the longest window, and the one just before it.
  size_t Kept() const noexcept { return FSeries.size(); }

private:
  struct TRuleState {
    TAlertRule Rule;
    bool Firing = false;
    // Since when the rule has been bad (while clear) or clear (while firing), at every
    // round in a row.
    std::optional<TWallClock::time_point> Since;
  };
  // The rule's figure at the newest sample; empty while the series is shorter than the
  // rule's window (loss, percentile).
  std::optional<double> WindowFigure(const TAlertRule& Rule) const;
  bool Bad(const TAlertRule& Rule, const TAlertSample& Sample, const std::optional<double>& Figure) const;
  TAlertEvent Event(const TRuleState& Rule, TAlertState State, const TAlertSample& Sample,
                    const std::optional<double>& Figure) const;

  std::string FTarget;
  std::vector<TRuleState> FRules;
  std::chrono::seconds FLongest{0};
  std::deque<TAlertSample> FSeries;
  bool FFired = false;
};

}  // namespace orbitrace
