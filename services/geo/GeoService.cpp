#include "GeoService.h"

#include "GeoReply.h"
#include "GeoRequest.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace orbitrace {

namespace {

constexpr int StatusOk = 200;
constexpr int StatusInternalError = 500;
constexpr int StatusUnavailable = 503;
constexpr const char* JsonType = "application/json";

TGeoReply Refusal(int Status, const std::string& Reason) {
  return {Status, JsonType, ErrorBody(Reason)};
}

}  // namespace

TGeoService::TGeoService(const std::string& DatabasePath, TDataFiles Files) {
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
    return Refusal(StatusUnavailable, "geolocation is unavailable: " + FStatus);
  try {
    const TGeoRequest Request = ParseGeoRequest(Body);
    return {StatusOk, JsonType, JsonText(BuildGeoReply(*FDatabase, Networks, Request))};
  } catch (const EGeoRequestError& E) {
    return Refusal(E.Status(), E.what());
  } catch (const std::runtime_error& E) {
    return Refusal(StatusInternalError, E.what());
  }
}

}  // namespace orbitrace
