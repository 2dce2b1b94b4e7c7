#pragma once

// The geolocation and static map endpoints served from inside the process, on a
// loopback address and a free port, for a program that has no outside services.

#include <functional>
#include <memory>
#include <string>

namespace orbitrace {

class TServiceData;
class TServiceFront;

// Where the README's set-up (or the install rules) put the GeoLite2 database and the
// Natural Earth map data: $ORBITRACE_DATA_DIR when set, else the first existing of the
// source tree's data/ and the installed share directory.
std::string DefaultDataDir();

struct TLocalServiceOptions {
  std::string DataDir = DefaultDataDir();
  // Tests: runs on the reading thread before anything is read.
  std::function<void(const TServiceData&)> BeforeLoad;
  // The map data is read only when a map is first asked for.
  bool MapsOnFirstRequest = false;
  // A socket already listening on 127.0.0.1, served from (and owned) from Start on;
  // otherwise one is bound on a free port.
  int ListenSocket = -1;
};

class TLocalServices {
public:
  // Starts both endpoints on 127.0.0.1 and a free port and returns once they accept
  // connections, before their data is read: that goes on in a thread of its own, and
  // a request that comes first waits for it. Missing data does not stop the start: the
  // endpoint without its data answers 503 with a reason.
  // Throws std::runtime_error when no listening socket can be had.
  static std::unique_ptr<TLocalServices> Start(TLocalServiceOptions Options = {});

  // Stops the server.
  ~TLocalServices();

  // "http://127.0.0.1:<port>": the base URL for both ORBITRACE_GEO_URL and ORBITRACE_MAP_URL.
  std::string BaseUrl() const;

  TLocalServices(const TLocalServices&) = delete;
  TLocalServices& operator=(const TLocalServices&) = delete;

private:
  explicit TLocalServices(std::unique_ptr<TServiceFront> Front);
  std::unique_ptr<TServiceFront> FFront;
};

}  // namespace orbitrace
