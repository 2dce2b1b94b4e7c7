#include "ServiceFront.h"

#include "FrontMetrics.h"
#include "GeoReply.h"
#include "GeoRequest.h"
#include "RequestHead.h"
#include "ServiceData.h"
#include "WorkPool.h"

#include <microhttpd.h>
#include <nlohmann/json.hpp>

#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orbitrace {

namespace {

using TClock = std::chrono::steady_clock;

constexpr const char* kJsonType = "application/json";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
// How often the request deadline is checked; a late connection lives at most this
// much longer than the deadline.
constexpr auto kDeadlineCheckInterval = std::chrono::milliseconds(200);
// A request line with more query arguments than the limit is answered 414 if its head
// reaches the front within this; libmicrohttpd keeps each argument in the connection's
// memory, and when they fill it the request never comes out, so the connection is
// closed (counted and logged) instead of being held until a time-out.
constexpr auto kOverArgumentsGrace = std::chrono::seconds(1);
// After the grace time, how long the jobs let go with a 503 may take to be sent.
constexpr auto kStopFlushTime = std::chrono::seconds(2);
constexpr auto kStopPollInterval = std::chrono::milliseconds(5);
// A declared body over this is answered 413 at once, and the connection closed after
// it. A smaller one over the cap, and a chunked one of any size, is read and dropped to
// its end, so that the client, which may still be sending, reads its 413 rather than a
// reset connection: libmicrohttpd takes a reply only before the body or after all of it.
// The request deadline bounds the dropping.
constexpr size_t kMaxBodyToDrop = 4 * 1024 * 1024;

struct TRoute {
  const char* Path;
  const char* Method;
  TEndpoint Endpoint;
};
constexpr TRoute kRoutes[] = {{kGeoPath, "POST", epGeo},
                              {kMapPath, "GET", epMap},
                              {kHealthPath, "GET", epHealth},
                              {kMetricsPath, "GET", epMetrics}};

void DefaultLog(const std::string& Line) {
  static std::mutex Lock;
  std::lock_guard<std::mutex> Guard(Lock);
  std::fprintf(stderr, "%s\n", Line.c_str());
  std::fflush(stderr);
}

std::string ReadWhole(const std::string& Path, bool& Ok) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  Ok = In.good() || In.eof();
  return Text.str();
}

// A listening socket on Host:Port (0: any free port); throws with the reason.
// The port a listening socket is bound to.
int BoundPort(int Fd) {
  sockaddr_storage Bound{};
  socklen_t Length = sizeof Bound;
  getsockname(Fd, reinterpret_cast<sockaddr*>(&Bound), &Length);
  return ntohs(Bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(Bound).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(Bound).sin_port);
}

int Listen(const std::string& Host, int Port) {
  const std::string Where = "cannot listen on " + Host + ":" + std::to_string(Port);
  addrinfo Hints{};
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  Hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* Found = nullptr;
  if (const int Error = getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &Hints, &Found); Error != 0)
    throw std::runtime_error(Where + ": " + gai_strerror(Error));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> Owned(Found, freeaddrinfo);
  const int Fd = socket(Found->ai_family, Found->ai_socktype | SOCK_CLOEXEC, Found->ai_protocol);
  if (Fd < 0)
    throw std::runtime_error(Where + ": " + std::strerror(errno));
  // Not SO_REUSEPORT, with which a second server on a busy port would bind too and
  // silently take half of the connections. A restart must still find the port free
  // while old connections linger in TIME_WAIT.
  const int On = 1;
  setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  if (bind(Fd, Found->ai_addr, Found->ai_addrlen) != 0 || listen(Fd, SOMAXCONN) != 0) {
    const int Error = errno;
    close(Fd);
    throw std::runtime_error(Where + ": " + std::strerror(Error));
  }
  return Fd;
}

std::string QueryArgumentsReason(size_t Count, const TFrontLimits& L) {
  return "too many query arguments: " + std::to_string(Count) + ", the limit is " +
         std::to_string(L.MaxQueryArguments);
}

std::string MapCostReason(uint64_t Cost, const TFrontLimits& L) {
  return "the map would take too long to draw: its pixels (width*height*scale^2) and its paths' "
         "strokes and fills come to " +
         std::to_string(Cost) + " pixels' worth of work, over the limit of " + std::to_string(L.MaxMapCost) +
         "; ask for a smaller size or scale, or fewer, thinner or shorter paths";
}

