#include "Core.Settings.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace orbitrace {

namespace {

std::mutex GMutex;
TServiceEndpoints GEndpoints;

std::string Variable(const char* Name) {
  const char* value = std::getenv(Name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string CheckBaseUrl(const std::string& Setting, const std::string& Url) {
  std::string result = Url;
  if (!result.empty() && result.back() == '/') result.pop_back();
  size_t hostStart = 0;
  if (result.rfind("http://", 0) == 0) hostStart = 7;
  else if (result.rfind("https://", 0) == 0) hostStart = 8;
  const std::string host = hostStart != 0 ? result.substr(hostStart) : "";
  const bool bad = hostStart == 0 || host.empty() ||
                   host.find_first_of("/?#@ \t\r\n") != std::string::npos;
  if (bad)
    throw std::invalid_argument(Setting + "=\"" + Url +
                                "\" is not a base URL: give scheme, host and optional port, "
                                "e.g. https://geo.example.net:8443");
  return result;
}

TServiceEndpoints EndpointsFromEnvironment() {
  const std::string geo = Variable(GeoUrlVariable);
  const std::string map = Variable(MapUrlVariable);
  return TServiceEndpoints{geo.empty() ? "" : CheckBaseUrl(GeoUrlVariable, geo),
                           map.empty() ? "" : CheckBaseUrl(MapUrlVariable, map)};
}

TServiceEndpoints ServiceEndpoints() {
  std::lock_guard lock(GMutex);
  return GEndpoints;
}

void SetServiceEndpoints(const TServiceEndpoints& Value) {
  std::lock_guard lock(GMutex);
  GEndpoints = Value;
}

}  // namespace orbitrace
