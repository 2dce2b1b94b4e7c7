#pragma once

// The command line's network side, as a module of its own (orbitrace-net.so): the HTTP
// client and the program's own services, with the libraries they need (libcurl and
// its TLS stack, libmicrohttpd, libmaxminddb, cairo). Loading those takes longer than
// the rest of the start-up together, so orbitrace-trace loads the module on a thread of
// its own while its first probes go out (Trace.NetLoader.h).

#include "Trace.Services.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orbitrace {

// Both sides are built together; a module of another build is refused.
inline constexpr uint32_t kNetModuleVersion = 1;
inline constexpr const char* kNetModuleEntry = "OrbitraceNetModule";
// Where the module lies, relative to the program's own directory: the build tree and
// the installed tree alike.
inline constexpr const char* kNetModulePath = "../lib/orbitrace/orbitrace-net.so";

// What the module offers. Errors cross as text: the module's exception types are its
// own and cannot be caught by type on the other side.
struct TNetModule {
  uint32_t Version;
  // PrepareHttp(); false with the reason in Error.
  bool (*Prepare)(std::string& Error);
  // StartLocalServices(); false with the reason in Error.
  bool (*StartServices)(TMapData Maps, int ListenSocket, std::shared_ptr<void>& Keeper, std::string& Error);
  // HttpGet() and HttpPost(); -1 with the reason in Error when no response came.
  long (*Get)(const std::string& Url, std::string& Body, std::string& Error);
  long (*Post)(const std::string& Url, const std::string& ContentType, const std::string& Data,
               std::string& Body, std::string& Error);
};

}  // namespace orbitrace

// The module's one exported symbol.
extern "C" const orbitrace::TNetModule* OrbitraceNetModule();