std::string BodyLimitReason(const TFrontLimits& L) {
  return "request body is over the limit of " + std::to_string(L.MaxBodyBytes) + " bytes";
}

}  // namespace

// A connection's place in the request deadline: the clock runs from its start, or the
// end of its last reply, until its next request is whole.
struct TConnection {
  int Fd = -1;
  TClock::time_point Since = TClock::now();
  bool Busy = false;  // a whole request is in; its reply is being made or sent
  bool Closed = false;
  // Query arguments of a request line over the limit, until the front sees its head.
  size_t OverArguments = 0;
  TClock::time_point OverSince;
};

struct TFrontConnections {
  std::mutex Lock;
  std::unordered_set<TConnection*> Open;  // under Lock
};

struct TServiceFront::TRequest {
  MHD_Connection* Connection = nullptr;
  TConnection* Socket = nullptr;
  TClock::time_point Start = TClock::now();
  TEndpoint Endpoint = epOther;
  std::string Target;  // the request line's target as sent, before decoding
  size_t QueryArguments = 0;
  bool Started = false;  // its head is whole and has been seen by OnRequest
  std::string Method;
  std::string Path;
  std::string Body;
  size_t BodyBytes = 0;  // received, kept or not
  bool BodyTooLarge = false;
  // A refusal decided from the head, sent once the body is read: an answer sent
  // earlier would cost the client its connection.
  int RefusalStatus = 0;
  std::string Refusal;
  bool Answered = false;
  int Status = 0;
  size_t Bytes = 0;
  // The worker's answer, handed over by MHD_resume_connection.
  std::atomic<bool> Ready{false};
  int ReadyStatus = 0;
  std::string ReadyType;
  std::string ReadyBody;
  bool ReadyRetry = false;
  int ReadyRefusal = -1;  // a TRefusal, counted once the reply is queued
};

struct TFrontCallbacks {
  static MHD_Result OnRequest(void* Self, MHD_Connection* Connection, const char* Url, const char* Method,
                              const char*, const char* UploadData, size_t* UploadSize, void** State);
  // The request line's target, before libmicrohttpd splits and decodes it; makes the request.
  static void* OnTarget(void* Self, const char* Uri, MHD_Connection* Connection);
  // The checks and the route of a request whose head is whole.
  static MHD_Result Head(TServiceFront& Front, TServiceFront::TRequest& Req);
  static void OnCompleted(void* Self, MHD_Connection* Connection, void** State, MHD_RequestTerminationCode);
  static void OnConnection(void* Self, MHD_Connection* Connection, void** Socket,
                           MHD_ConnectionNotificationCode Code);
  // Queues the reply; false (logged) when libmicrohttpd does not take it, and then
  // nothing is sent, counted or logged as sent: the caller closes the connection.
  static bool Reply(TServiceFront& Front, TServiceFront::TRequest& Req, int Status, std::string Body,
                    const std::string& Type, bool RetryAfter = false);
  // A refusal of the front's own, with its JSON reason; counted once queued.
  static MHD_Result Refuse(TServiceFront& Front, TServiceFront::TRequest& Req, TRefusal Reason, int Status,
                           const std::string& Why);
  // Answers on the spot (health, metrics, a map over the cost bound) or queues the job
  // in its lane.
  static MHD_Result Dispatch(TServiceFront& Front, TServiceFront::TRequest& Req);
  static void Work(TServiceFront& Front, TServiceFront::TRequest& Req, std::string Body,
                   std::multimap<std::string, std::string> Params, bool Run);
  // The 503 a request gets when no worker takes it: because the service is stopping,
  // or with Busy, why it is too busy. Handed to the event thread as ready, and counted
  // once it is queued.
  static void Unavailable(TServiceFront& Front, TServiceFront::TRequest& Req, TRefusal BusyReason,
                          const std::string& Busy);
};

// The front's default body limit is the geolocation request's own.
static_assert(TFrontLimits{}.MaxBodyBytes == kMaxGeoRequestBytes);

void TFrontCallbacks::Unavailable(TServiceFront& Front, TServiceFront::TRequest& Req, TRefusal BusyReason,
                                  const std::string& Busy) {
  const bool Stopping = Front.FStopping;
  Req.ReadyRefusal = Stopping ? rfStopping : BusyReason;
  Req.ReadyStatus = MHD_HTTP_SERVICE_UNAVAILABLE;
  Req.ReadyType = kJsonType;
  Req.ReadyBody = ErrorBody(Stopping ? "the service is stopping" : "the service is busy: " + Busy);
  Req.ReadyRetry = true;
}

