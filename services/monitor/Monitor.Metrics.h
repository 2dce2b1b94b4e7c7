#pragma once

// The watched targets' figures in the Prometheus text format, appended to the server's
// own on GET /metrics. Series per target: at most kMaxTtl hops, each with its figures,
// one verdict series per verdict, and one received counter per responder (at most
// kMaxResponders, the engine's cap); a hop that left the route is dropped after
// kStaleHop.

#include "Core.Watch.State.h"

#include <chrono>
#include <string>
#include <vector>

namespace orbitrace {

inline constexpr std::chrono::hours kStaleHop{1};

struct TAlertFigure {
  std::string Rule;  // as written
  bool Firing = false;
};

// What one target gives the metrics; State stays the caller's.
struct TTargetFigures {
  std::string Target;  // the label: as the file wrote it
  const TRouteState* State = nullptr;
  std::vector<TAlertFigure> Alerts;
  // Probes that reached the target's TTL (one per flow a round) and the target's
  // answers, over the watch: the loss at the target however the route's length moves.
  uint64_t TargetSent = 0;
  uint64_t TargetReceived = 0;
  // Per TTL (index TTL - 1): when a round last found the TTL within the route. A TTL
  // beyond Length() is kept until kStaleHop has passed since.
  std::vector<TWallClock::time_point> InRouteAt;
};

// Every family's HELP and TYPE once, then its samples target by target, TTL by TTL.
std::string RenderWatchMetrics(const std::vector<TTargetFigures>& Targets, TWallClock::time_point Now);

// A label's value as the text format wants it: \ " and line feeds escaped.
std::string EscapeLabelValue(const std::string& Value);

}  // namespace orbitrace
