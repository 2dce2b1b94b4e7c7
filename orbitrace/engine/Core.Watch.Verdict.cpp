#include "Core.Watch.Verdict.h"

#include "Core.Watch.LossTest.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace orbitrace {

namespace {

// The significance of every test. A watch tests thirty hops round after round, so at 5%
// some hop would raise a false alarm most of the time; at 1%, six lost of sixty beside
// two hops that lost none of their sixty is still seen (p = 0.0012).
constexpr double kAlpha = 0.01;
// A rise of loss whose 95% upper bound is below this (one percentage point) is too small
// to matter, however many probes prove it: a watch of days must not make a verdict of a
// fraction of a percent.
constexpr double kNegligible = 0.01;
// What the first hop is held to, with no hop before it to compare with: a link that
// loses less is as good as lossless.
constexpr double kFirstLinkLoss = 0.001;
// A pace of answered rounds: at least this many gaps between them, of this mean length
// or more (gaps of one round are no pace), spread less than this share of the mean.
// Random loss spreads gaps of mean m by about sqrt(m (m - 1)), 0.58 m at a mean of 1.5
// and more beyond; eight of them rarely fall as close together as this.
constexpr uint64_t kLeastPaceGaps = 8;
constexpr double kLeastPaceGap = 1.5;
constexpr double kMostPaceSpread = 0.35;

TLossCount ProbesOf(const THopStats& Hop) {
  return {Hop.Sent() - Hop.Received(), Hop.Sent()};
}

std::string Percent(double Fraction) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f%%", Fraction * 100.0);
  return Text;
}

std::string PValue(double P) {
  if (P < 0.0001)
    return "p < 0.0001";
  char Text[32];
  std::snprintf(Text, sizeof Text, "p = %.3g", P);
  return Text;
}

// An undecided verdict's reason, from the evidence that fell short.
std::string TooFew(const std::string& Evidence) {
  char Alpha[32];
  std::snprintf(Alpha, sizeof Alpha, "%g", kAlpha);
  return "Too few probes yet: " + Evidence + ", not below " + Alpha + ".";
}

std::string HopName(size_t Index) {
  return "hop " + std::to_string(Index + 1);
}

std::string Counted(const TLossCount& Count) {
  return std::to_string(Count.Lost) + " of " + std::to_string(Count.Sent);
}

// What a hop's carried loss is held against.
struct TBaseline {
  std::optional<TLossCount> Probes;  // none: no hop before answers; held to kFirstLinkLoss
  std::string Text;                  // the counts and whose they are, for a reason
  std::optional<size_t> LastWell;    // the last hop before that answers well
};

double MoreLossP(const TLossCount& Count, const std::optional<TLossCount>& Base) {
  return Base ? FisherMoreLossP(Count, *Base) : BinomialMoreLossP(Count, kFirstLinkLoss);
}

enum class TRise { None, Negligible, Unsure, Significant };

struct TComparison {
  TRise Rise = TRise::None;
  double P = 1;
  double Upper = 0;  // the rise's 95% upper bound
};

TComparison Compare(const TLossCount& Carried, const TBaseline& Base) {
  const double BaseFraction = Base.Probes ? Base.Probes->Fraction() : kFirstLinkLoss;
  if (Carried.Fraction() <= BaseFraction)
    return {};
  TComparison Result;
  Result.P = MoreLossP(Carried, Base.Probes);
  Result.Upper = Base.Probes ? LossExcessUpperBound(Carried, *Base.Probes)
                             : LossExcessUpperBound(Carried, kFirstLinkLoss);
  Result.Rise = Result.Upper < kNegligible ? TRise::Negligible
                : Result.P < kAlpha        ? TRise::Significant
                                           : TRise::Unsure;
  return Result;
}