TServiceFront::TServiceFront(const TServerOptions& Options)
    : FOptions(Options),
      FMetrics(std::make_unique<TFrontMetrics>()),
      FConnections(std::make_unique<TFrontConnections>()) {}

TServiceFront::~TServiceFront() {
  Stop();
  if (FListenSocket >= 0)
    close(FListenSocket);
}

void TServiceFront::LogLine(const std::string& Line) const {
  if (FOptions.Log)
    FOptions.Log(Line);
  else
    DefaultLog(Line);
}

std::unique_ptr<TServiceFront> TServiceFront::Bind(const TServerOptions& Options) {
  // Cheap checks first: a bad certificate or a busy port is reported before the data,
  // which takes a while, is loaded.
  std::unique_ptr<TServiceFront> Front(new TServiceFront(Options));
  // A socket handed over is the front's from here, whatever happens next.
  Front->FListenSocket = Options.ListenSocket;
  const std::string TlsProblem =
      "cannot use TLS certificate " + Options.TlsCert + " with key " + Options.TlsKey;
  std::string Cert, Key;
  if (!Options.TlsCert.empty() || !Options.TlsKey.empty()) {
    if (Options.TlsCert.empty() || Options.TlsKey.empty())
      throw std::runtime_error("HTTPS needs both a certificate and a key");
    bool CertOk = false, KeyOk = false;
    Cert = ReadWhole(Options.TlsCert, CertOk);
    Key = ReadWhole(Options.TlsKey, KeyOk);
    if (!CertOk || !KeyOk || Cert.empty() || Key.empty())
      throw std::runtime_error(TlsProblem + " (unreadable)");
  }
  if (Front->FListenSocket < 0)
    Front->FListenSocket = Listen(Options.Host, Options.Port);
  const int Socket = Front->FListenSocket;
  Front->FPort = BoundPort(Socket);

  // The reading thread may log after this front is gone: it gets its own copy.
  Front->FData = std::make_unique<TServiceData>(
      Options.DataDir, Options.Log ? Options.Log : DefaultLog, Options.Verbose, kMaxDataWait,
      Options.PrivateDataCopies ? TDataFiles::Copied : TDataFiles::Mapped);
  const TFrontLimits& L = Options.Limits;
  const unsigned Workers = L.Workers != 0 ? L.Workers : std::max(1u, std::thread::hardware_concurrency());
  const unsigned Costly = L.CostlyMapWorkers != 0 ? L.CostlyMapWorkers : std::max(1u, Workers / 2);
  Front->FLanes[lnGeo] = std::make_unique<TWorkPool>(Workers, L.MaxQueuedJobs, 0, L.MaxQueueWait);
  Front->FLanes[lnMap] =
      std::make_unique<TWorkPool>(Workers, L.MaxQueuedJobs, L.MapPixelBudget, L.MaxQueueWait);
  Front->FLanes[lnCostlyMap] =
      std::make_unique<TWorkPool>(Costly, L.MaxQueuedJobs, L.MapPixelBudget, L.MaxQueueWait);

  unsigned Flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (Options.Host.find(':') != std::string::npos)
    Flags |= MHD_USE_IPv6;
  MHD_OptionItem Tls[] = {
      {MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}};
  if (!Cert.empty()) {
    Flags |= MHD_USE_TLS;
    Tls[0] = {MHD_OPTION_HTTPS_MEM_KEY, 0, Key.data()};
    Tls[1] = {MHD_OPTION_HTTPS_MEM_CERT, 0, Cert.data()};
  }
  Front->FDaemon = MHD_start_daemon(
      Flags, 0, nullptr, nullptr, &TFrontCallbacks::OnRequest, Front.get(), MHD_OPTION_LISTEN_SOCKET, Socket,
      MHD_OPTION_CONNECTION_LIMIT, L.MaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      L.MaxConnectionsPerClient, MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(L.IdleTimeout.count()),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, 2 * L.MaxHeadBytes, MHD_OPTION_NOTIFY_COMPLETED,
      &TFrontCallbacks::OnCompleted, Front.get(), MHD_OPTION_URI_LOG_CALLBACK, &TFrontCallbacks::OnTarget,
      Front.get(), MHD_OPTION_NOTIFY_CONNECTION, &TFrontCallbacks::OnConnection, Front.get(),
      MHD_OPTION_ARRAY, Tls, MHD_OPTION_END);
  if (Front->FDaemon == nullptr) {
    if (!Cert.empty())
      throw std::runtime_error(TlsProblem + " (not PEM, or not a pair)");
    throw std::runtime_error("cannot start serving on " + Options.Host + ":" + std::to_string(Front->FPort));
  }
  Front->FWatch = std::jthread([F = Front.get()](std::stop_token Stop) { F->WatchDeadlines(Stop); });

  if (Options.MapsOnFirstRequest)
    Front->FData->DeferMaps();
  if (Options.LoadInBackground)
    Front->FData->LoadInBackground(Options.BeforeLoad);
  else
    Front->FData->LoadNow(Options.BeforeLoad);
  return Front;
}

