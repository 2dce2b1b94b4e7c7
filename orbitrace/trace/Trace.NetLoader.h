#pragma once

// orbitrace-trace's network side, loaded from orbitrace-net.so (Trace.NetModule.h) on a
// thread of its own while the trace begins, so that the first probe does not wait for
// libcurl, libmicrohttpd and their TLS libraries. In this program the engine's
// HttpGet() and HttpPost() are defined here: they forward to the module, once it is
// there.

#include "Core.Settings.h"
#include "Trace.NetModule.h"

#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace orbitrace {

class TNetLoader {
public:
  // Takes the settings; when one leaves a service to the program, binds a loopback
  // socket for its own services, which the module starts on it once loaded (requests
  // that come first wait in the socket's queue). Then starts loading. Throws when a
  // setting is malformed or no socket can be had. One loader at a time.
  explicit TNetLoader(TMapData Maps);
  // Waits for the load, then stops the own services.
  ~TNetLoader();

  // Known at once: the settings, or the own services' socket.
  const TServiceEndpoints& Endpoints() const noexcept { return FEndpoints; }
  // Waits for the module and the own services; throws EHttpError when either failed.
  // Any thread may call it.
  const TNetModule& Module();

  TNetLoader(const TNetLoader&) = delete;
  TNetLoader& operator=(const TNetLoader&) = delete;

private:
  struct TLoaded {
    const TNetModule* Module = nullptr;
    std::shared_ptr<void> Services;
    std::string Error;
  };
  static TLoaded Load(TMapData Maps, int ListenSocket);
  // The load's result, waited for once; under FMutex.
  TLoaded& Loaded();

  TServiceEndpoints FEndpoints;
  std::future<TLoaded> FLoading;
  // The watches of several targets look up places at once.
  std::mutex FMutex;
  TLoaded FLoaded;
  bool FWaited = false;
};

}  // namespace orbitrace