// Answers held to a rate come back a few at a time, spread over the rounds: more rounds
// get an answer than random loss of as many probes would leave (several flows a round),
// or the answered rounds follow each other at nearly one pace, where random loss leaves
// gaps of every length (a geometric spread, whose deviation is near its mean).
bool HeldToARate(const THopStats& Hop) {
  if (Hop.RoundsSent() == 0 || Hop.Received() == 0)
    return false;
  const double Flows = static_cast<double>(Hop.Sent()) / static_cast<double>(Hop.RoundsSent());
  if (Flows > 1) {
    // Each round answered unless all its probes are lost, at the loss seen.
    const double RoundAnswered = 1 - std::pow(ProbesOf(Hop).Fraction(), Flows);
    const TLossCount Answered{Hop.RoundsAnswered(), Hop.RoundsSent()};
    if (RoundAnswered < 1 && BinomialMoreLossP(Answered, RoundAnswered) < kAlpha)
      return true;
  }
  return Hop.AnswerGaps() >= kLeastPaceGaps && Hop.AnswerGapMean() >= kLeastPaceGap &&
         Hop.AnswerGapStdDev() < kMostPaceSpread * Hop.AnswerGapMean();
}

std::string UnreachableText(TUnreachable Kind) {
  switch (Kind) {
    case TUnreachable::Network:
      return "Network unreachable";
    case TUnreachable::Host:
      return "Host unreachable";
    case TUnreachable::Protocol:
      return "Protocol unreachable";
    case TUnreachable::Port:
      return "Port unreachable";
    case TUnreachable::Prohibited:
      return "Administratively prohibited";
    case TUnreachable::FragmentationNeeded:
      return "Fragmentation needed";
    default:
      return "Unreachable";
  }
}

// The rules of JudgeHops, hop by hop from the first, with what a hop leaves for the
// hops after it: the last start of loss and its level.
class TJudge {
public:
  TJudge(const std::vector<THopStats>& Hops, const TRouteEnd& End);
  THopVerdict Judge(size_t I);

private:
  THopVerdict Silent(size_t I) const;
  THopVerdict UnreachableEnd(size_t I) const;
  THopVerdict Destination(size_t I, const TComparison& Rise, const TBaseline& Base) const;
  THopVerdict Start(size_t I, const TComparison& Rise, const TBaseline& Base);
  THopVerdict Fine(size_t I, const TComparison& Rise, const TBaseline& Base) const;
  TBaseline PooledBefore(size_t I) const;
  std::string Evidence(size_t I, const TComparison& Rise, const TBaseline& Base,
                       bool WithPercent = true) const;
  std::string StartedText() const;

  const std::vector<THopStats>& FHops;
  std::optional<size_t> FDestination;
  std::optional<size_t> FUnreachable;
  TUnreachable FUnreachableKind;
  std::vector<std::optional<size_t>> FLeastFrom;  // the answering hop of least loss from each on
  std::optional<size_t> FLastAnswering;
  std::optional<size_t> FStartedAt;   // the last start of loss
  std::optional<size_t> FStartAfter;  // the last hop before it that answers well
  TBaseline FLevel;                   // that start's carried counts: the later hops' baseline
};

TJudge::TJudge(const std::vector<THopStats>& Hops, const TRouteEnd& End)
    : FHops(Hops), FUnreachableKind(End.Unreachable), FLeastFrom(Hops.size() + 1) {
  const size_t Count = Hops.size();
  if (Count > 0 && End.SilentRun == 0 && End.Unreachable != TUnreachable::None)
    FUnreachable = Count - 1;
  else if (Count > 0 && End.SilentRun == 0 && End.Reached)
    FDestination = Count - 1;
  for (size_t I = Count; I-- > 0;) {
    FLeastFrom[I] = FLeastFrom[I + 1];
    if (Hops[I].Received() == 0)
      continue;
    if (!FLastAnswering)
      FLastAnswering = I;
    if (!FLeastFrom[I] || ProbesOf(Hops[I]).Fraction() <= ProbesOf(Hops[*FLeastFrom[I]]).Fraction())
      FLeastFrom[I] = I;
  }
}

