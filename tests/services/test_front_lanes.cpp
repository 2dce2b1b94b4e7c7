// The front's work lanes and its bound on a map's cost, on loopback: a map that would
// hold a worker too long is refused with 422 and its reason, one under the bound is
// drawn, and with the costly maps' lane saturated lookups and small maps are answered
// at once.

#include "HttpClient.h"
#include "ServiceFixture.h"

#include "MapCost.h"
#include "MapQuery.h"
#include "ServiceFront.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using TClock = std::chrono::steady_clock;
using TParams = std::multimap<std::string, std::string>;

constexpr const char* kLookupBody = R"({"version":1,"target":"x","items":["81.2.69.142","192.0.2.1"]})";
// Lookups and small maps take milliseconds; a CI machine may be slow and busy.
constexpr auto kPrompt = 1s;

// A path of Points points between two latitudes far apart, each step a quarter of the
// world east: it crosses the whole image at every step.
std::string ZigzagPath(int Weight, bool Filled, int Points = 32) {
  std::string Path = "color:0x0000ff|weight:" + std::to_string(Weight);
  if (Filled)
    Path += "|fillcolor:0xff000040";
  for (int I = 0; I < Points; ++I)
    Path += I % 2 == 0 ? "|85,0" : "|-85,90";
  return Path;
}

std::string Escape(const std::string& Text) {
  std::string Out;
  for (const char C : Text) {
    if (C == '|' || C == ',' || C == ':')
      Out += C == '|' ? "%7C" : C == ',' ? "%2C" : "%3A";
    else
      Out += C;
  }
  return Out;
}

// The query string of a map with Paths copies of one zig-zag path.
std::string MapQueryText(const std::string& Size, int Scale, int Paths, int Weight, bool Filled) {
  std::string Query = "?size=" + Size + "&scale=" + std::to_string(Scale) + "&center=0%2C0&zoom=3";
  const std::string Path = Escape(ZigzagPath(Weight, Filled));
  for (int I = 0; I < Paths; ++I)
    Query += "&path=" + Path;
  return Query;
}

TServerOptions WithData() {
  TServerOptions Options;
  Options.DataDir = TestDataDir();
  return Options;
}

uint64_t CostOf(const TParams& Params) {
  return MapCost(ParseMapQuery(Params));
}

// The cost follows the image's pixels, and a path's stroke and fill on top of them.
TEST(MapCost, FollowsPixelsAndWhatPathsCover) {
  const std::string Size = "1024x1024";
  const TParams Plain{{"size", Size}, {"center", "0,0"}, {"zoom", "2"}};
  EXPECT_EQ(CostOf(Plain), 1024u * 1024u);
  TParams Scaled = Plain;
  Scaled.emplace("scale", "2");
  EXPECT_EQ(CostOf(Scaled), 4u * 1024u * 1024u);

  TParams Thin = Plain, Thick = Plain, Filled = Plain;
  Thin.emplace("path", ZigzagPath(1, false));
  Thick.emplace("path", ZigzagPath(64, false));
  Filled.emplace("path", ZigzagPath(64, true));
  EXPECT_GT(CostOf(Thin), CostOf(Plain));
  EXPECT_GT(CostOf(Thick), CostOf(Thin));
  EXPECT_GT(CostOf(Filled), CostOf(Thick));
  // A fill covers at most the image: its share stays within the image's pixels.
  EXPECT_LE(CostOf(Filled) - CostOf(Thick), 1024u * 1024u / kPathPixelsPerPixel + 1);

  // A segment is stroked only where it crosses the image: a long one on a small map
  // costs no more than the image's diagonal.
  TParams Small{{"size", "64x64"}, {"center", "0,0"}, {"zoom", "3"}, {"path", ZigzagPath(64, false)}};
  const double Diagonal = 64 * 1.4143;
  EXPECT_LE(CostOf(Small), 64u * 64u + static_cast<uint64_t>(31 * Diagonal * 64 / kPathPixelsPerPixel) + 1);
}

