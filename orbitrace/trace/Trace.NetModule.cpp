// The module side of orbitrace-net.so: its entry point hands out the HTTP client and
// the own services, with every error turned into text.

#include "Trace.NetModule.h"

#include "Core.Http.h"

#include <exception>

namespace orbitrace {

namespace {

template <typename TCall>
bool Guarded(std::string& Error, TCall Call) {
  try {
    Call();
    return true;
  } catch (const std::exception& E) {
    Error = E.what();
    return false;
  }
}

bool Prepare(std::string& Error) {
  return Guarded(Error, [] { PrepareHttp(); });
}

bool StartServices(TMapData Maps, int ListenSocket, std::shared_ptr<void>& Keeper, std::string& Error) {
  return Guarded(Error, [&] {
    std::string BaseUrl;
    Keeper = StartLocalServices(Maps, ListenSocket, BaseUrl);
  });
}

long Get(const std::string& Url, std::string& Body, std::string& Error) {
  long Status = -1;
  return Guarded(Error, [&] { Status = HttpGet(Url, Body); }) ? Status : -1;
}

long Post(const std::string& Url, const std::string& ContentType, const std::string& Data, std::string& Body,
          std::string& Error) {
  long Status = -1;
  return Guarded(Error, [&] { Status = HttpPost(Url, ContentType, Data, Body); }) ? Status : -1;
}

const TNetModule kModule{kNetModuleVersion, &Prepare, &StartServices, &Get, &Post};

}  // namespace

}  // namespace orbitrace

extern "C" __attribute__((visibility("default"))) const orbitrace::TNetModule* OrbitraceNetModule() {
  return &orbitrace::kModule;
}