THopVerdict TJudge::Judge(size_t I) {
  const THopStats& Hop = FHops[I];
  if (Hop.Sent() == 0)
    return {TVerdict::Ok, "No probe sent yet."};
  if (Hop.Received() == 0)
    return Silent(I);
  if (FUnreachable == I)
    return UnreachableEnd(I);
  const size_t CarriedBy = *FLeastFrom[I];
  const TLossCount Own = ProbesOf(Hop);
  const TLossCount Carried = ProbesOf(FHops[CarriedBy]);
  const TBaseline Base = FStartedAt ? FLevel : PooledBefore(I);
  const TComparison Rise = Compare(Carried, Base);
  if (FDestination == I)
    return Destination(I, Rise, Base);
  // Its own loss hides what it carries, so a start of loss shows at the next hop that
  // answers well, not here.
  if (const double OwnP = CarriedBy == I ? 1.0 : FisherMoreLossP(Own, Carried); OwnP < kAlpha)
    return {TVerdict::RateLimited,
            Percent(Own.Fraction()) + " of its replies are lost, but " + HopName(CarriedBy) +
                " beyond it loses " + Percent(Carried.Fraction()) + " (one-sided Fisher's exact test " +
                PValue(OwnP) + "): the router limits its replies, not the probes it forwards."};
  if (Rise.Rise == TRise::Significant)
    return Start(I, Rise, Base);
  if (FStartedAt)
    FLevel.LastWell = I;
  if (Rise.Rise == TRise::Unsure)
    return {TVerdict::Undecided, TooFew(Evidence(I, Rise, Base))};
  return Fine(I, Rise, Base);
}

THopVerdict TJudge::Silent(size_t I) const {
  const std::string Sent = std::to_string(FHops[I].Sent());
  return {TVerdict::Unresponsive,
          "No reply to any of " + Sent + " probes" +
              (FLastAnswering && *FLastAnswering > I
                   ? "; hops beyond it answer, so it forwards probes but does not reply to them."
                   : ".")};
}

THopVerdict TJudge::UnreachableEnd(size_t I) const {
  const THopStats& Hop = FHops[I];
  const TIPAddr* From = Hop.LastResponder() ? Hop.LastResponder() : Hop.MainResponder();
  return {TVerdict::Unreachable, UnreachableText(FUnreachableKind) + " reported by " +
                                     (From ? From->ToString() : std::string("the last hop")) +
                                     ": the route ends there."};
}

// The destination's rules: D1 to D4 in JudgeHops' comment.
THopVerdict TJudge::Destination(size_t I, const TComparison& Rise, const TBaseline& Base) const {
  const THopStats& Hop = FHops[I];
  const std::string Lost = Percent(ProbesOf(Hop).Fraction()) + " of probes to the destination are lost";
  if (Rise.Rise == TRise::Significant) {
    if (HeldToARate(Hop)) {
      const std::string Rounds = Hop.RoundsAnswered() == Hop.RoundsSent()
                                     ? "every round got an answer"
                                     : std::to_string(Hop.RoundsAnswered()) + " of " +
                                           std::to_string(Hop.RoundsSent()) + " rounds got an answer";
      char PerRound[64];
      std::snprintf(PerRound, sizeof PerRound, " (about %.1f a round)",
                    static_cast<double>(Hop.Received()) / static_cast<double>(Hop.RoundsSent()));
      return {
          TVerdict::RateLimited,
          Lost + ", yet " + Rounds + PerRound +
              ", more evenly than loss would leave them: the destination answers at the rate it allows, not "
              "to every probe" +
              (FStartedAt ? ", beyond the loss that starts " + StartedText() : "") + "."};
    }
    if (FStartedAt)
      return {TVerdict::ForwardLoss, Lost + "; the loss starts " + StartedText() +
                                         ", and more of it between " + HopName(*Base.LastWell) +
                                         " and the destination (" + Evidence(I, Rise, Base, false) + ")."};
    const std::string Where =
        Base.LastWell
            ? "the loss starts between " + HopName(*Base.LastWell) +
                  ", the last hop that answers well, and the destination, whose own share cannot be "
                  "told apart from the link before it"
            : "no hop before it answers well, so the loss may start anywhere on the way to it, its "
              "own share included";
    return {TVerdict::ForwardLoss, Lost + "; " + Where + " (" + Evidence(I, Rise, Base, false) + ")."};
  }
  if (FStartedAt)
    return {TVerdict::ForwardLoss, Lost + "; the loss starts " + StartedText() + "."};
  if (Rise.Rise == TRise::Unsure)
    return {TVerdict::Undecided, TooFew(Evidence(I, Rise, Base))};
  return Fine(I, Rise, Base);
}

