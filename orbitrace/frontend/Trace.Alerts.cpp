/*
 * Parses alert rules from their written form and judges them round by round for one target.
 * AlertSampleOf reduces a round to the target's sent and received counts, round-trip times, a
 * route-change flag and the first forward-loss TTL. TTargetAlerts::AddRound appends each sample to
 * a time series trimmed to the longest rule window. For each rule it computes a window figure,
 * decides whether the round is bad, and tracks a run of rounds that disagree with the rule's
 * state. A fire or resolve event is built only when that run has lasted long enough, and AlertLine
 * and AlertJson then turn each event into text.
 */
#include "Trace.Alerts.h"

#include "Core.PrintableText.h"
#include "Trace.WatchReport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orbitrace {

namespace {

using ojson = nlohmann::ordered_json;

// The forms listed in every refusal of an empty or unknown rule.
const char* const kRuleForms =
    "rules are loss>N%/WINDOW, p95>Xms/WINDOW (any percentile p1 to p99), and forward-loss, route-change "
    "and unreachable, each with an optional /WINDOW (default 1m); WINDOW is 30s, 5m or 1h";

// "5", "12.5": a plain decimal number; empty for any other text.
std::optional<double> ParseNumber(const std::string& Text) {
  // Each part must be 1 to 9 digits, so signs, exponents, "5." and ".5" are refused and stoll and
  // the scale stay exact; "12.5" gives 12*10+5 = 125, then 125/10 = 12.5.
  const size_t Point = Text.find('.');
  const std::string Whole = Text.substr(0, Point);
  const std::string Fraction = Point == std::string::npos ? "" : Text.substr(Point + 1);
  const auto Digits = [](const std::string& Part) {
    return !Part.empty() && Part.size() <= 9 && Part.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!Digits(Whole) || (Point != std::string::npos && !Digits(Fraction)))
    return std::nullopt;
  // By digits rather than strtod, whose decimal point is the locale's.
  double Scale = 1;
  for (size_t I = 0; I < Fraction.size(); ++I)
    Scale *= 10;
  const double Parts =
      static_cast<double>(std::stoll(Whole)) * Scale + (Fraction.empty() ? 0 : std::stoll(Fraction));
  return Parts / Scale;
}

// "30s", "5m", "2h", from a second to kMaxAlertWindow.
std::optional<std::chrono::seconds> ParseWindow(const std::string& Text) {
  // At most six digits before the unit, so Count*Unit (at most 999999*3600) cannot overflow; "0s"
  // is under a second and "25h" over kMaxAlertWindow, while "1440m" is exactly 24h and passes.
  if (Text.size() < 2 || Text.size() > 7)
    return std::nullopt;
  const std::string Number = Text.substr(0, Text.size() - 1);
  if (Number.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int64_t Count = std::stoll(Number);
  int64_t Unit = 0;
  switch (Text.back()) {
    case 's':
      Unit = 1;
      break;
    case 'm':
      Unit = 60;
      break;
    case 'h':
      Unit = 3600;
      break;
    default:
      return std::nullopt;
  }
  const std::chrono::seconds Window(Count * Unit);
  if (Window < std::chrono::seconds(1) || Window > kMaxAlertWindow)
    return std::nullopt;
  return Window;
}

// A parse with no rule, and an error that names the rule as written.
TAlertRuleParse Refuse(const std::string& Text, const std::string& Why) {
  return {std::nullopt, "alert rule '" + Text + "': " + Why};
}

std::string Fixed(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f", Value);
  return Text;
}

// The nearest-rank percentile of the times, in milliseconds.
double PercentileMs(std::vector<uint32_t> Times, int32_t P) {
  std::sort(Times.begin(), Times.end());
  // Nearest rank: for 20 times at p95, ceil(19) = 19 picks the 19th smallest (index 18); for 3
  // times at p1, ceil(0.03) = 1 picks the smallest. The caller must pass at least one time, and
  // the times are in microseconds.
  const auto Rank = static_cast<size_t>(std::ceil(P / 100.0 * static_cast<double>(Times.size())));
  return Times[std::max<size_t>(Rank, 1) - 1] / 1000.0;
}

bool IsPercentileHead(const std::string& Head) {
  // Checks only the shape pN>…, with "p" and at least one digit before the first ">";
  // ParseAlertRule checks the range of N.
  return Head.size() >= 3 && Head[0] == 'p' && Head.find('>') != std::string::npos &&
         Head.substr(1, Head.find('>') - 1).find_first_not_of("0123456789") == std::string::npos &&
         Head.find('>') > 1;
}

}  // namespace

TAlertRuleParse ParseAlertRule(const std::string& Text) {
  if (Text.empty())
    return Refuse(Text, "empty; " + std::string(kRuleForms));
  // Everything after the first "/" is the window, so "loss>5%/5m/x" is refused for its window. The
  // window is checked before the kind, and a rule with none keeps kDefaultAlertWindow.
  const size_t Slash = Text.find('/');
  const std::string Head = Text.substr(0, Slash);
  TAlertRule Rule;
  Rule.Text = Text;
  if (Slash != std::string::npos) {
    const std::string WindowPart = Text.substr(Slash + 1);
    const auto Window = ParseWindow(WindowPart);
    if (!Window)
      return Refuse(Text,
                    "the window '" + WindowPart +
                        "' needs a whole number of seconds, minutes or hours (30s, 5m, 1h), from 1s to 24h");
    Rule.Window = *Window;
  }
  if (Head == "forward-loss" || Head == "route-change" || Head == "unreachable") {
    Rule.Kind = Head == "forward-loss"   ? TAlertKind::ForwardLoss
                : Head == "route-change" ? TAlertKind::RouteChange
                                         : TAlertKind::Unreachable;
    return {Rule, {}};
  }
  if (Head.rfind("loss>", 0) == 0) {
    const std::string Value = Head.substr(5);
    // The value needs a "%" after at least one character; "loss>0%" is allowed and fires on any
    // loss, since Bad compares with >.
    const auto Percent = Value.size() > 1 && Value.back() == '%'
                             ? ParseNumber(Value.substr(0, Value.size() - 1))
                             : std::nullopt;
    if (!Percent || *Percent >= 100)
      return Refuse(Text, "loss> needs a percentage from 0 to below 100, as in loss>5%/5m");
    if (Slash == std::string::npos)
      return Refuse(Text, "loss needs a window of time to be measured over, as in loss>5%/5m");
    Rule.Kind = TAlertKind::Loss;
    Rule.Threshold = *Percent;
    return {Rule, {}};
  }
  if (IsPercentileHead(Head)) {
    const size_t Gt = Head.find('>');
    const std::string P = Head.substr(1, Gt - 1);
    // The size test comes first, so stoi never sees more than two digits; p0 and p100 are refused.
    if (P.size() > 2 || std::stoi(P) < 1 || std::stoi(P) > 99)
      return Refuse(Text, "the percentile p" + P + " needs a number from 1 to 99, as in p95>150ms/5m");
    const std::string Value = Head.substr(Gt + 1);
    const auto Ms = Value.size() > 2 && Value.compare(Value.size() - 2, 2, "ms") == 0
                        ? ParseNumber(Value.substr(0, Value.size() - 2))
                        : std::nullopt;
    if (!Ms || *Ms <= 0 || *Ms > kMaxAlertMs)
      return Refuse(Text,
                    "p" + P + "> needs milliseconds above 0 and at most an hour, as in p" + P + ">150ms/5m");
    if (Slash == std::string::npos)
      return Refuse(Text,
                    "a percentile needs a window of time to be measured over, as in p" + P + ">150ms/5m");
    Rule.Kind = TAlertKind::Percentile;
    Rule.Percentile = std::stoi(P);
    Rule.Threshold = *Ms;
    return {Rule, {}};
  }
  return Refuse(Text, "unknown; " + std::string(kRuleForms));
}

const std::vector<std::string>& DefaultAlertRules() {
  static const std::vector<std::string> kRules = {"loss>5%/5m", "unreachable/1m"};
  return kRules;
}

// Uses the largest unit that divides evenly: 3600 gives "1h", 5400 gives "90m" and 90 gives "90s",
// so a rule written "60m" is shown as "1h".
std::string WindowText(std::chrono::seconds Window) {
  const int64_t Seconds = Window.count();
  if (Seconds % 3600 == 0)
    return std::to_string(Seconds / 3600) + "h";
  if (Seconds % 60 == 0)
    return std::to_string(Seconds / 60) + "m";
  return std::to_string(Seconds) + "s";
}

TAlertSample AlertSampleOf(const TRouteState& State, const TRound& Round, uint64_t RouteChangesBefore,
                           TWallClock::time_point At) {
  TAlertSample Sample;
  Sample.At = At;
  // True when the state's route-change count grew past the count taken before this round.
  Sample.RouteChanged = State.RouteChangeCount() > RouteChangesBefore;
  const auto FromTarget = [&State](TPingResult Result, const TIPAddr& Source) {
    return Result != prNone && Source == State.Target();
  };
  // The first TTL the target answered at; a round that it never answered counts its
  // last probe's flows as lost.
  const TRoundProbe* AtTarget = Round.Probes.empty() ? nullptr : &Round.Probes.back();
  // Finds the first probe, in the round's order, whose main flow or any other flow got an answer
  // whose source is the target.
  for (const TRoundProbe& Probe : Round.Probes) {
    bool Answered = FromTarget(Probe.Result, Probe.Source);
    for (const TFlowAnswer& Other : Probe.OtherFlows)
      Answered = Answered || FromTarget(Other.Result, Other.Source);
    if (Answered) {
      AtTarget = &Probe;
      break;
    }
  }
  if (AtTarget) {
    // Sent is the main flow plus the other flows at that probe; Received counts only the answers
    // from the target, each with its time.
    Sample.Sent = static_cast<uint32_t>(1 + AtTarget->OtherFlows.size());
    if (FromTarget(AtTarget->Result, AtTarget->Source))
      Sample.RttUs.push_back(AtTarget->RttUs);
    for (const TFlowAnswer& Other : AtTarget->OtherFlows)
      if (FromTarget(Other.Result, Other.Source))
        Sample.RttUs.push_back(Other.RttUs);
    Sample.Received = static_cast<uint32_t>(Sample.RttUs.size());
  }
  const std::vector<THopVerdict> Verdicts = State.Verdicts();
  for (size_t I = 0; I < Verdicts.size(); ++I)
    if (Verdicts[I].Verdict == TVerdict::ForwardLoss) {
      Sample.ForwardLossTtl = static_cast<int32_t>(I + 1);
      break;
    }
  return Sample;
}

std::string AlertLine(const TAlertEvent& Event) {
  return std::string("alert: ") + (Event.State == TAlertState::Firing ? "firing " : "resolved ") +
         PrintableText(Event.Target) + " " + PrintableText(Event.Rule) + ": " + Event.Figure;
}

std::string AlertJson(const TAlertEvent& Event) {
  ojson Document;
  Document["target"] = Event.Target;
  Document["rule"] = Event.Rule;
  Document["state"] = Event.State == TAlertState::Firing ? "firing" : "resolved";
  Document["time"] = UtcTimeText(Event.At);
  Document["value"] = Event.Value;
  Document["figure"] = Event.Figure;
  // A compact single line; text that is not UTF-8 is replaced rather than making dump throw.
  return Document.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

TTargetAlerts::TTargetAlerts(std::string Target, std::vector<TAlertRule> Rules) : FTarget(std::move(Target)) {
  for (TAlertRule& Rule : Rules) {
    // FLongest bounds how much of the series AddRound keeps; with no rules it stays 0.
    FLongest = std::max(FLongest, Rule.Window);
    FRules.push_back({std::move(Rule), false, std::nullopt});
  }
}

std::vector<std::string> TTargetAlerts::Firing() const {
  std::vector<std::string> Rules;
  for (const TRuleState& Rule : FRules)
    if (Rule.Firing)
      Rules.push_back(Rule.Rule.Text);
  return Rules;
}

std::optional<double> TTargetAlerts::WindowFigure(const TAlertRule& Rule) const {
  if (Rule.Kind != TAlertKind::Loss && Rule.Kind != TAlertKind::Percentile)
    return std::nullopt;
  // Reads FSeries.back(), so the series needs at least one sample; AddRound pushes one before
  // calling this.
  const TWallClock::time_point From = FSeries.back().At - Rule.Window;
  if (FSeries.front().At > From)
    return std::nullopt;  // the watch is younger than the window
  uint64_t Sent = 0, Received = 0;
  std::vector<uint32_t> Times;
  // Sums only samples strictly after From, so the one sample kept at or before the start just
  // proves the span. Three rounds of 3 flows with 8 answers give 100*(9-8)/9 = 11.1%; nothing sent
  // gives 0, and the min keeps the subtraction from wrapping.
  for (const TAlertSample& Sample : FSeries)
    if (Sample.At > From) {
      Sent += Sample.Sent;
      Received += Sample.Received;
      Times.insert(Times.end(), Sample.RttUs.begin(), Sample.RttUs.end());
    }
  if (Rule.Kind == TAlertKind::Loss)
    return Sent ? 100.0 * static_cast<double>(Sent - std::min(Received, Sent)) / static_cast<double>(Sent)
                : 0.0;
  if (Times.empty())
    return std::nullopt;  // no time to judge: the target's silence is another rule's
  return PercentileMs(std::move(Times), Rule.Percentile);
}

bool TTargetAlerts::Bad(const TAlertRule& Rule, const TAlertSample& Sample,
                        const std::optional<double>& Figure) const {
  switch (Rule.Kind) {
    case TAlertKind::Loss:
    case TAlertKind::Percentile:
      // An empty figure, from a series shorter than the window or from no times, is never bad, so
      // it counts as a clear round.
      return Figure && *Figure > Rule.Threshold;
    case TAlertKind::ForwardLoss:
      return Sample.ForwardLossTtl > 0;
    case TAlertKind::RouteChange:
      return Sample.RouteChanged;
    case TAlertKind::Unreachable:
      // Bad for any round in which the target answered none of its flows, a round with no probes
      // included.
      return Sample.Received == 0;
  }
  return false;
}

TAlertEvent TTargetAlerts::Event(const TRuleState& Rule, TAlertState State, const TAlertSample& Sample,
                                 const std::optional<double>& Figure) const {
  TAlertEvent Event{FTarget, Rule.Rule.Text, State, Sample.At, 0, {}};
  const std::string Over = " over " + WindowText(Rule.Rule.Window);
  const bool Firing = State == TAlertState::Firing;
  // Held is the length of the current run, read before AddRound resets Since; for unreachable, it
  // is the seconds the target stayed silent or kept answering.
  const double Held = Rule.Since ? std::chrono::duration<double>(Sample.At - *Rule.Since).count() : 0;
  switch (Rule.Rule.Kind) {
    case TAlertKind::Loss:
      Event.Value = Figure.value_or(0);
      Event.Figure = "loss " + Fixed(Event.Value) + "%" + Over;
      break;
    case TAlertKind::Percentile:
      Event.Value = Figure.value_or(0);
      Event.Figure = "p" + std::to_string(Rule.Rule.Percentile) + " " +
                     (Figure ? Fixed(Event.Value) + " ms" : std::string("unknown (no answers)")) + Over;
      break;
    case TAlertKind::ForwardLoss:
      Event.Value = Sample.ForwardLossTtl;
      Event.Figure = Firing ? "hop " + std::to_string(Sample.ForwardLossTtl) + " judged forward-loss for " +
                                  WindowText(Rule.Rule.Window)
                            : "no hop judged forward-loss for " + WindowText(Rule.Rule.Window);
      break;
    case TAlertKind::RouteChange: {
      uint64_t Changes = 0;
      // Counts the changes within this rule's window; FSeries reaches back at least that far,
      // since FLongest is the longest window.
      for (const TAlertSample& Kept : FSeries)
        Changes += Kept.At > Sample.At - Rule.Rule.Window && Kept.RouteChanged;
      Event.Value = static_cast<double>(Changes);
      Event.Figure = Firing ? "the route changed" : "the route held for " + WindowText(Rule.Rule.Window);
      break;
    }
    case TAlertKind::Unreachable:
      Event.Value = Held;
      Event.Figure =
          (Firing ? "no answer from the target for " : "the target answered for ") + Fixed(Held) + " s";
      break;
  }
  return Event;
}

std::vector<TAlertEvent> TTargetAlerts::AddRound(const TAlertSample& Sample) {
  // Samples must come in time order. With FLongest at 5m and one round a minute, at 6m the sample
  // from 0 is dropped and the one from 1m, exactly at the window's start, stays as the front, so
  // WindowFigure sees the window spanned.
  FSeries.push_back(Sample);
  // Keep the one sample at or before the longest window's start: it says the series
  // spans the window.
  while (FSeries.size() >= 2 && FSeries[1].At <= Sample.At - FLongest)
    FSeries.pop_front();
  std::vector<TAlertEvent> Events;
  for (TRuleState& Rule : FRules) {
    const std::optional<double> Figure = WindowFigure(Rule.Rule);
    const bool IsBad = Bad(Rule.Rule, Sample, Figure);
    // Firing: a clear round starts (or continues) the clear run; clear: a bad one the bad run.
    if (IsBad == Rule.Firing) {
      // The round agrees with the rule's state, which breaks any run toward the other state.
      Rule.Since.reset();
      continue;
    }
    // Since marks the first round of the run toward the other state.
    if (!Rule.Since)
      Rule.Since = Sample.At;
    // Loss and percentile figures already cover a window, and route-change reacts to one change,
    // so these fire at their first bad round. Every resolve, and the firing of forward-loss and
    // unreachable, waits for the run to last a window.
    const bool Immediate =
        !Rule.Firing && (Rule.Rule.Kind == TAlertKind::Loss || Rule.Rule.Kind == TAlertKind::Percentile ||
                         Rule.Rule.Kind == TAlertKind::RouteChange);
    // Measured from the run's first round: with unreachable/1m and rounds every 10 s, bad rounds
    // from 0 to 60 s fire at 60 s, on the seventh round.
    if (!Immediate && Sample.At - *Rule.Since < Rule.Rule.Window)
      continue;
    Rule.Firing = !Rule.Firing;
    Events.push_back(Event(Rule, Rule.Firing ? TAlertState::Firing : TAlertState::Resolved, Sample, Figure));
    Rule.Since.reset();
    // FFired stays true after the rule resolves.
    FFired = FFired || Rule.Firing;
  }
  return Events;
}

}  // namespace orbitrace
