#pragma once

// The places of a watch's responders: each new responder is looked up once, with the
// others found meanwhile, on a thread of its own, so that the rounds keep their cadence
// however slowly the geolocation service answers.

#include "Core.Routing.Records.h"
#include "Core.Routing.Threads.h"
#include "Core.Watch.Stats.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace orbitrace {

// Responders looked up in one watch at most: as many as the TTLs' statistics count.
inline constexpr size_t kMaxLookedUp = static_cast<size_t>(kMaxTtl) * kMaxResponders;
// After a failed request, the next one waits this long.
inline constexpr std::chrono::seconds kLookupRetryPause{30};

class TResponderLookup {
public:
  using TClock = std::chrono::steady_clock;

  struct TAnswer {
    TLocationList Locations;  // every responder asked, blank where the service knew nothing
    std::string Error;        // empty when the service answered
  };

  TResponderLookup(const TIPAddr& Target, std::string GeoBaseUrl);
  // A request still out is left to end on its own; nothing of it reaches this object.
  ~TResponderLookup();
  TResponderLookup(const TResponderLookup&) = delete;
  TResponderLookup& operator=(const TResponderLookup&) = delete;

  // A round's responder, in TTL order; one not seen before waits for the next request.
  void Add(const TIPAddr& Address);
  // Sends the waiting responders when no request is out and no retry pause runs.
  void Start(TClock::time_point Now);
  // True while a request is out.
  bool Out() const;
  // Responders waiting for a request.
  size_t Waiting() const noexcept { return FWaiting.size(); }
  // The answer of a finished request, once; the responders of a failed one wait again.
  std::optional<TAnswer> Take(TClock::time_point Now);

private:
  struct TJob;

  TIPAddr FTarget;
  std::string FGeoBaseUrl;
  std::unordered_set<TIPAddr, TIPAddrRawHash, TIPAddrRawEqual> FSeen;
  std::vector<TIPAddr> FWaiting;
  std::shared_ptr<TJob> FJob;
  TClock::time_point FPausedUntil{};
};

}  // namespace orbitrace