void TServiceFront::WatchDeadlines(std::stop_token Stop) {
  const auto Deadline = FOptions.Limits.RequestDeadline;
  // Woken by the stop request, so that stopping the front never waits out a pause.
  std::mutex PauseLock;
  std::condition_variable_any Pause;
  while (!Stop.stop_requested()) {
    {
      std::unique_lock<std::mutex> Paused(PauseLock);
      if (Pause.wait_for(Paused, Stop, kDeadlineCheckInterval, [] { return false; }) || Stop.stop_requested())
        break;
    }
    const auto Now = TClock::now();
    std::lock_guard<std::mutex> Guard(FConnections->Lock);
    // Entries leave the set before libmicrohttpd closes their socket, so every Fd
    // here is still the connection's own.
    for (TConnection* C : FConnections->Open) {
      if (C->OverArguments > 0 && !C->Closed && Now - C->OverSince > kOverArgumentsGrace) {
        shutdown(C->Fd, SHUT_RDWR);
        C->Closed = true;
        continue;
      }
      if (C->Busy || C->Closed || Now - C->Since <= Deadline)
        continue;
      // The event thread sees the end of the stream and closes the connection.
      shutdown(C->Fd, SHUT_RDWR);
      C->Closed = true;
      FMetrics->CountRefusal(rfDeadline);
    }
  }
}

void TFrontCallbacks::OnConnection(void* Self, MHD_Connection* Connection, void** Socket,
                                   MHD_ConnectionNotificationCode Code) {
  auto& Front = *static_cast<TServiceFront*>(Self);
  std::lock_guard<std::mutex> Guard(Front.FConnections->Lock);
  if (Code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto C = std::make_unique<TConnection>();
    if (const MHD_ConnectionInfo* Info =
            MHD_get_connection_info(Connection, MHD_CONNECTION_INFO_CONNECTION_FD))
      C->Fd = Info->connect_fd;
    Front.FConnections->Open.insert(C.get());
    *Socket = C.release();
  } else if (*Socket != nullptr) {
    auto* C = static_cast<TConnection*>(*Socket);
    if (C->OverArguments > 0) {
      Front.FMetrics->CountRefusal(rfHeadSize);
      Front.LogLine(ClientText(Connection) + " closed without an answer: " +
                    QueryArgumentsReason(C->OverArguments, Front.FOptions.Limits) +
                    ", more than the connection's memory holds");
    }
    Front.FConnections->Open.erase(C);
    delete C;
    *Socket = nullptr;
  }
}

