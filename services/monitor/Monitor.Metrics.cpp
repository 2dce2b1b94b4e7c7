/*
 * Renders the watched targets' figures as Prometheus text in two passes. First come the per-target
 * families: rounds, route length, route changes, target sent and received, and alerts, each a
 * header followed by one sample per target. Then come the per-hop families. Every target's hops
 * are gathered once into views that point at the caller's TTargetFigures, its route state and a
 * local copy of its verdicts, and each family of the static table writes its samples over all of
 * them. The views only borrow, so Targets and the states they point at must outlive the call.
 */
#include "Monitor.Metrics.h"

#include <array>
#include <charconv>
#include <functional>

namespace orbitrace {

namespace {

// Round-trip figures come in microseconds; dividing by this gives the seconds that the family
// names promise.
constexpr double kUsPerSecond = 1e6;

// The verdicts that the verdict family writes one series each for, in this order; a verdict
// outside this list gets no series.
constexpr std::array<TVerdict, 6> kVerdicts = {TVerdict::Ok,          TVerdict::RateLimited,
                                               TVerdict::ForwardLoss, TVerdict::Unresponsive,
                                               TVerdict::Undecided,   TVerdict::Unreachable};

// The shortest text that reads back as the same double, as the format allows.
std::string Number(double Value) {
  // to_chars without a format writes the shortest round-trip form and no terminating null, so the
  // string is built from the range up to Result.ptr.
  std::array<char, 32> Buffer{};
  const auto Result = std::to_chars(Buffer.data(), Buffer.data() + Buffer.size(), Value);
  return std::string(Buffer.data(), Result.ptr);
}

// One hop as the families read it.
struct THopView {
  // The target whose label the hop's samples carry.
  const TTargetFigures* Target = nullptr;
  int32_t Ttl = 0;
  // The statistics of TTL Ttl in the target's route state.
  const THopStats* Stats = nullptr;
  const THopVerdict* Verdict = nullptr;  // null beyond the route's length
};

// Every hop sample carries the same three labels; responder is empty when MainResponder() gives
// null, so the label set never changes shape.
std::string HopLabels(const THopView& Hop) {
  const TIPAddr* Main = Hop.Stats->MainResponder();
  return "target=\"" + EscapeLabelValue(Hop.Target->Target) + "\",ttl=\"" + std::to_string(Hop.Ttl) +
         "\",responder=\"" + (Main ? Main->ToString() : std::string()) + "\"";
}

// One metric family: its name, its Prometheus type, its help text, and the writer that each hop is
// handed to.
struct TFamily {
  const char* Name;
  const char* Type;
  const char* Help;
  // Appends the hop's samples of this family.
  std::function<void(std::string& Out, const THopView& Hop)> Write;
};

void Sample(std::string& Out, const char* Name, const std::string& Labels, const std::string& Value) {
  Out += Name;
  Out += "{" + Labels + "} " + Value + "\n";
}

// A round-trip family, written only for a hop that has replied.
TFamily RttFamily(const char* Name, const char* Help, uint32_t (THopStats::*Figure)() const noexcept) {
  // Name and the member pointer are captured by value; Name comes from a literal in the table, so
  // it lives as long as the writer. Before any reply there is no round-trip figure, so the series
  // is left out rather than written as 0.
  return {Name, "gauge", Help, [Name, Figure](std::string& Out, const THopView& Hop) {
            if (Hop.Stats->Received() > 0)
              Sample(Out, Name, HopLabels(Hop), Number((Hop.Stats->*Figure)() / kUsPerSecond));
          }};
}

// Built on first use and then shared; the table's order is the order in which the families appear
// in the output.
const std::vector<TFamily>& HopFamilies() {
  static const std::vector<TFamily> Families = {
      {"orbitrace_hop_sent_total", "counter", "Probes sent at this TTL (one per flow a round).",
       [](std::string& Out, const THopView& Hop) {
         Sample(Out, "orbitrace_hop_sent_total", HopLabels(Hop), std::to_string(Hop.Stats->Sent()));
       }},
      {"orbitrace_hop_received_total", "counter", "Replies received at this TTL, from any responder.",
       [](std::string& Out, const THopView& Hop) {
         Sample(Out, "orbitrace_hop_received_total", HopLabels(Hop), std::to_string(Hop.Stats->Received()));
       }},
      {"orbitrace_hop_loss_ratio", "gauge", "Probes without a reply at this TTL over probes sent, 0 to 1.",
       [](std::string& Out, const THopView& Hop) {
         // LossPercent runs 0 to 100, so 25 becomes the ratio 0.25.
         Sample(Out, "orbitrace_hop_loss_ratio", HopLabels(Hop), Number(Hop.Stats->LossPercent() / 100));
       }},
      RttFamily("orbitrace_hop_rtt_last_seconds", "Round-trip time of the latest reply.", &THopStats::LastUs),
      {"orbitrace_hop_rtt_avg_seconds", "gauge", "Mean round-trip time of every reply.",
       [](std::string& Out, const THopView& Hop) {
         // Like the other round-trip families, the mean is written only once a reply has come.
         if (Hop.Stats->Received() > 0)
           Sample(Out, "orbitrace_hop_rtt_avg_seconds", HopLabels(Hop),
                  Number(Hop.Stats->AverageUs() / kUsPerSecond));
       }},
      RttFamily("orbitrace_hop_rtt_best_seconds", "Shortest round-trip time.", &THopStats::BestUs),
      RttFamily("orbitrace_hop_rtt_worst_seconds", "Longest round-trip time.", &THopStats::WorstUs),
      {"orbitrace_hop_jitter_seconds", "gauge", "Smoothed jitter of successive replies (RFC 3550).",
       [](std::string& Out, const THopView& Hop) {
         // Jitter stays unwritten until the hop has at least one reply, like the round-trip
         // figures.
         if (Hop.Stats->Received() > 0)
           Sample(Out, "orbitrace_hop_jitter_seconds", HopLabels(Hop),
                  Number(Hop.Stats->JitterUs() / kUsPerSecond));
       }},
      {"orbitrace_hop_verdict", "gauge",
       "What the hop's loss means: 1 for the hop's verdict, 0 for the others.",
       [](std::string& Out, const THopView& Hop) {
         // Hops beyond the route's length, and all hops of a target without rounds, have no
         // verdict and so write no verdict series.
         if (!Hop.Verdict)
           return;
         // Six lines per hop: 1 on the line of the hop's own verdict and 0 on the five others.
         for (TVerdict Verdict : kVerdicts)
           Sample(Out, "orbitrace_hop_verdict",
                  HopLabels(Hop) + ",verdict=\"" + std::string(VerdictName(Verdict)) + "\"",
                  Hop.Verdict->Verdict == Verdict ? "1" : "0");
       }},
      {"orbitrace_hop_responder_received_total", "counter",
       "Replies received at this TTL from each responder (at most 64 responders a hop).",
       [](std::string& Out, const THopView& Hop) {
         // The labels are built here with each responder's own address instead of HopLabels' main
         // responder, so every responder gets a series of its own.
         for (const TResponderCount& Responder : Hop.Stats->Responders())
           Sample(Out, "orbitrace_hop_responder_received_total",
                  "target=\"" + EscapeLabelValue(Hop.Target->Target) + "\",ttl=\"" + std::to_string(Hop.Ttl) +
                      "\",responder=\"" + Responder.Address.ToString() + "\"",
                  std::to_string(Responder.Received));
       }},
  };
  return Families;
}

// The HELP and TYPE lines that open a family; each must come once, before the family's first
// sample.
void Header(std::string& Out, const char* Name, const char* Type, const char* Help) {
  Out += std::string("# HELP ") + Name + " " + Help + "\n# TYPE " + Name + " " + Type + "\n";
}

// The hops a target shows: those of the route as it stands, and those that left it
// less than kStaleHop ago.
// Verdicts: the target's, kept by the caller for as long as the views.
std::vector<THopView> HopsOf(const TTargetFigures& Target, const std::vector<THopVerdict>& Verdicts,
                             TWallClock::time_point Now) {
  std::vector<THopView> Hops;
  // A target with no route state shows no hops.
  if (!Target.State)
    return Hops;
  const TRouteState& State = *Target.State;
  for (size_t I = 0; I < State.Hops().size(); ++I) {
    const int32_t Ttl = static_cast<int32_t>(I) + 1;
    const bool InRoute = Ttl <= State.Length();
    // A TTL beyond Length() stays only while InRouteAt has a time for it and less than kStaleHop
    // has passed since; one with no recorded time is dropped at once.
    if (!InRoute && (I >= Target.InRouteAt.size() || Now - Target.InRouteAt[I] >= kStaleHop))
      continue;
    // Only hops within the route get a verdict, and only when Verdicts reaches that far.
    Hops.push_back({&Target, Ttl, &State.Hops()[I], InRoute && I < Verdicts.size() ? &Verdicts[I] : nullptr});
  }
  return Hops;
}

}  // namespace

// Escapes one character at a time, so a"b becomes a\"b; every other character passes unchanged.
std::string EscapeLabelValue(const std::string& Value) {
  std::string Out;
  Out.reserve(Value.size());
  for (char C : Value) {
    if (C == '\\')
      Out += "\\\\";
    else if (C == '"')
      Out += "\\\"";
    else if (C == '\n')
      Out += "\\n";
    else
      Out += C;
  }
  return Out;
}

std::string RenderWatchMetrics(const std::vector<TTargetFigures>& Targets, TWallClock::time_point Now) {
  std::string Out;
  Header(Out, "orbitrace_watch_rounds_total", "counter", "Rounds of the target's watch.");
  // A target that has no state yet reports 0 rather than being left out.
  for (const TTargetFigures& Target : Targets)
    Sample(Out, "orbitrace_watch_rounds_total", "target=\"" + EscapeLabelValue(Target.Target) + "\"",
           std::to_string(Target.State ? Target.State->Rounds() : 0));
  Header(Out, "orbitrace_route_hops", "gauge", "The route's length as the latest round found it.");
  for (const TTargetFigures& Target : Targets)
    Sample(Out, "orbitrace_route_hops", "target=\"" + EscapeLabelValue(Target.Target) + "\"",
           std::to_string(Target.State ? Target.State->Length() : 0));
  Header(Out, "orbitrace_route_changes_total", "counter",
         "Times a TTL's reply came from another address than its previous one.");
  for (const TTargetFigures& Target : Targets)
    Sample(Out, "orbitrace_route_changes_total", "target=\"" + EscapeLabelValue(Target.Target) + "\"",
           std::to_string(Target.State ? Target.State->RouteChangeCount() : 0));
  Header(Out, "orbitrace_target_sent_total", "counter", "Probes sent at the target's TTL.");
  for (const TTargetFigures& Target : Targets)
    Sample(Out, "orbitrace_target_sent_total", "target=\"" + EscapeLabelValue(Target.Target) + "\"",
           std::to_string(Target.TargetSent));
  Header(Out, "orbitrace_target_received_total", "counter", "Answers from the target itself.");
  for (const TTargetFigures& Target : Targets)
    Sample(Out, "orbitrace_target_received_total", "target=\"" + EscapeLabelValue(Target.Target) + "\"",
           std::to_string(Target.TargetReceived));
  Header(Out, "orbitrace_alert_firing", "gauge", "1 while the target's alert rule fires, 0 otherwise.");
  // The header is written even when no target has alert rules, in which case the family has no
  // samples.
  for (const TTargetFigures& Target : Targets)
    for (const TAlertFigure& Alert : Target.Alerts)
      Sample(
          Out, "orbitrace_alert_firing",
          "target=\"" + EscapeLabelValue(Target.Target) + "\",rule=\"" + EscapeLabelValue(Alert.Rule) + "\"",
          Alert.Firing ? "1" : "0");

  // The hops are listed once; each family then walks them.
  std::vector<std::vector<THopVerdict>> Verdicts(Targets.size());
  std::vector<std::vector<THopView>> Hops;
  // Verdicts is sized before this loop and never grows, so the pointers the views take into its
  // inner vectors stay valid while Hops is walked.
  for (size_t I = 0; I < Targets.size(); ++I) {
    // Verdicts are taken only after at least one round; until then the vector stays empty and
    // every hop view gets a null verdict.
    if (Targets[I].State && Targets[I].State->Rounds() > 0)
      Verdicts[I] = Targets[I].State->Verdicts();
    Hops.push_back(HopsOf(Targets[I], Verdicts[I], Now));
  }
  // Family by family: each header once, then every target's hops in target order.
  for (const TFamily& Family : HopFamilies()) {
    Header(Out, Family.Name, Family.Type, Family.Help);
    for (const auto& TargetHops : Hops)
      for (const THopView& Hop : TargetHops)
        Family.Write(Out, Hop);
  }
  return Out;
}

}  // namespace orbitrace
