#pragma once

// What the probes of one TTL found over the rounds of a watch: counts, round-trip
// times to the microsecond, their spread and jitter, recent percentiles, and the
// responders seen. Memory stays bounded however long the watch runs.

#include "IPUtil.Cross.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orbitrace {

// Replies kept for the percentiles and the sparkline.
inline constexpr size_t kRecentSamples = 256;
// Distinct responders counted per TTL; replies from further ones count in the totals only.
inline constexpr size_t kMaxResponders = 64;

struct TResponderCount {
  TIPAddr Address;
  uint64_t Received = 0;
};

class THopStats {
public:
  // A probe of this TTL that got no answer within its time-out.
  void AddLoss();
  // A probe answered by Responder after RttUs microseconds. An untracked reply (another
  // flow's) counts like any other but leaves LastResponder as it was.
  void AddReply(const TIPAddr& Responder, uint32_t RttUs, bool Tracked = true,
                TUnreachable Unreachable = TUnreachable::None);
  // One round's end at this TTL: Answered when any of its flows got an answer. Rounds
  // tell a destination that holds its answers to a rate (every round gets some) from
  // loss on the way (whole rounds go missing).
  void AddRound(bool Answered);

  uint64_t Sent() const noexcept { return FSent; }
  uint64_t Received() const noexcept { return FReceived; }
  // 0 to 100; 0 before the first probe.
  double LossPercent() const noexcept;

  // Round-trip times in microseconds; all 0 before the first reply.
  uint32_t LastUs() const noexcept { return FLastUs; }
  uint32_t BestUs() const noexcept { return FBestUs; }
  uint32_t WorstUs() const noexcept { return FWorstUs; }
  double AverageUs() const noexcept { return FMeanUs; }
  // Standard deviation of all replies (Welford's running form); 0 below two replies.
  double StdDevUs() const noexcept;
  // The smoothed interarrival jitter of RFC 3550 (J += (|D| - J) / 16) over successive
  // replies; 0 below two replies.
  double JitterUs() const noexcept { return FJitterUs; }
  // The mean absolute difference of successive replies; 0 below two replies.
  double MeanJitterUs() const noexcept;
  // The P-th percentile (0 to 100, nearest rank) of the last kRecentSamples replies;
  // empty before the first.
  std::optional<uint32_t> PercentileUs(double P) const;
  // The last kRecentSamples replies' times, oldest first.
  std::vector<uint32_t> RecentUs() const;

  uint64_t RoundsSent() const noexcept { return FRoundsSent; }
  uint64_t RoundsAnswered() const noexcept { return FRoundsAnswered; }
  // The gaps, in rounds, between successive answered rounds: how many, their mean and
  // their spread. Random loss leaves gaps of every length; an answerer that holds its
  // answers to a rate leaves gaps of nearly one length.
  uint64_t AnswerGaps() const noexcept { return FGaps; }
  double AnswerGapMean() const noexcept { return FGapMean; }
  // 0 below two gaps.
  double AnswerGapStdDev() const noexcept;
  // What the latest tracked reply reported when it was an unreachable; None otherwise.
  TUnreachable Unreachable() const noexcept { return FUnreachable; }

  // Every responder seen, in the order first seen (at most kMaxResponders).
  const std::vector<TResponderCount>& Responders() const noexcept { return FResponders; }
  // The most frequent responder (the first seen among equals); null before any reply.
  const TIPAddr* MainResponder() const noexcept;
  // The responder of the latest tracked reply, counted among Responders() or not; null
  // before any.
  const TIPAddr* LastResponder() const noexcept;

private:
  uint64_t FSent = 0;
  uint64_t FReceived = 0;
  uint64_t FRoundsSent = 0;
  uint64_t FRoundsAnswered = 0;
  uint64_t FLastAnsweredRound = 0;  // its number among RoundsSent, from 1; 0: none yet
  uint64_t FGaps = 0;
  double FGapMean = 0;
  double FGapM2 = 0;
  TUnreachable FUnreachable = TUnreachable::None;
  uint32_t FLastUs = 0;
  uint32_t FBestUs = 0;
  uint32_t FWorstUs = 0;
  double FMeanUs = 0;
  double FM2 = 0;  // Welford's sum of squared differences from the mean
  double FJitterUs = 0;
  double FDiffSumUs = 0;
  std::array<uint32_t, kRecentSamples> FRecent{};
  size_t FRecentNext = 0;
  size_t FRecentCount = 0;
  std::vector<TResponderCount> FResponders;
  // Its address rather than an index into FResponders: past kMaxResponders the latest
  // responder has none, and a route change to or from it must still be seen.
  std::optional<TIPAddr> FLastResponder;
};

}  // namespace orbitrace