bool TFrontCallbacks::Reply(TServiceFront& Front, TServiceFront::TRequest& Req, int Status, std::string Body,
                            const std::string& Type, bool RetryAfter) {
  const size_t Bytes = Body.size();
  auto* Owned = new std::string(std::move(Body));
  MHD_Response* Response = MHD_create_response_from_buffer_with_free_callback_cls(
      Owned->size(), Owned->data(), [](void* Text) { delete static_cast<std::string*>(Text); }, Owned);
  if (Response == nullptr) {
    delete Owned;
    Front.LogLine("cannot make the " + std::to_string(Status) + " reply to " + LogSafe(Req.Method) + " " +
                  LogSafe(Req.Path) + " from " + ClientText(Req.Connection) + "; connection closed");
    return false;
  }
  MHD_add_response_header(Response, MHD_HTTP_HEADER_CONTENT_TYPE, Type.c_str());
  if (RetryAfter)
    MHD_add_response_header(Response, MHD_HTTP_HEADER_RETRY_AFTER,
                            std::to_string(kRetryAfterSeconds).c_str());
  if (Req.Endpoint != epOther) {
    for (const auto& R : kRoutes)
      if (R.Endpoint == Req.Endpoint && Status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(Response, MHD_HTTP_HEADER_ALLOW,
                                std::strcmp(R.Method, "GET") == 0 ? "GET, HEAD" : R.Method);
  }
  // Stopping: the client opens a new connection (to another instance) for its next request.
  if (Front.FStopping)
    MHD_add_response_header(Response, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result Queued = MHD_queue_response(Req.Connection, static_cast<unsigned>(Status), Response);
  MHD_destroy_response(Response);
  if (Queued != MHD_YES) {
    Front.LogLine("libmicrohttpd took no " + std::to_string(Status) + " reply to " + LogSafe(Req.Method) +
                  " " + LogSafe(Req.Path) + " from " + ClientText(Req.Connection) + "; connection closed");
    return false;
  }
  Req.Answered = true;
  Req.Status = Status;
  Req.Bytes = Bytes;
  if (Req.Socket != nullptr) {
    std::lock_guard<std::mutex> Guard(Front.FConnections->Lock);
    Req.Socket->Busy = true;
  }
  return true;
}

MHD_Result TFrontCallbacks::Refuse(TServiceFront& Front, TServiceFront::TRequest& Req, TRefusal Reason,
                                   int Status, const std::string& Why) {
  if (!Reply(Front, Req, Status, ErrorBody(Why), kJsonType))
    return MHD_NO;
  Front.FMetrics->CountRefusal(Reason);
  return MHD_YES;
}

MHD_Result TFrontCallbacks::OnRequest(void* Self, MHD_Connection* Connection, const char* Url,
                                      const char* Method, const char*, const char* UploadData,
                                      size_t* UploadSize, void** State) {
  auto& Front = *static_cast<TServiceFront*>(Self);
  const TFrontLimits& L = Front.FOptions.Limits;
  auto* Req = static_cast<TServiceFront::TRequest*>(*State);
  if (Req == nullptr) {
    Req = new TServiceFront::TRequest;
    Req->Connection = Connection;
    *State = Req;
  }
  if (!Req->Started) {
    Req->Started = true;
    ++Front.FInFlight;
    Req->Method = Method;
    Req->Path = Url;
    if (const MHD_ConnectionInfo* Info =
            MHD_get_connection_info(Connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
      Req->Socket = static_cast<TConnection*>(Info->socket_context);
    if (Req->Socket != nullptr) {
      std::lock_guard<std::mutex> Guard(Front.FConnections->Lock);
      Req->Socket->OverArguments = 0;
    }
    return Head(Front, *Req);
  }
  if (*UploadSize > 0) {
    // Dropped to its end once over the cap (see kMaxBodyToDrop); the deadline still runs.
    Req->BodyBytes += *UploadSize;
    if (Req->BodyBytes > L.MaxBodyBytes && !Req->BodyTooLarge) {
      Req->BodyTooLarge = true;
      std::string().swap(Req->Body);
    } else if (!Req->BodyTooLarge && Req->RefusalStatus == 0) {
      Req->Body.append(UploadData, *UploadSize);
    }
    *UploadSize = 0;
    return MHD_YES;
  }
  if (Req->Answered)
    return MHD_YES;
  if (Req->Ready) {
    if (!Reply(Front, *Req, Req->ReadyStatus, std::move(Req->ReadyBody), Req->ReadyType, Req->ReadyRetry))
      return MHD_NO;
    if (Req->ReadyRefusal >= 0)
      Front.FMetrics->CountRefusal(static_cast<TRefusal>(Req->ReadyRefusal));
    return MHD_YES;
  }
  if (Req->BodyTooLarge)
    return Refuse(Front, *Req, rfBodySize, MHD_HTTP_CONTENT_TOO_LARGE, BodyLimitReason(L));
  if (Req->RefusalStatus != 0)
    return Reply(Front, *Req, Req->RefusalStatus, std::move(Req->Refusal), kJsonType) ? MHD_YES : MHD_NO;
  return Dispatch(Front, *Req);
}

MHD_Result TFrontCallbacks::Head(TServiceFront& Front, TServiceFront::TRequest& Req) {
  const TFrontLimits& L = Front.FOptions.Limits;
  MHD_Connection* Connection = Req.Connection;
  const int Headers = MHD_get_connection_values(Connection, MHD_HEADER_KIND, nullptr, nullptr);
  if (Headers > static_cast<int>(L.MaxHeaderCount))
    return Refuse(Front, Req, rfHeaderCount, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                  "too many header fields: " + std::to_string(Headers) + ", the limit is " +
                      std::to_string(L.MaxHeaderCount));
  // The path libmicrohttpd hands over ends at a decoded NUL; the rest would go unseen,
  // in the log too, which shows the target as sent instead.
  const std::string_view Target = Req.Target;
  const std::string_view RawPath = Target.substr(0, Target.find('?'));
  if (RawPath.find("%00") != std::string_view::npos) {
    Req.Path = RawPath;
    return Refuse(Front, Req, rfNulInTarget, MHD_HTTP_BAD_REQUEST, "the path holds a NUL byte (%00)");
  }

  for (const auto& R : kRoutes) {
    if (Req.Path != R.Path)
      continue;
    Req.Endpoint = R.Endpoint;
    const bool IsGet = std::strcmp(R.Method, "GET") == 0;
    if (Req.Method != R.Method && !(IsGet && Req.Method == "HEAD")) {
      Req.RefusalStatus = MHD_HTTP_METHOD_NOT_ALLOWED;
      Req.Refusal =
          ErrorBody("method " + Req.Method + " is not allowed on " + Req.Path + "; use " + R.Method);
    }
    break;
  }
  if (Req.Endpoint == epOther) {
    Req.RefusalStatus = MHD_HTTP_NOT_FOUND;
    Req.Refusal = ErrorBody("no such path: " + Req.Path);
  }
  if (Req.QueryArguments > L.MaxQueryArguments)
    return Refuse(Front, Req, rfHeadSize, MHD_HTTP_URI_TOO_LONG, QueryArgumentsReason(Req.QueryArguments, L));
  if (QueryHoldsNul(Connection))
    return Refuse(Front, Req, rfNulInTarget, MHD_HTTP_BAD_REQUEST, "the query holds a NUL byte (%00)");
  if (const std::string Framing = FramingProblem(Connection); !Framing.empty())
    return Refuse(Front, Req, rfFraming, MHD_HTTP_BAD_REQUEST, Framing);
  // A declared body over the limit is refused before a byte of it is read.
  const char* Length =
      MHD_lookup_connection_value(Connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  const unsigned long long Declared = Length != nullptr ? std::strtoull(Length, nullptr, 10) : 0;
  Req.BodyTooLarge = Declared > L.MaxBodyBytes;
  if (Declared > kMaxBodyToDrop)
    return Refuse(Front, Req, rfBodySize, MHD_HTTP_CONTENT_TOO_LARGE, BodyLimitReason(L));
  return MHD_YES;
}

void* TFrontCallbacks::OnTarget(void* Self, const char* Uri, MHD_Connection* Connection) {
  auto& Front = *static_cast<TServiceFront*>(Self);
  auto Req = std::make_unique<TServiceFront::TRequest>();
  Req->Connection = Connection;
  Req->Target = Uri != nullptr ? Uri : "";
  Req->QueryArguments = CountQueryArguments(Req->Target);
  if (Req->QueryArguments > Front.FOptions.Limits.MaxQueryArguments)
    if (const MHD_ConnectionInfo* Info =
            MHD_get_connection_info(Connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
      if (auto* C = static_cast<TConnection*>(Info->socket_context)) {
        std::lock_guard<std::mutex> Guard(Front.FConnections->Lock);
        C->OverArguments = Req->QueryArguments;
        C->OverSince = TClock::now();
      }
  return Req.release();
}

MHD_Result TFrontCallbacks::Dispatch(TServiceFront& Front, TServiceFront::TRequest& Req) {
  // The health check and the metrics never wait: answered here, on the event thread.
  if (Req.Endpoint == epHealth) {
    const nlohmann::json Health = {
        {"status", "ok"},
        {"geo", Front.FData->GeoHealth()},
        {"map", Front.FData->MapHealth()},
    };
    return Reply(Front, Req, MHD_HTTP_OK, JsonText(Health), kJsonType) ? MHD_YES : MHD_NO;
  }
  if (Req.Endpoint == epMetrics)
    return Reply(Front, Req, MHD_HTTP_OK, Front.Metrics(), kMetricsType) ? MHD_YES : MHD_NO;
  std::multimap<std::string, std::string> Params;
  TMapEndpoint::TWeight Weight;
  TLane Lane = lnGeo;
  if (Req.Endpoint == epMap) {
    MHD_get_connection_values(Req.Connection, MHD_GET_ARGUMENT_KIND, &CollectArgument, &Params);
    // Weighed here, before a worker is taken: the query is parsed in microseconds.
    Weight = TMapEndpoint::Weigh(Params);
    const TFrontLimits& L = Front.FOptions.Limits;
    if (Weight.Cost > L.MaxMapCost)
      return Refuse(Front, Req, rfMapCost, MHD_HTTP_UNPROCESSABLE_CONTENT, MapCostReason(Weight.Cost, L));
    Lane = Weight.Cost > L.CostlyMapCost ? lnCostlyMap : lnMap;
  }
  TWorkPool& Pool = *Front.FLanes[Lane];
  if (Req.Socket != nullptr) {
    std::lock_guard<std::mutex> Guard(Front.FConnections->Lock);
    Req.Socket->Busy = true;
  }
  // Suspended before the job is queued, so that its resume cannot come first.
  MHD_suspend_connection(Req.Connection);
  auto* Target = &Req;
  // While stopping, requests still come in on open connections until the pool stops;
  // they are served, and their connections closed after the reply.
  const bool Queued = Pool.Submit(Weight.Pixels, [&Front, Target, Body = std::move(Req.Body),
                                                  Params = std::move(Params)](bool Run) mutable {
    Work(Front, *Target, std::move(Body), std::move(Params), Run);
  });
  if (!Queued) {
    Unavailable(Front, Req, rfQueueFull,
                std::to_string(Pool.Depth()) + " requests like this one are waiting; try again later");
    Req.Ready = true;
    MHD_resume_connection(Req.Connection);
  }
  return MHD_YES;
}

void TFrontCallbacks::Work(TServiceFront& Front, TServiceFront::TRequest& Req, std::string Body,
                           std::multimap<std::string, std::string> Params, bool Run) {
  if (!Run) {
    Unavailable(Front, Req, rfQueueWait, "the request waited too long for a worker");
  } else {
    try {
      if (Req.Endpoint == epGeo) {
        TGeoReply Reply = Front.FData->Lookup(Body);
        Req.ReadyStatus = Reply.Status;
        Req.ReadyType = std::move(Reply.ContentType);
        Req.ReadyBody = std::move(Reply.Body);
      } else {
        TMapEndpointReply Reply = Front.FData->Map(Params);
        Req.ReadyStatus = Reply.Status;
        Req.ReadyType = std::move(Reply.ContentType);
        Req.ReadyBody = std::move(Reply.Body);
      }
    } catch (const std::exception& E) {
      Front.LogLine("error while answering " + LogSafe(Req.Method) + " " + LogSafe(Req.Path) + ": " +
                    LogSafe(E.what()));
      Req.ReadyStatus = MHD_HTTP_INTERNAL_SERVER_ERROR;
      Req.ReadyType = kJsonType;
      Req.ReadyBody = ErrorBody(std::string("internal error: ") + E.what());
    }
  }
  Req.Ready = true;
  // The last touch: from here the event thread answers, and may free Req.
  MHD_resume_connection(Req.Connection);
}

void TFrontCallbacks::OnCompleted(void* Self, MHD_Connection*, void** State,
                                  MHD_RequestTerminationCode Code) {
  auto& Front = *static_cast<TServiceFront*>(Self);
  std::unique_ptr<TServiceFront::TRequest> Req(static_cast<TServiceFront::TRequest*>(*State));
  *State = nullptr;
  if (!Req || !Req->Started)
    return;
  const auto Took = TClock::now() - Req->Start;
  if (Req->Socket != nullptr) {
    std::lock_guard<std::mutex> Guard(Front.FConnections->Lock);
    Req->Socket->Busy = false;
    Req->Socket->Since = TClock::now();
  }
  // A queued reply may still not go out: libmicrohttpd closes the connection when its
  // memory cannot hold the reply's head, or the client goes away. Only a reply sent
  // whole is counted and logged as sent.
  const bool Sent = Req->Answered && Code == MHD_REQUEST_TERMINATED_COMPLETED_OK;
  if (Sent)
    Front.FMetrics->CountRequest(Req->Endpoint, Req->Status, Took);
  if (Req->Answered && Front.FOptions.Verbose) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.2fms", std::chrono::duration<double, std::milli>(Took).count());
    Front.LogLine(ClientText(Req->Connection) + " " + LogSafe(Req->Method) + " " + LogSafe(Req->Path) + " " +
                  std::to_string(Req->Status) + " " +
                  (Sent ? std::to_string(Req->Bytes) + "B " : std::string("not sent (connection closed) ")) +
                  Text);
  }
  --Front.FInFlight;
}

std::string TServiceFront::Metrics() const {
  TFrontGauges G;
  if (FDaemon != nullptr)
    if (const MHD_DaemonInfo* Info = MHD_get_daemon_info(FDaemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS))
      G.ConnectionsOpen = Info->num_connections;
  for (int L = 0; L < lnCount; ++L) {
    G.QueueDepth[L] = static_cast<int64_t>(FLanes[L]->Depth());
    G.QueueCapacity[L] = static_cast<int64_t>(FOptions.Limits.MaxQueuedJobs);
    G.Workers[L] = static_cast<int64_t>(FLanes[L]->Threads());
  }
  // The peaks of the two map lanes may not have come at once: their sum bounds the peak.
  G.PixelsDrawing = FLanes[lnMap]->PixelsDrawing() + FLanes[lnCostlyMap]->PixelsDrawing();
  G.PixelsPeak = FLanes[lnMap]->PeakPixels() + FLanes[lnCostlyMap]->PeakPixels();
  G.PixelBudget = FOptions.Limits.MapPixelBudget;
  // Asked at each scrape, so that it follows the database in service.
  G.GeoBuildEpoch = FData->GeoBuildEpoch();
  return FMetrics->Render(G) + (FOptions.MoreMetrics ? FOptions.MoreMetrics() : std::string());
}

void TServiceFront::Stop() {
  if (FStopping.exchange(true)) {
    std::unique_lock<std::mutex> Guard(FStopLock);
    FStopped.wait(Guard, [this] { return FStopDone; });
    return;
  }
  if (FData)
    FData->StopLoading();
  if (FDaemon != nullptr) {
    // No new connections: the event thread stops accepting, and the kernel refuses them
    // once the socket no longer listens. The socket itself stays open until the event
    // thread is gone (the destructor closes it).
    if (MHD_quiesce_daemon(FDaemon) != MHD_INVALID_SOCKET)
      shutdown(FListenSocket, SHUT_RDWR);
    // Requests under way (running, queued, or being sent) finish within the grace time.
    const auto Deadline = TClock::now() + FOptions.Limits.StopGrace;
    while (FInFlight > 0 && TClock::now() < Deadline)
      std::this_thread::sleep_for(kStopPollInterval);
    // What still waits for a worker is answered 503; the running jobs end first.
    for (auto& Lane : FLanes)
      Lane->Stop();
    const auto Flush = TClock::now() + kStopFlushTime;
    while (FInFlight > 0 && TClock::now() < Flush)
      std::this_thread::sleep_for(kStopPollInterval);
    MHD_stop_daemon(FDaemon);
    FDaemon = nullptr;
  }
  for (auto& Lane : FLanes)
    if (Lane)
      Lane->Stop();
  FWatch = {};
  {
    std::lock_guard<std::mutex> Guard(FStopLock);
    FStopDone = true;
  }
  FStopped.notify_all();
}

void TServiceFront::Reload() {
  // Whatever goes wrong (memory, most likely) leaves the data in service as it was.
  try {
    FData->Reload();
  } catch (const std::exception& E) {
    LogLine(std::string("reload failed, the data in service stays: ") + E.what());
  }
}

std::string TServiceFront::BaseUrl() const {
  const bool IsV6 = FOptions.Host.find(':') != std::string::npos;
  const std::string Host = IsV6 ? "[" + FOptions.Host + "]" : FOptions.Host;
  return std::string(FOptions.TlsCert.empty() ? "http" : "https") + "://" + Host + ":" +
         std::to_string(FPort);
}

}  // namespace orbitrace
