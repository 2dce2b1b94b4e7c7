#pragma once

// The HTTP(S) front of the geolocation and static map services: routes, limits, JSON
// refusals, metrics and the request log. Used by the embedded services and by
// orbitrace-server. One event thread (libmicrohttpd, epoll) holds every connection;
// lookups and maps run on bounded pools of workers, so that a slow or idle client
// costs a socket and a little memory, never a thread.

#include "FrontMetrics.h"
#include "MapCost.h"
#include "ServicePaths.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

struct MHD_Daemon;

namespace orbitrace {

class TServiceData;
class TWorkPool;
struct TFrontConnections;

// What one client may take of the front. What is over a limit is refused or closed,
// never queued without bound.
struct TFrontLimits {
  // Connections open at once, in total and from one client address; one over is closed
  // as it is accepted. A load balancer in front is one address: its connections to one
  // instance (HAProxy's maxconn per server) must stay under the cap per client.
  unsigned MaxConnections = 2048;
  unsigned MaxConnectionsPerClient = 512;
  // From a connection's start, or the end of its previous reply, until the whole request
  // (headers and body) is in; then the connection is closed.
  std::chrono::seconds RequestDeadline{30};
  // A connection on which nothing moves (an idle keep-alive connection, or a client
  // that stops reading its reply) is closed after this.
  std::chrono::seconds IdleTimeout{10};
  // Request header fields; one more is answered 431.
  unsigned MaxHeaderCount = 64;
  // Query arguments in the request line; one more is answered 414. libmicrohttpd keeps
  // each in the connection's memory (MaxHeadBytes below) at about 64 bytes apiece, so
  // a request line with hundreds of short ones fills it before the front sees the
  // request: such a connection is closed without an answer.
  size_t MaxQueryArguments = 128;
  // The request line and the headers must fit in about this; the connection's memory is
  // twice this (the rest holds the reply's head and the body as it arrives).
  size_t MaxHeadBytes = 16 * 1024;
  // Request bodies (only lookups have one): over it, 413.
  size_t MaxBodyBytes = 64 * 1024;
  // Work runs in three lanes (TLane), each a queue with workers of its own: lookups,
  // maps up to CostlyMapCost, and the maps above it. Workers for lookups and for the
  // cheap maps (0: one per processor), for the costly maps (0: half of Workers, at
  // least one, so that they never hold every processor), the jobs that may wait in
  // each lane, and how long a job may wait before it is answered 503. A connection has
  // one job at a time: a queue holds a load balancer's connections to one instance.
  unsigned Workers = 0;
  unsigned CostlyMapWorkers = 0;
  size_t MaxQueuedJobs = 512;
  std::chrono::milliseconds MaxQueueWait{10000};
  // Pixels (width * height * scale²) of the costly maps drawn at once: two 2048x2048
  // maps at scale 2. A map that does not fit waits in its queue. The cheap maps add at
  // most Workers times CostlyMapCost.
  uint64_t MapPixelBudget = 2ull * 4096 * 4096;
  // A map's cost (MapCost.h): above MaxMapCost it is refused with 422 and the reason,
  // above CostlyMapCost it goes to the costly lane.
  uint64_t MaxMapCost = kMaxMapCost;
  uint64_t CostlyMapCost = kCostlyMapCost;
  // Stop(): how long the requests under way may take to finish.
  std::chrono::seconds StopGrace{20};
};
// The answer's Retry-After (seconds) when a queue is full.
inline constexpr int kRetryAfterSeconds = 1;

struct TServerOptions {
  std::string DataDir;  // holds geolite2/GeoLite2-City.mmdb and world-atlas/
  std::string Host = "127.0.0.1";
  int Port = 0;  // 0: any free port
  // A socket already bound to Host and listening, served instead of binding one; the
  // front owns it from Bind on. For a program that binds before it loads the services.
  int ListenSocket = -1;
  std::string TlsCert;  // both or neither: HTTPS with this certificate and key
  std::string TlsKey;
  bool Verbose = false;  // a log line per request and the data in use at start
  // Where log lines go; standard error when empty. Must be safe from any thread.
  std::function<void(const std::string&)> Log;
  // Bind returns before the data is read, which then goes on in a thread of its own;
  // requests that come first wait for it (see ServiceData.h).
  bool LoadInBackground = false;
  // The database and the network tables serve from private sealed copies, which cost
  // their size in memory and a read at start and on each reload, and which a rewrite
  // of the files in place cannot pull away (see SealedCopy.h). Off: the files are mapped.
  bool PrivateDataCopies = false;
  // Tests: runs on the reading thread before anything is read.
  std::function<void(const TServiceData&)> BeforeLoad;
  // The map data is read when the first map request comes (TServiceData::DeferMaps).
  bool MapsOnFirstRequest = false;
  TFrontLimits Limits;
  // More series for GET /metrics after the front's own (the daemon's watched targets).
  // Must be safe from any thread.
  std::function<std::string()> MoreMetrics;
};

class TServiceFront {
public:
  // Builds the server, binds its listening socket, starts its event thread and loads
  // the data (or starts to, with LoadInBackground); requests are answered from the
  // moment it returns, and until Stop(). Missing data
  // leaves its endpoint answering 503 and is logged; a socket or TLS set-up that fails
  // throws std::runtime_error with the reason.
  static std::unique_ptr<TServiceFront> Bind(const TServerOptions& Options);
  // Stops the server first unless the owner already has.
  ~TServiceFront();

  // From any thread; returns once the server has stopped, also to a second caller.
  // Stops accepting, lets the requests under way finish (at most Limits.StopGrace),
  // then closes every connection. Requests still waiting for data get their 503 now.
  void Stop();
  // Reads the data files again and puts what is whole and valid into service, while
  // requests go on (TServiceData::Reload()); what fails leaves the data in service as
  // it was, with a log line. From any thread, before the front is destroyed.
  void Reload();

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>" (https with TLS; an IPv6 host in brackets).
  std::string BaseUrl() const;

  TServiceFront(const TServiceFront&) = delete;
  TServiceFront& operator=(const TServiceFront&) = delete;

  // The text of GET /metrics now.
  std::string Metrics() const;

private:
  struct TRequest;
  explicit TServiceFront(const TServerOptions& Options);
  void Start(int ListenSocket);
  void LogLine(const std::string& Line) const;
  void WatchDeadlines(std::stop_token Stop);

  // libmicrohttpd's callbacks, on the event thread.
  friend struct TFrontCallbacks;

  TServerOptions FOptions;
  std::unique_ptr<TServiceData> FData;
  std::unique_ptr<TFrontMetrics> FMetrics;
  std::array<std::unique_ptr<TWorkPool>, lnCount> FLanes;
  std::unique_ptr<TFrontConnections> FConnections;
  MHD_Daemon* FDaemon = nullptr;
  int FListenSocket = -1;
  int FPort = 0;
  std::atomic<int> FInFlight{0};
  std::atomic<bool> FStopping{false};
  std::jthread FWatch;

  std::mutex FStopLock;
  std::condition_variable FStopped;
  bool FStopDone = false;  // under FStopLock
};

}  // namespace orbitrace
