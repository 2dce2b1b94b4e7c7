#pragma once

// Rounds of a small route made up in code, a scratch folder, and figures to compare two
// route states by.

#include "Core.Watch.State.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orbitrace::test {

inline const TIPAddr kTarget = TIPAddr::Create("203.0.113.10");

// A folder of its own under the temporary folder, removed with what it holds.
class TScratch {
public:
  TScratch() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "orbitrace-history-XXXXXX").string();
    if (mkdtemp(Pattern.data()))
      FPath = Pattern;
  }
  ~TScratch() {
    std::error_code Ignored;
    if (!FPath.empty())
      std::filesystem::remove_all(FPath, Ignored);
  }
  std::string File(const std::string& Name = "history.sqlite") const { return FPath + "/" + Name; }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// Round Number of a route of Hops TTLs: TTL 1 to Hops - 1 routers 192.0.2.TTL, the
// target at the last; times vary with the round and TTL, every fifth round loses TTL 2,
// and from round 40 TTL 3 answers from another router. Flows > 1 adds the other flows.
inline TRound MadeRound(uint64_t Number, TWallClock::time_point Started, int32_t Hops = 4,
                        int32_t Flows = 1) {
  TRound Round{Number, Started, {}, 0};
  for (int32_t Ttl = 1; Ttl <= Hops; ++Ttl) {
    TRoundProbe Probe;
    Probe.Ttl = Ttl;
    const uint32_t Rtt = static_cast<uint32_t>(1000 * Ttl + (Number * 37 + Ttl * 11) % 500);
    if (Ttl == 2 && Number % 5 == 0) {
      Probe.Result = prNone;
    } else if (Ttl == Hops) {
      Probe.Result = prSuccess;
      Probe.Source = kTarget;
      Probe.RttUs = Rtt;
    } else {
      Probe.Result = prExpired;
      Probe.Source = TIPAddr::Create("192.0.2." + std::to_string(Ttl == 3 && Number >= 40 ? 100 : Ttl));
      Probe.RttUs = Rtt;
    }
    for (int32_t Flow = 1; Flow < Flows; ++Flow)
      Probe.OtherFlows.push_back({Probe.Result == prNone ? prNone : Probe.Result, Rtt + 7 * Flow,
                                  Probe.Result == prNone ? TIPAddr() : Probe.Source, TUnreachable::None});
    Round.Probes.push_back(Probe);
  }
  return Round;
}

// The figures a report prints, hop by hop.
inline void ExpectSameHops(const TRouteState& Got, const TRouteState& Want, bool ExactSpread = true) {
  ASSERT_EQ(Got.Rounds(), Want.Rounds());
  ASSERT_EQ(Got.Hops().size(), Want.Hops().size());
  EXPECT_EQ(Got.Length(), Want.Length());
  EXPECT_EQ(Got.TargetReached(), Want.TargetReached());
  for (size_t I = 0; I < Want.Hops().size(); ++I) {
    SCOPED_TRACE("TTL " + std::to_string(I + 1));
    const THopStats& G = Got.Hops()[I];
    const THopStats& W = Want.Hops()[I];
    EXPECT_EQ(G.Sent(), W.Sent());
    EXPECT_EQ(G.Received(), W.Received());
    EXPECT_EQ(G.BestUs(), W.BestUs());
    EXPECT_EQ(G.WorstUs(), W.WorstUs());
    EXPECT_NEAR(G.AverageUs(), W.AverageUs(), 1e-6);
    ASSERT_EQ(G.Responders().size(), W.Responders().size());
    for (size_t R = 0; R < W.Responders().size(); ++R) {
      EXPECT_EQ(G.Responders()[R].Address, W.Responders()[R].Address);
      EXPECT_EQ(G.Responders()[R].Received, W.Responders()[R].Received);
    }
    if (ExactSpread) {
      EXPECT_EQ(G.LastUs(), W.LastUs());
      EXPECT_NEAR(G.StdDevUs(), W.StdDevUs(), 1e-6);
      EXPECT_NEAR(G.JitterUs(), W.JitterUs(), 1e-6);
      EXPECT_EQ(G.RoundsAnswered(), W.RoundsAnswered());
    }
  }
}

}  // namespace orbitrace::test
