#pragma once

// What the service front counts, and its text for GET /metrics (the Prometheus text
// exposition format, version 0.0.4).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace orbitrace {

enum TEndpoint : int { epGeo, epMap, epHealth, epMetrics, epOther, epCount };

// The work queues, each with workers of its own: lookups never wait behind maps, and
// cheap maps never behind costly ones (MapCost.h).
enum TLane : int { lnGeo, lnMap, lnCostlyMap, lnCount };

// Why a request or a connection was refused before its endpoint saw it. A refusal is
// counted once its answer is queued (or, for one closed without an answer, once closed).
enum TRefusal : int {
  rfQueueFull,
  rfQueueWait,
  rfHeaderCount,
  rfBodySize,
  rfDeadline,
  rfStopping,
  rfFraming,      // conflicting Content-Length headers, a Transfer-Encoding other than chunked
  rfNulInTarget,  // %00 in the path or the query
  rfHeadSize,     // a request line or query that libmicrohttpd could not hold
  rfMapCost,      // a map above the front's MaxMapCost
  rfCount
};

// The gauges read at each scrape.
struct TFrontGauges {
  int64_t ConnectionsOpen = 0;
  // By lane; the unlabelled gauges are their sums.
  std::array<int64_t, lnCount> QueueDepth{};
  std::array<int64_t, lnCount> QueueCapacity{};
  std::array<int64_t, lnCount> Workers{};
  uint64_t PixelsDrawing = 0;
  uint64_t PixelsPeak = 0;
  uint64_t PixelBudget = 0;
  int64_t GeoBuildEpoch = -1;  // -1: no database in service
};

class TFrontMetrics {
public:
  void CountRequest(TEndpoint Endpoint, int Status, std::chrono::steady_clock::duration Took);
  void CountRefusal(TRefusal Reason);
  uint64_t Refusals(TRefusal Reason) const;

  std::string Render(const TFrontGauges& Gauges) const;

private:
  // Upper bounds of the latency buckets, in seconds: lookups take about a millisecond,
  // the largest maps about a second.
  static constexpr std::array<double, 14> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,    0.25,  0.5,    1,     2.5,  5,     10};
  struct THistogram {
    std::array<uint64_t, kBounds.size() + 1> Buckets{};  // the last one: above every bound
    double Sum = 0;
    uint64_t Count = 0;
  };

  mutable std::mutex FLock;
  std::map<std::pair<int, int>, uint64_t> FRequests;  // (endpoint, status) → count
  std::array<THistogram, epCount> FLatency{};
  std::array<std::atomic<uint64_t>, rfCount> FRefusals{};
};

const char* EndpointName(TEndpoint Endpoint);
const char* LaneName(TLane Lane);

}  // namespace orbitrace
