/*
 * Looks up the places of a watch's responders in batches, with one request at a time, each on a
 * detached thread. Add collects addresses not seen before, up to kMaxLookedUp. Start moves the
 * waiting ones into a shared job and posts them to the geolocation service, but only when nothing
 * is out and no retry pause runs. Take, polled by the owner, returns the job's answer once it is
 * done. On failure, Take puts the job's addresses back in front and pauses further requests. Only
 * the job, held by shared pointer, passes between the two threads.
 */
#include "Core.Watch.Lookup.h"

#include "Core.Http.h"
#include "Core.Routing.Geo.h"
#include "Core.Settings.h"
#include "Core.Thread.h"

#include <mutex>
#include <thread>

namespace orbitrace {

namespace {

constexpr long kHttpOk = 200;

}  // namespace

// Shared by the lookup and its request's thread, which may outlive the lookup.
struct TResponderLookup::TJob {
  std::vector<TIPAddr> Asked;
  std::mutex Mutex;
  bool Done = false;
  TAnswer Answer;
};

TResponderLookup::TResponderLookup(const TIPAddr& Target, std::string GeoBaseUrl)
    : FTarget(Target), FGeoBaseUrl(std::move(GeoBaseUrl)) {}

TResponderLookup::~TResponderLookup() = default;

void TResponderLookup::Add(const TIPAddr& Address) {
  // Once kMaxLookedUp addresses have been seen, every further new one is dropped and never looked
  // up.
  if (FSeen.size() >= kMaxLookedUp)
    return;
  if (FSeen.insert(Address).second)
    FWaiting.push_back(Address);
}

void TResponderLookup::Start(TClock::time_point Now) {
  if (FJob || FWaiting.empty() || Now < FPausedUntil)
    return;
  auto Job = std::make_shared<TJob>();
  Job->Asked.swap(FWaiting);
  // The request takes the trace's form: the responders as hops, in the order found.
  TComputerList Hops;
  TLocationList Keys;
  for (const auto& Address : Job->Asked) {
    TComputerItem& Hop = Hops.Add(std::make_unique<TComputerItem>());
    Hop.SetResult(prExpired);
    Hop.SetIPAddr(Address);
    Keys.AddOrSetValue(Address, std::make_unique<TLocationItem>());
  }
  const std::string Request = BuildGeoRequest(FTarget, Hops, Keys);
  const std::string BaseUrl = FGeoBaseUrl;
  // The thread captures copies of the request, URL and keys and touches only the job, so the
  // lookup may be destroyed while the thread runs.
  FJob = Job;
  // Detached: a stop must not wait for a slow service; the job is all it touches.
  std::thread([Job, Request, BaseUrl, Keys = std::move(Keys)]() mutable {
    TAnswer Answer;
    try {
      if (BaseUrl.empty())
        throw EHttpError(std::string("No geolocation service is configured (") + kGeoUrlVariable + ")");
      std::string Body;
      const long Status = HttpPost(BaseUrl + kGeoPath, "application/json", Request, Body);
      if (Status != kHttpOk)
        throw EHttpError("The geolocation service answered with status " + std::to_string(Status));
      if (!ParseGeoData(Body, Keys))
        throw EHttpError("The geolocation service's reply is not a list of places");
      Answer.Locations.CloneFrom(Keys);
    } catch (...) {
      Answer.Error = ExceptionMessage(std::current_exception());
    }
    std::lock_guard Lock(Job->Mutex);
    Job->Answer = std::move(Answer);
    Job->Done = true;
  }).detach();
}

bool TResponderLookup::Out() const {
  return FJob != nullptr;
}

std::optional<TResponderLookup::TAnswer> TResponderLookup::Take(TClock::time_point Now) {
  if (!FJob)
    return std::nullopt;
  std::optional<TAnswer> Answer;
  {
    std::lock_guard Lock(FJob->Mutex);
    if (!FJob->Done)
      return std::nullopt;
    Answer = std::move(FJob->Answer);
  }
  if (!Answer->Error.empty()) {
    // Inserted at the front, so responders added while the request was out still wait behind
    // these, keeping their order.
    FWaiting.insert(FWaiting.begin(), FJob->Asked.begin(), FJob->Asked.end());
    FPausedUntil = Now + kLookupRetryPause;
  }
  FJob.reset();
  return Answer;
}

}  // namespace orbitrace