THopVerdict TJudge::Start(size_t I, const TComparison& Rise, const TBaseline& Base) {
  std::string Where;
  if (Base.LastWell && *Base.LastWell + 1 == I)
    Where = "here";
  else if (Base.LastWell)
    Where = "between " + HopName(*Base.LastWell) + " and here";
  else
    Where = I == 0 ? "here" : "here or before it, as no hop before it answers well,";
  const std::string Reason =
      "Loss of " + Percent(ProbesOf(FHops[*FLeastFrom[I]]).Fraction()) + " starts " + Where +
      (FLastAnswering && *FLastAnswering > I ? ", shared by the hops after it"
                                             : ", with no hop after it answering to show how far it goes") +
      ": " + Evidence(I, Rise, Base, false) + ".";
  const THopStats& Carrier = FHops[*FLeastFrom[I]];
  FStartedAt = I;
  FStartAfter = Base.LastWell;
  FLevel.Probes = ProbesOf(Carrier);
  FLevel.Text = Counted(*FLevel.Probes) + " (" + Percent(FLevel.Probes->Fraction()) +
                ") where the loss starts at " + HopName(I);
  FLevel.LastWell = I;
  return {TVerdict::ForwardLoss, Reason};
}

// Ok: no rise above the baseline, or one too small to matter.
THopVerdict TJudge::Fine(size_t I, const TComparison& Rise, const TBaseline& Base) const {
  const TLossCount Own = ProbesOf(FHops[I]);
  const std::string Lost = Percent(Own.Fraction()) + " lost in " + std::to_string(Own.Sent) + " probes";
  if (FStartedAt)
    return {TVerdict::Ok,
            Lost + ": the loss that starts " + StartedText() + ", carried on; none of its own."};
  if (Own.Lost == 0)
    return {TVerdict::Ok, "No loss in " + std::to_string(Own.Sent) + " probes."};
  if (Rise.Rise != TRise::Negligible)
    return {TVerdict::Ok, Lost + ", within sampling error."};
  char Bound[32];
  std::snprintf(Bound, sizeof Bound, "%.1f", Rise.Upper * 100.0);
  const std::string Against =
      Base.Probes ? Base.Text : "the " + Percent(kFirstLinkLoss) + " a first link may lose";
  return {TVerdict::Ok, Lost + (Rise.P < kAlpha ? ", too little to matter" : ", within sampling error") +
                            ": at most " + Bound + " points above " + Against + " (95% bound)."};
}

TBaseline TJudge::PooledBefore(size_t I) const {
  std::optional<size_t> Best;
  for (size_t J = 0; J < I; ++J)
    if (FHops[J].Received() > 0 &&
        (!Best || ProbesOf(FHops[J]).Fraction() < ProbesOf(FHops[*Best]).Fraction()))
      Best = J;
  TBaseline Base;
  if (!Best)
    return Base;
  Base.Probes = TLossCount{};
  for (size_t J = 0; J < I; ++J) {
    if (FHops[J].Received() == 0 || FisherMoreLossP(ProbesOf(FHops[J]), ProbesOf(FHops[*Best])) < kAlpha)
      continue;
    *Base.Probes += ProbesOf(FHops[J]);
    Base.LastWell = J;
  }
  Base.Text = Counted(*Base.Probes) + " (" + Percent(Base.Probes->Fraction()) +
              ") at the hops before it that answer well";
  return Base;
}