// Maps over the front's bound get 422 with the reason and are counted as refused; a
// map at the bound or just under it is drawn.
TEST(FrontLanes, MapsOverTheCostBoundAreRefused) {
  struct Case {
    const char* Name;
    uint64_t MaxMapCost;  // 0: the default
    std::string Query;
    long Status;
  };
  const Case Cases[] = {
      // The costliest map the query limits allow: over a second of a worker before.
      {"costliest", 0, MapQueryText("2048x2048", 2, 32, 64, true), 422},
      {"largest image", 0, MapQueryText("2048x2048", 2, 0, 5, false), 422},
      {"just over: one wide filled path", 0, MapQueryText("2048x1440", 2, 1, 64, true), 422},
      {"just under the bound", 0, MapQueryText("2048x1440", 2, 0, 5, false), 200},
      {"many wide filled paths", 0, MapQueryText("1024x1024", 2, 32, 64, true), 200},
      // A plain map costs its pixels: at the bound is drawn, one row over is not.
      {"at a low bound", 64 * 64, "?size=64x64", 200},
      {"over a low bound", 64 * 64, "?size=64x65", 422},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TServerOptions Options = WithData();
    if (C.MaxMapCost != 0)
      Options.Limits.MaxMapCost = C.MaxMapCost;
    TRunningFront Front(Options);
    const auto Reply = Get(Front.BaseUrl() + kMapPath + C.Query);
    ASSERT_EQ(Reply.CurlCode, 0) << Reply.CurlError;
    EXPECT_EQ(Reply.Status, C.Status) << Reply.Body.substr(0, 300);
    const auto Metrics = Get(Front.BaseUrl() + kMetricsPath).Body;
    if (C.Status == 200) {
      EXPECT_EQ(Reply.ContentType, "image/png");
      EXPECT_EQ(MetricValue(Metrics, "orbitrace_http_refusals_total{reason=\"map_cost\"}"), 0);
    } else {
      const std::string Why = json::parse(Reply.Body, nullptr, false).value("error", "");
      EXPECT_NE(Why.find("too long to draw"), std::string::npos) << Reply.Body;
      EXPECT_NE(Why.find("limit of " + std::to_string(C.MaxMapCost != 0 ? C.MaxMapCost : kMaxMapCost)),
                std::string::npos)
          << Why;
      EXPECT_EQ(MetricValue(Metrics, "orbitrace_http_refusals_total{reason=\"map_cost\"}"), 1);
      EXPECT_EQ(MetricValue(Metrics, "orbitrace_http_requests_total{endpoint=\"map\",status=\"422\"}"), 1);
    }
  }
}

// Answered within kPrompt with 200, or a failure that says how long it took.
void ExpectPrompt(const THttpCall& Call, const char* What) {
  SCOPED_TRACE(What);
  const auto Start = TClock::now();
  const auto Reply = Fetch(Call);
  const auto Took = TClock::now() - Start;
  EXPECT_EQ(Reply.Status, 200) << Reply.CurlError << Reply.Body.substr(0, 200);
  EXPECT_LT(Took, kPrompt) << std::chrono::duration_cast<std::chrono::milliseconds>(Took).count() << " ms";
}

