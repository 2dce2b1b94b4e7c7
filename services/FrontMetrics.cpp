/*
 * Builds the HTTP front's metrics in the Prometheus text format: requests by endpoint and status,
 * a latency histogram per endpoint, refusals by reason, and gauges supplied by the caller.
 * CountRequest updates the request counts and histogram under FLock. Refusals are atomic counters,
 * counted and read without the lock. Render holds the lock only while writing the locked maps,
 * then appends the refusals and the caller's TFrontGauges snapshot. Each family's HELP and TYPE
 * lines come before its samples.
 */
#include "FrontMetrics.h"

#include <cstdio>

namespace orbitrace {

namespace {

// These strings become the reason label; rfCount, or any value outside the list, is written as
// "other".
const char* RefusalName(TRefusal Reason) {
  switch (Reason) {
    case rfQueueFull:
      return "queue_full";
    case rfQueueWait:
      return "queue_wait";
    case rfHeaderCount:
      return "header_count";
    case rfBodySize:
      return "body_size";
    case rfDeadline:
      return "request_deadline";
    case rfStopping:
      return "stopping";
    case rfFraming:
      return "framing";
    case rfNulInTarget:
      return "nul_in_target";
    case rfHeadSize:
      return "head_size";
    case rfMapCost:
      return "map_cost";
    case rfCount:
      break;
  }
  return "other";
}

void Family(std::string& Out, const char* Name, const char* Type, const char* Help) {
  Out += std::string("# HELP ") + Name + " " + Help + "\n# TYPE " + Name + " " + Type + "\n";
}

void Sample(std::string& Out, const std::string& Name, double Value) {
  char Text[64];
  // %.17g prints enough digits for the double to read back exactly; the leading space separates
  // the value from the name, so 3 gives " 3".
  std::snprintf(Text, sizeof Text, " %.17g\n", Value);
  Out += Name + Text;
}

// A metric of one sample, with its family's lines.
template <typename TValue>
void Gauge(std::string& Out, const char* Name, const char* Help, TValue Value) {
  Family(Out, Name, "gauge", Help);
  Sample(Out, Name, static_cast<double>(Value));
}

// The lanes' sum without a label, then each lane's own family (lane="geo", ...).
void LaneGauges(std::string& Out, const char* Name, const char* LaneMetric, const char* Help,
                const std::array<int64_t, lnCount>& Values) {
  // For example, lanes holding 2, 3 and 1 give an unlabelled 6 under Name, then three labelled
  // samples under LaneMetric.
  int64_t Sum = 0;
  for (const int64_t V : Values)
    Sum += V;
  Gauge(Out, Name, Help, Sum);
  Family(Out, LaneMetric, "gauge", Help);
  for (int L = 0; L < lnCount; ++L)
    Sample(Out, std::string(LaneMetric) + "{lane=\"" + LaneName(static_cast<TLane>(L)) + "\"}",
           static_cast<double>(Values[L]));
}

}  // namespace

// The lane label's values; lnCount and unknown values become "other".
const char* LaneName(TLane Lane) {
  switch (Lane) {
    case lnGeo:
      return "geo";
    case lnMap:
      return "map";
    case lnCostlyMap:
      return "map_costly";
    case lnCount:
      break;
  }
  return "other";
}

// epOther and epCount share the label "other"; the health endpoint is labelled "healthz".
const char* EndpointName(TEndpoint Endpoint) {
  switch (Endpoint) {
    case epGeo:
      return "geo";
    case epMap:
      return "map";
    case epHealth:
      return "healthz";
    case epMetrics:
      return "metrics";
    case epOther:
    case epCount:
      break;
  }
  return "other";
}

void TFrontMetrics::CountRequest(TEndpoint Endpoint, int Status, std::chrono::steady_clock::duration Took) {
  // The conversion to seconds happens before taking the lock, keeping the locked section short.
  const double Seconds = std::chrono::duration<double>(Took).count();
  std::lock_guard<std::mutex> Guard(FLock);
  // Keyed by the endpoint and status pair; the first request of a pair creates its count at zero.
  ++FRequests[{Endpoint, Status}];
  THistogram& H = FLatency[Endpoint];
  size_t Bucket = 0;
  // Stops at the first bound not below Seconds, so a time equal to a bound counts in that bound's
  // bucket. A time past every bound lands in slot kBounds.size(), the +Inf bucket.
  while (Bucket < kBounds.size() && Seconds > kBounds[Bucket])
    ++Bucket;
  ++H.Buckets[Bucket];
  H.Sum += Seconds;
  ++H.Count;
}

void TFrontMetrics::CountRefusal(TRefusal Reason) {
  // No lock is taken here; the counters are atomic and Render reads them with load.
  ++FRefusals[Reason];
}

uint64_t TFrontMetrics::Refusals(TRefusal Reason) const {
  return FRefusals[Reason];
}

std::string TFrontMetrics::Render(const TFrontGauges& G) const {
  std::string Out;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    Family(Out, "orbitrace_http_requests_total", "counter", "Requests answered, by endpoint and status.");
    for (const auto& [Key, Count] : FRequests)
      Sample(Out,
             std::string("orbitrace_http_requests_total{endpoint=\"") +
                 EndpointName(static_cast<TEndpoint>(Key.first)) + "\",status=\"" +
                 std::to_string(Key.second) + "\"}",
             static_cast<double>(Count));
    Family(Out, "orbitrace_http_request_duration_seconds", "histogram",
           "Time from a request's headers to its reply's last byte, by endpoint.");
    // Every endpoint gets its histogram, even with no requests, so its series appear from the
    // start.
    for (int E = 0; E < epCount; ++E) {
      const THistogram& H = FLatency[E];
      const std::string Label = std::string("endpoint=\"") + EndpointName(static_cast<TEndpoint>(E)) + "\"";
      uint64_t Cumulative = 0;
      // Buckets holds per-bucket counts; the running sum turns them into the cumulative le counts
      // the format expects, the last (+Inf) equalling Count.
      for (size_t B = 0; B <= kBounds.size(); ++B) {
        Cumulative += H.Buckets[B];
        char Le[32];
        if (B < kBounds.size())
          std::snprintf(Le, sizeof Le, "%g", kBounds[B]);
        else
          std::snprintf(Le, sizeof Le, "+Inf");
        Sample(Out, "orbitrace_http_request_duration_seconds_bucket{" + Label + ",le=\"" + Le + "\"}",
               static_cast<double>(Cumulative));
      }
      Sample(Out, "orbitrace_http_request_duration_seconds_sum{" + Label + "}", H.Sum);
      Sample(Out, "orbitrace_http_request_duration_seconds_count{" + Label + "}",
             static_cast<double>(H.Count));
    }
  }
  // Written after the lock is released, since the refusal counters need no lock.
  Family(Out, "orbitrace_http_refusals_total", "counter",
         "Requests and connections refused or closed by a limit, by reason.");
  // Every reason is written, zero counts included.
  for (int R = 0; R < rfCount; ++R)
    Sample(Out,
           std::string("orbitrace_http_refusals_total{reason=\"") + RefusalName(static_cast<TRefusal>(R)) +
               "\"}",
           static_cast<double>(FRefusals[R].load()));

