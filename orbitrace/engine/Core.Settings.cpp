#include "Core.Settings.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace orbitrace {

namespace {

std::mutex GMutex;
TServiceEndpoints GEndpoints;

std::string Variable(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value != nullptr ? Value : "";
}

}  // namespace

std::string CheckBaseUrl(const std::string& Setting, const std::string& Url) {
  std::string Result = Url;
  if (!Result.empty() && Result.back() == '/')
    Result.pop_back();
  size_t HostStart = 0;
  if (Result.rfind("http://", 0) == 0)
    HostStart = 7;
  else if (Result.rfind("https://", 0) == 0)
    HostStart = 8;
  const std::string Host = HostStart != 0 ? Result.substr(HostStart) : "";
  const bool Bad = HostStart == 0 || Host.empty() || Host.find_first_of("/?#@ \t\r\n") != std::string::npos;
  if (Bad)
    throw std::invalid_argument(Setting + "=\"" + Url +
                                "\" is not a base URL: give scheme, host and optional port, "
                                "e.g. https://geo.example.net:8443");
  return Result;
}

TServiceEndpoints EndpointsFromEnvironment() {
  const std::string Geo = Variable(kGeoUrlVariable);
  const std::string Map = Variable(kMapUrlVariable);
  return TServiceEndpoints{Geo.empty() ? "" : CheckBaseUrl(kGeoUrlVariable, Geo),
                           Map.empty() ? "" : CheckBaseUrl(kMapUrlVariable, Map)};
}

TServiceEndpoints ServiceEndpoints() {
  std::lock_guard Lock(GMutex);
  // Returns a copy under the lock, so a caller never sees a pair half set.
  return GEndpoints;
}

void SetServiceEndpoints(const TServiceEndpoints& Value) {
  std::lock_guard Lock(GMutex);
  GEndpoints = Value;
}

}  // namespace orbitrace