// One worker per lane, and clients that keep the costly lane's worker busy with a
// queue behind it (over a second of work waiting): a lookup and a small map still
// come back at once, since neither waits in that queue.
TEST(FrontLanes, CostlyMapsDoNotStarveLookupsOrSmallMaps) {
  TServerOptions Options = WithData();
  Options.Limits.Workers = 1;
  TRunningFront Front(Options);
  const std::string Base = Front.BaseUrl();
  const std::string Costly = Base + kMapPath + MapQueryText("2048x1440", 2, 0, 5, false);
  constexpr int kClients = 8, kMostPerClient = 20;
  constexpr auto kMostTime = 15s;
  std::atomic<bool> Stop{false};
  std::atomic<int> Drawn{0};
  const auto Until = TClock::now() + kMostTime;
  std::vector<std::future<void>> Clients;
  for (int C = 0; C < kClients; ++C)
    Clients.push_back(std::async(std::launch::async, [&] {
      for (int I = 0; I < kMostPerClient && !Stop && TClock::now() < Until; ++I)
        if (Get(Costly).Status == 200)
          ++Drawn;
    }));

  // Measured only once maps are waiting in the costly lane.
  bool Saturated = false;
  for (int I = 0; I < 100 && !Saturated; ++I) {
    std::this_thread::sleep_for(50ms);
    const auto Metrics = Get(Base + kMetricsPath).Body;
    Saturated = MetricValue(Metrics, "orbitrace_work_lane_queue_depth{lane=\"map_costly\"}") >= 4;
  }
  EXPECT_TRUE(Saturated) << "the costly maps never queued up";
  for (int I = 0; I < 3; ++I) {
    ExpectPrompt({.Method = "POST", .Url = Base + kGeoPath, .Body = kLookupBody}, "lookup");
    ExpectPrompt({.Url = Base + kMapPath + "?size=64x64"}, "64x64 map");
  }
  const auto Metrics = Get(Base + kMetricsPath).Body;
  EXPECT_GE(MetricValue(Metrics, "orbitrace_work_lane_queue_depth{lane=\"map_costly\"}"), 1)
      << "the costly lane emptied while the others were measured";
  EXPECT_EQ(MetricValue(Metrics, "orbitrace_work_lane_workers{lane=\"map_costly\"}"), 1);
  Stop = true;
  for (auto& C : Clients)
    C.get();
  EXPECT_GE(Drawn, 1);
}

// Each lane has its own queue: a burst of costly maps over their queue is refused with
// 503 while lookups and small maps, in lanes of their own, are all served.
TEST(FrontLanes, AFullLaneRefusesOnlyItsOwnKind) {
  TServerOptions Options = WithData();
  Options.Limits.Workers = 1;
  Options.Limits.MaxQueuedJobs = 1;
  TRunningFront Front(Options);
  const std::string Base = Front.BaseUrl();
  const std::string Costly = Base + kMapPath + MapQueryText("1024x1024", 2, 8, 16, true);
  constexpr int kBurst = 6;
  std::vector<std::future<THttpResult>> Burst;
  for (int I = 0; I < kBurst; ++I)
    Burst.push_back(std::async(std::launch::async, [&Costly] { return Get(Costly); }));
  std::this_thread::sleep_for(100ms);
  for (int I = 0; I < 3; ++I) {
    ExpectPrompt({.Method = "POST", .Url = Base + kGeoPath, .Body = kLookupBody}, "lookup");
    ExpectPrompt({.Url = Base + kMapPath + "?size=64x64"}, "64x64 map");
  }
  int Refused = 0;
  for (auto& R : Burst) {
    const THttpResult Reply = R.get();
    ASSERT_EQ(Reply.CurlCode, 0) << Reply.CurlError;
    if (Reply.Status == 503) {
      ++Refused;
      EXPECT_NE(Reply.Body.find("busy"), std::string::npos) << Reply.Body;
    } else {
      EXPECT_EQ(Reply.Status, 200);
    }
  }
  // One drawn, one waiting: the rest found the queue full.
  EXPECT_GE(Refused, 1);
  const auto Metrics = Get(Base + kMetricsPath).Body;
  EXPECT_EQ(MetricValue(Metrics, "orbitrace_http_refusals_total{reason=\"queue_full\"}"), Refused);
  EXPECT_EQ(MetricValue(Metrics, "orbitrace_http_requests_total{endpoint=\"geo\",status=\"200\"}"), 3);
}

}  // namespace
}  // namespace orbitrace::test
