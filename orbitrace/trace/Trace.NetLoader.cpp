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

std::string ModulePath() {
  char path[PATH_MAX];
  const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
  if (size <= 0) throw std::runtime_error(std::string("cannot find the program's own path: ") + std::strerror(errno));
  std::string program(path, static_cast<size_t>(size));
  return program.substr(0, program.rfind('/') + 1) + NetModulePath;
}

// A socket listening on 127.0.0.1 and a free port; its URL in BaseUrl.
int ListenOnLoopback(std::string& BaseUrl) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, SOMAXCONN) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1 for the own services: ") +
                             std::strerror(error));
  }
  BaseUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  return fd;
}

}  // namespace

TNetLoader::TNetLoader(TMapData Maps) : FEndpoints(EndpointsFromEnvironment()) {
  int socket = -1;
  if (FEndpoints.GeoBaseUrl.empty() || FEndpoints.MapBaseUrl.empty()) {
    std::string baseUrl;
    socket = ListenOnLoopback(baseUrl);
    if (FEndpoints.GeoBaseUrl.empty()) FEndpoints.GeoBaseUrl = baseUrl;
    if (FEndpoints.MapBaseUrl.empty()) FEndpoints.MapBaseUrl = baseUrl;
  }
  FLoading = std::async(std::launch::async, &TNetLoader::Load, Maps, socket);
  GLoader = this;
}

TNetLoader::~TNetLoader() {
  GLoader = nullptr;
  if (!FWaited) FLoaded = FLoading.get();
  FLoaded.Services.reset();
}

TNetLoader::TLoaded TNetLoader::Load(TMapData Maps, int ListenSocket) {
  TLoaded loaded;
  const auto giveUp = [&](std::string Error) {
    if (ListenSocket >= 0) close(ListenSocket);  // refused connections, not a silent wait
    loaded.Error = std::move(Error);
    return std::move(loaded);
  };
  std::string path;
  try {
    path = ModulePath();
  } catch (const std::exception& e) {
    return giveUp(e.what());
  }
  // Never closed: the services' threads run its code until the loader ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return giveUp("cannot load the network module: " + std::string(dlerror()));
  using TEntry = const TNetModule* (*)();
  auto entry = reinterpret_cast<TEntry>(dlsym(handle, NetModuleEntry));
  const TNetModule* module = entry ? entry() : nullptr;
  if (module == nullptr || module->Version != NetModuleVersion)
    return giveUp(path + " is not this program's network module");
  std::string error;
  // The socket is the services' from here, whether they start or not.
  if (ListenSocket >= 0 && !module->StartServices(Maps, ListenSocket, loaded.Services, error))
    loaded.Error = "the program's own services did not start: " + error;
  // A failure here comes again, with its reason, at the first request.
  module->Prepare(error);
  loaded.Module = module;
  return loaded;
}

const TNetModule& TNetLoader::Module() {
  if (!FWaited) {
    FLoaded = FLoading.get();
    FWaited = true;
  }
  if (FLoaded.Module == nullptr || !FLoaded.Error.empty()) throw EHttpError(FLoaded.Error);
  return *FLoaded.Module;
}

// ---- the engine's HTTP client in this program ----------------------------------------

namespace {

const TNetModule& LoadedModule() {
  if (GLoader == nullptr) throw EHttpError("HTTP client: the network module is not loaded");
  return GLoader->Module();
}

}  // namespace

long HttpGet(const std::string& Url, std::string& Body) {
  std::string error;
  const long status = LoadedModule().Get(Url, Body, error);
  if (status < 0) throw EHttpError(error);
  return status;
}

long HttpPost(const std::string& Url, const std::string& ContentType, const std::string& Data,
              std::string& Body) {
  std::string error;
  const long status = LoadedModule().Post(Url, ContentType, Data, Body, error);
  if (status < 0) throw EHttpError(error);
  return status;
}

}  // namespace orbitrace