  Gauge(Out, "orbitrace_http_connections_open", "Client connections open now.", G.ConnectionsOpen);
  LaneGauges(Out, "orbitrace_work_queue_depth", "orbitrace_work_lane_queue_depth",
             "Lookups and maps waiting for a worker.", G.QueueDepth);
  LaneGauges(Out, "orbitrace_work_queue_capacity", "orbitrace_work_lane_queue_capacity",
             "Jobs the queues hold before they refuse with 503.", G.QueueCapacity);
  LaneGauges(Out, "orbitrace_workers", "orbitrace_work_lane_workers",
             "Threads that draw maps and look addresses up.", G.Workers);
  Gauge(Out, "orbitrace_map_pixels_drawing", "Pixels of the maps being drawn now (width*height*scale^2).",
        G.PixelsDrawing);
  Gauge(Out, "orbitrace_map_pixels_drawing_peak", "The most pixels drawn at once since the start.",
        G.PixelsPeak);
  Gauge(Out, "orbitrace_map_pixel_budget", "The pixels that may be drawn at once.", G.PixelBudget);
  // A negative epoch means no database build date is known, and the gauge is left out.
  if (G.GeoBuildEpoch >= 0)
    Gauge(Out, "orbitrace_geo_database_build_timestamp_seconds",
          "Build date of the GeoLite2 database in service (its metadata's build_epoch).", G.GeoBuildEpoch);
  return Out;
}

}  // namespace orbitrace
