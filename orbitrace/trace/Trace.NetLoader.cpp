/*
 * Loads the network module on a background thread and routes the engine's HttpGet and HttpPost
 * through it. The constructor gives each unset service URL a loopback listener, then starts Load
 * with std::async. Load finds the shared library beside the executable, checks its entry point and
 * version, hands the listening socket to the module's services and prepares HTTP, returning the
 * module or an error text. Module() waits under the mutex for that single result and throws
 * EHttpError on failure. The free HTTP functions reach it through the global pointer that the
 * constructor sets and the destructor clears.
 */
#include "Trace.NetLoader.h"

#include "Core.Http.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace orbitrace {

namespace {

// The loader of this process, for the engine's HTTP calls.
TNetLoader* GLoader = nullptr;

// Keeps the executable's directory, up to and including its last slash, and appends the module's
// relative path. readlink writes no terminator, so the returned length bounds the string:
// /usr/bin/orbitrace-trace gives /usr/bin/ followed by that path.
std::string ModulePath() {
  char Path[PATH_MAX];
  const ssize_t Size = readlink("/proc/self/exe", Path, sizeof Path - 1);
  if (Size <= 0)
    throw std::runtime_error(std::string("cannot find the program's own path: ") + std::strerror(errno));
  std::string Program(Path, static_cast<size_t>(Size));
  return Program.substr(0, Program.rfind('/') + 1) + kNetModulePath;
}

// A socket listening on 127.0.0.1 and a free port; its URL in BaseUrl.
int ListenOnLoopback(std::string& BaseUrl) {
  const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address has port 0, so bind lets the kernel pick a free port; getsockname then
  // reads the chosen port back into Address for the URL.
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  if (Fd < 0 || bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      listen(Fd, SOMAXCONN) != 0 || getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
    // errno is saved before close, which could overwrite it.
    const int Error = errno;
    if (Fd >= 0)
      close(Fd);
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1 for the own services: ") +
                             std::strerror(Error));
  }
  BaseUrl = "http://127.0.0.1:" + std::to_string(ntohs(Address.sin_port));
  return Fd;
}

}  // namespace

// A socket is bound only when a service URL is unset, and both unset URLs then share one base URL.
// From here the socket goes by value to Load on the background thread, which closes it or hands it
// to the services.
TNetLoader::TNetLoader(TMapData Maps) : FEndpoints(EndpointsFromEnvironment()) {
  int Socket = -1;
  if (FEndpoints.GeoBaseUrl.empty() || FEndpoints.MapBaseUrl.empty()) {
    std::string BaseUrl;
    Socket = ListenOnLoopback(BaseUrl);
    if (FEndpoints.GeoBaseUrl.empty())
      FEndpoints.GeoBaseUrl = BaseUrl;
    if (FEndpoints.MapBaseUrl.empty())
      FEndpoints.MapBaseUrl = BaseUrl;
  }
  // GLoader is published only after the launch, so a throw from ListenOnLoopback leaves no global
  // behind.
  FLoading = std::async(std::launch::async, &TNetLoader::Load, Maps, Socket);
  GLoader = this;
}

TNetLoader::~TNetLoader() {
  // Clearing GLoader first makes later HttpGet and HttpPost calls throw. Loaded() blocks until
  // Load returns, so the services are reset only once they exist.
  GLoader = nullptr;
  const std::lock_guard<std::mutex> Lock(FMutex);
  Loaded().Services.reset();
}

TNetLoader::TLoaded& TNetLoader::Loaded() {
  // A future's result can be taken once only.
  if (!FWaited) {
    FWaited = true;
    FLoaded = FLoading.get();
  }
  return FLoaded;
}

// Runs on the async thread. A failure before the services start closes the socket and returns no
// module. A failed service start still returns the module with Error set, and Module() turns that
// into an exception.
TNetLoader::TLoaded TNetLoader::Load(TMapData Maps, int ListenSocket) {
  TLoaded Loaded;
  const auto GiveUp = [&](std::string Error) {
    if (ListenSocket >= 0)
      close(ListenSocket);  // refused connections, not a silent wait
    Loaded.Error = std::move(Error);
    return std::move(Loaded);
  };
  std::string Path;
  try {
    Path = ModulePath();
  } catch (const std::exception& E) {
    return GiveUp(E.what());
  }
  // Never closed: the services' threads run its code until the loader ends.
  void* Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr)
    return GiveUp("cannot load the network module: " + std::string(dlerror()));
  using TEntry = const TNetModule* (*)();
  auto Entry = reinterpret_cast<TEntry>(dlsym(Handle, kNetModuleEntry));
  const TNetModule* Module = Entry ? Entry() : nullptr;
  if (Module == nullptr || Module->Version != kNetModuleVersion)
    return GiveUp(Path + " is not this program's network module");
  std::string Error;
  // The socket is the services' from here, whether they start or not.
  if (ListenSocket >= 0 && !Module->StartServices(Maps, ListenSocket, Loaded.Services, Error))
    Loaded.Error = "the program's own services did not start: " + Error;
  // A failure here comes again, with its reason, at the first request.
  Module->Prepare(Error);
  Loaded.Module = Module;
  return Loaded;
}

const TNetModule& TNetLoader::Module() {
  const std::lock_guard<std::mutex> Lock(FMutex);
  // A missing module and a failed service start both make every request throw, with the stored
  // reason.
  const TLoaded& Done = Loaded();
  if (Done.Module == nullptr || !Done.Error.empty())
    throw EHttpError(Done.Error);
  return *Done.Module;
}

// ---- the engine's HTTP client in this program ----------------------------------------

namespace {

const TNetModule& LoadedModule() {
  if (GLoader == nullptr)
    throw EHttpError("HTTP client: the network module is not loaded");
  return GLoader->Module();
}

}  // namespace

long HttpGet(const std::string& Url, std::string& Body) {
  std::string Error;
  // A negative status means no response came; the module's text becomes an EHttpError on this
  // side, since its own exceptions cannot cross.
  const long Status = LoadedModule().Get(Url, Body, Error);
  if (Status < 0)
    throw EHttpError(Error);
  return Status;
}

long HttpPost(const std::string& Url, const std::string& ContentType, const std::string& Data,
              std::string& Body) {
  std::string Error;
  const long Status = LoadedModule().Post(Url, ContentType, Data, Body, Error);
  if (Status < 0)
    throw EHttpError(Error);
  return Status;
}

}  // namespace orbitrace