// "6 of 60 lost (10.0%) against 0 of 120 (0.0%) at the hops before it that answer well,
// one-sided Fisher's exact test p = 0.00115"; without the percentage where the reason
// gave it.
std::string TJudge::Evidence(size_t I, const TComparison& Rise, const TBaseline& Base,
                             bool WithPercent) const {
  const size_t CarriedBy = *FLeastFrom[I];
  const TLossCount Carried = ProbesOf(FHops[CarriedBy]);
  return Counted(Carried) + " lost" + (WithPercent ? " (" + Percent(Carried.Fraction()) + ")" : "") +
         (CarriedBy == I ? "" : " at " + HopName(CarriedBy)) + " against " +
         (Base.Probes
              ? Base.Text + ", one-sided Fisher's exact test "
              : "the " + Percent(kFirstLinkLoss) + " a first link may lose, one-sided binomial test ") +
         PValue(Rise.P);
}

std::string TJudge::StartedText() const {
  if (FStartAfter && *FStartAfter + 1 != *FStartedAt)
    return "between " + HopName(*FStartAfter) + " and " + HopName(*FStartedAt);
  return "at " + HopName(*FStartedAt);
}

}  // namespace

std::string_view VerdictName(TVerdict Verdict) {
  switch (Verdict) {
    case TVerdict::Ok:
      return "ok";
    case TVerdict::RateLimited:
      return "rate-limited";
    case TVerdict::ForwardLoss:
      return "forward-loss";
    case TVerdict::Unresponsive:
      return "unresponsive";
    case TVerdict::Undecided:
      return "too-few-probes";
    case TVerdict::Unreachable:
      return "unreachable";
  }
  throw std::logic_error("no such verdict");
}

std::string_view VerdictWord(TVerdict Verdict) {
  switch (Verdict) {
    case TVerdict::ForwardLoss:
      return "loss";
    case TVerdict::Unresponsive:
      return "silent";
    case TVerdict::Undecided:
      return "too few";
    default:
      return VerdictName(Verdict);
  }
}

// A hop's loss is the loss on the way to it, which every probe that goes further suffers
// too, plus the loss of its own replies (routers limit the ICMP they send). So the loss
// carried past a hop is at most the least loss of any hop from it on that answers. The
// rules, hop by hop:
// 1. no probe sent yet: ok, nothing to judge;
// 2. probes sent, no reply: unresponsive (its probes may still be forwarded);
// 3. the last hop of a route that ended in an unreachable report: unreachable;
// 4. the destination (the last hop, when the route reached it): rules D1 to D4;
// 5. its own loss significantly above what it carries: rate-limited; loss that starts
//    before it shows at the next hop that answers well;
// 6. carried loss above the baseline by a rise whose 95% upper bound is under
//    kNegligible: ok, however significant;
// 7. else, carried loss significantly above the baseline (one-sided exact test at
//    kAlpha): forward loss starts here, and its counts are the later hops' baseline;
// 8. else, carried loss above the baseline: undecided, too few probes to tell;
// 9. else ok, though it may carry loss that starts earlier.
// The baseline before the first start: the pooled counts of the hops before that answer
// well (own loss not significantly above the best of them), tested by Fisher's exact
// test; with none, the first link's kFirstLinkLoss, by the binomial test. After a start:
// the counts it carries. A hop that only carries an earlier start's loss is ok, not
// forward-loss: marking it too would point at every hop after the one to look at.
// The destination:
// D1. loss significantly above the baseline, with answers spread over the rounds as a
//     rate limit spreads them (HeldToARate): rate-limited, it answers at the rate it
//     allows;
// D2. else such loss: forward loss, starting after the last hop that answers well (the
//     destination's own share cannot be told apart from the link before it);
// D3. else loss that starts earlier: forward loss, since it is what the user came to see;
// D4. else as rules 6, 8 and 9.
std::vector<THopVerdict> JudgeHops(const std::vector<THopStats>& Hops, const TRouteEnd& End) {
  TJudge Judge(Hops, End);
  std::vector<THopVerdict> Verdicts;
  Verdicts.reserve(Hops.size());
  for (size_t I = 0; I < Hops.size(); ++I)
    Verdicts.push_back(Judge.Judge(I));
  return Verdicts;
}

}  // namespace orbitrace
