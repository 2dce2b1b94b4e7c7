/*
 * Exposes the geolocation endpoint as a body-in, status-and-body-out call over one database opened
 * at construction. If opening fails, the reason is kept and every request gets 503.
 */
#include "GeoService.h"

#include "GeoReply.h"
#include "GeoRequest.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace orbitrace {

namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusInternalError = 500;
constexpr int kStatusUnavailable = 503;
constexpr const char* kJsonType = "application/json";

TGeoReply Refusal(int Status, const std::string& Reason) {
  return {Status, kJsonType, ErrorBody(Reason)};
}

}  // namespace

TGeoService::TGeoService(const std::string& DatabasePath, TDataFiles Files) {
  // Open failures are caught, so the constructor does not throw them; FDatabase stays null and
  // FStatus holds the reason.
  try {
    FDatabase = TGeoDatabase::Open(DatabasePath, Files);
    FStatus = FDatabase->Description();
  } catch (const std::runtime_error& E) {
    FStatus = E.what();
  }
}

TGeoService::~TGeoService() = default;

int64_t TGeoService::BuildEpoch() const {
  return FDatabase ? FDatabase->BuildEpoch() : -1;
}

TGeoReply TGeoService::Handle(std::string_view Body, const TNetworkTable* Networks) const {
  if (!FDatabase)
    return Refusal(kStatusUnavailable, "geolocation is unavailable: " + FStatus);
  try {
    const TGeoRequest Request = ParseGeoRequest(Body);
    return {kStatusOk, kJsonType, JsonText(BuildGeoReply(*FDatabase, Networks, Request))};
  } catch (const EGeoRequestError& E) {
    return Refusal(E.Status(), E.what());
  } catch (const std::runtime_error& E) {
    // Damaged-database errors from the lookup end up here as 500 with their message.
    return Refusal(kStatusInternalError, E.what());
  }
}

}  // namespace orbitrace
