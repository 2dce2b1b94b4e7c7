/*
 * Keeps one TTL's running statistics without storing every sample. AddLoss and AddReply count
 * single probes, while AddRound counts whole rounds and the gaps between answered ones. Mean and
 * spread come from Welford's running form for both reply times and answer gaps. A ring of the
 * latest kRecentSamples times serves the percentiles, and responder counts stop growing at
 * kMaxResponders.
 */
#include "Core.Watch.Stats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orbitrace {

namespace {
// RFC 3550's gain for the smoothed jitter.
constexpr double kJitterGain = 1.0 / 16;
}  // namespace

// A loss only counts as sent, so it never moves the times, the jitter or the recent samples.
void THopStats::AddLoss() {
  ++FSent;
}

void THopStats::AddRound(bool Answered) {
  ++FRoundsSent;
  if (!Answered)
    return;
  ++FRoundsAnswered;
  if (FLastAnsweredRound != 0) {
    // Rounds 1 and 3 answered with round 2 lost give a gap of 3 - 1 = 2.
    const auto Gap = static_cast<double>(FRoundsSent - FLastAnsweredRound);
    ++FGaps;
    const double Delta = Gap - FGapMean;
    FGapMean += Delta / static_cast<double>(FGaps);
    FGapM2 += Delta * (Gap - FGapMean);
  }
  FLastAnsweredRound = FRoundsSent;
}

double THopStats::AnswerGapStdDev() const noexcept {
  return FGaps < 2 ? 0 : std::sqrt(FGapM2 / static_cast<double>(FGaps - 1));
}

void THopStats::AddReply(const TIPAddr& Responder, uint32_t RttUs, bool Tracked, TUnreachable Unreachable) {
  ++FSent;
  ++FReceived;
  // Jitter needs a previous reply, so the first reply only sets FLastUs.
  if (FReceived > 1) {
    const double Difference = std::abs(static_cast<double>(RttUs) - static_cast<double>(FLastUs));
    FJitterUs += (Difference - FJitterUs) * kJitterGain;
    FDiffSumUs += Difference;
  }
  FLastUs = RttUs;
  // FBestUs starts at 0, so taking the minimum from the first reply on would keep it at 0.
  FBestUs = FReceived == 1 ? RttUs : std::min(FBestUs, RttUs);
  FWorstUs = std::max(FWorstUs, RttUs);
  // Welford: the running mean and the sum of squared differences from it, without
  // the cancellation of a sum of squares over days of samples.
  const double Delta = RttUs - FMeanUs;
  FMeanUs += Delta / static_cast<double>(FReceived);
  FM2 += Delta * (RttUs - FMeanUs);

  FRecent[FRecentNext] = RttUs;
  // Past kRecentSamples replies, each new one overwrites the oldest.
  FRecentNext = (FRecentNext + 1) % kRecentSamples;
  FRecentCount = std::min(FRecentCount + 1, kRecentSamples);

  const auto Known = std::find_if(FResponders.begin(), FResponders.end(),
                                  [&](const TResponderCount& Seen) { return Seen.Address == Responder; });
  // Past kMaxResponders, a new address is neither listed nor counted, though FSent and FReceived
  // still grow.
  if (Known != FResponders.end())
    ++Known->Received;
  else if (FResponders.size() < kMaxResponders)
    FResponders.push_back({Responder, 1});
  if (Tracked) {
    FLastResponder = Responder;
    FUnreachable = Unreachable;
  }
}

double THopStats::LossPercent() const noexcept {
  return FSent == 0 ? 0 : 100.0 * static_cast<double>(FSent - FReceived) / static_cast<double>(FSent);
}

double THopStats::StdDevUs() const noexcept {
  return FReceived < 2 ? 0 : std::sqrt(FM2 / static_cast<double>(FReceived - 1));
}

double THopStats::MeanJitterUs() const noexcept {
  return FReceived < 2 ? 0 : FDiffSumUs / static_cast<double>(FReceived - 1);
}

std::vector<uint32_t> THopStats::RecentUs() const {
  std::vector<uint32_t> Result;
  Result.reserve(FRecentCount);
  // With 256 kept and FRecentNext at 10, the oldest is at index 10; with 3 kept and FRecentNext at
  // 3, it is at 0.
  const size_t Oldest = (FRecentNext + kRecentSamples - FRecentCount) % kRecentSamples;
  for (size_t I = 0; I < FRecentCount; ++I)
    Result.push_back(FRecent[(Oldest + I) % kRecentSamples]);
  return Result;
}

std::optional<uint32_t> THopStats::PercentileUs(double P) const {
  if (FRecentCount == 0)
    return std::nullopt;
  std::vector<uint32_t> Sorted = RecentUs();
  // Nearest rank: the smallest sample with at least P% of the samples at or below it.
  const double Clamped = std::clamp(P, 0.0, 100.0);
  // With 10 samples, P 95 gives rank ceil(9.5) = 10, the largest; P 0 is raised to rank 1, the
  // smallest.
  const size_t Rank = std::max<size_t>(1, static_cast<size_t>(std::ceil(Clamped / 100 * Sorted.size())));
  std::nth_element(Sorted.begin(), Sorted.begin() + (Rank - 1), Sorted.end());
  return Sorted[Rank - 1];
}

const TIPAddr* THopStats::MainResponder() const noexcept {
  const TResponderCount* Main = nullptr;
  for (const TResponderCount& Responder : FResponders)
    if (!Main || Responder.Received > Main->Received)
      Main = &Responder;
  return Main ? &Main->Address : nullptr;
}

const TIPAddr* THopStats::LastResponder() const noexcept {
  return FLastResponder ? &*FLastResponder : nullptr;
}

}  // namespace orbitrace
