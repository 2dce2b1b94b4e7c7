#include "ServiceFront.h"

#include "GeoReply.h"
#include "GeoRequest.h"
#include "ServiceData.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orbitrace {

namespace {

constexpr const char* JsonType = "application/json";
// How long Stop() waits for a Serve() that has begun to reach its accept loop.
constexpr auto MaxStartWait = std::chrono::seconds(5);
constexpr auto StartPollInterval = std::chrono::milliseconds(1);
// httplib closes a kept-alive connection after 5 requests; clients and load balancers
// that reuse connections do better with more.
constexpr size_t KeepAliveMaxRequests = 100;

struct TRoute {
  const char* Path;
  const char* Method;
};
constexpr TRoute Routes[] = {{GeoPath, "POST"}, {MapPath, "GET"}, {HealthPath, "GET"}};

// Set when a request's routing begins, read by the logger on the same worker thread.
thread_local std::chrono::steady_clock::time_point RequestStart{};

std::string ReasonForStatus(const httplib::Request& Req, int Status) {
  switch (Status) {
  case 400: return "malformed HTTP request";
  case 404: return "no such path: " + Req.path;
  case 413: return "request body is over the limit of " + std::to_string(MaxGeoRequestBytes) + " bytes";
  case 414: return "request URI is too long";
  default: return "request refused with status " + std::to_string(Status);
  }
}

// The path and the method are client text: a newline in one would forge a log line,
// an escape sequence would reach the operator's terminal (also as a UTF-8 C1 control,
// which some terminals obey). Control bytes, bytes above ASCII and the backslash are
// written as \xNN, so an escaped line is plain ASCII and reads back unambiguously.
std::string LogSafe(const std::string& Text) {
  std::string Safe;
  Safe.reserve(Text.size());
  for (const char Ch : Text) {
    const auto Byte = static_cast<unsigned char>(Ch);
    if (Byte < 0x20 || Byte >= 0x7F || Byte == '\\') {
      char Escaped[5];
      std::snprintf(Escaped, sizeof Escaped, "\\x%02x", Byte);
      Safe += Escaped;
    } else {
      Safe += Ch;
    }
  }
  return Safe;
}

// Socket options take effect at bind, so they are set here, before it.
void SetSocketOptions(httplib::Server& Server) {
  // httplib writes the headers and the body apart; with Nagle's algorithm the body then
  // waits for the client's delayed ACK, 40 ms on Linux, on every kept-alive request.
  Server.set_tcp_nodelay(true);
  // httplib's default adds SO_REUSEPORT, with which a second server on a busy port
  // would bind too and silently take half of the connections. A restart must still
  // find the port free while old connections linger in TIME_WAIT.
  Server.set_socket_options([](int Socket) {
    const int On = 1;
    setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  });
}

std::unique_ptr<httplib::Server> MakeServer(const TServerOptions& Options) {
  std::unique_ptr<httplib::Server> Server;
  if (Options.TlsCert.empty() && Options.TlsKey.empty()) {
    Server = std::make_unique<httplib::Server>();
  } else {
    if (Options.TlsCert.empty() || Options.TlsKey.empty())
      throw std::runtime_error("HTTPS needs both a certificate and a key");
    auto Tls = std::make_unique<httplib::SSLServer>(Options.TlsCert.c_str(), Options.TlsKey.c_str());
    if (!Tls->is_valid())
      throw std::runtime_error("cannot use TLS certificate " + Options.TlsCert + " with key " +
                               Options.TlsKey + " (unreadable, not PEM, or not a pair)");
    Server = std::move(Tls);
  }
  SetSocketOptions(*Server);
  return Server;
}

void DefaultLog(const std::string& Line) {
  static std::mutex Lock;
  std::lock_guard<std::mutex> Guard(Lock);
  std::fprintf(stderr, "%s\n", Line.c_str());
  std::fflush(stderr);
}

}  // namespace

TServiceFront::TServiceFront(const TServerOptions& Options) : FOptions(Options) {}

TServiceFront::~TServiceFront() = default;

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
  Front->FServer = MakeServer(Options);

  errno = 0;
  if (Options.Port == 0) {
    Front->FPort = Front->FServer->bind_to_any_port(Options.Host);
  } else if (Front->FServer->bind_to_port(Options.Host, Options.Port)) {
    Front->FPort = Options.Port;
  } else {
    Front->FPort = -1;
  }
  if (Front->FPort <= 0) {
    const int Error = errno;
    throw std::runtime_error("cannot listen on " + Options.Host + ":" + std::to_string(Options.Port) +
                             (Error != 0 ? std::string(": ") + std::strerror(Error) : std::string()));
  }

  // The reading thread may log after this front is gone: it gets its own copy.
  Front->FData = std::make_unique<TServiceData>(Options.DataDir, Options.Log ? Options.Log : DefaultLog,
                                                Options.Verbose);
  if (Options.LoadInBackground)
    Front->FData->LoadInBackground(Options.BeforeLoad);
  else
    Front->FData->LoadNow(Options.BeforeLoad);
  Front->Route();
  return Front;
}

void TServiceFront::Route() {
  httplib::Server& Server = *FServer;
  Server.set_payload_max_length(MaxGeoRequestBytes);
  Server.set_keep_alive_max_count(KeepAliveMaxRequests);

  // Known path, other method: 405 here, before httplib would call it 404.
  Server.set_pre_routing_handler([](const httplib::Request& Req, httplib::Response& Res) {
    RequestStart = std::chrono::steady_clock::now();
    // No partial content: httplib would cut a reply to a Range header's ranges and still
    // say 200, and builds one copy per range in memory, so "0-,0-,..." turned a 1 MB map
    // into gigabytes. Ignoring the header is allowed (RFC 9110 14.2). httplib's request
    // is its own non-const object, handed to this hook by const reference only.
    const_cast<httplib::Request&>(Req).ranges.clear();
    for (const auto& R : Routes) {
      if (Req.path != R.Path)
        continue;
      const bool IsGet = std::strcmp(R.Method, "GET") == 0;
      if (Req.method == R.Method || (IsGet && Req.method == "HEAD"))
        return httplib::Server::HandlerResponse::Unhandled;
      Res.status = 405;
      Res.set_header("Allow", IsGet ? "GET, HEAD" : R.Method);
      Res.set_content(ErrorBody("method " + Req.method + " is not allowed on " + Req.path + "; use " +
                                R.Method),
                      JsonType);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  Server.Post(GeoPath, [this](const httplib::Request& Req, httplib::Response& Res) {
    const TGeoReply Reply = FData->Lookup(Req.body);
    Res.status = Reply.Status;
    Res.set_content(Reply.Body, Reply.ContentType);
  });

  Server.Get(MapPath, [this](const httplib::Request& Req, httplib::Response& Res) {
    TMapEndpointReply Reply = FData->Map(Req.params);
    Res.status = Reply.Status;
    Res.set_content(Reply.Body, Reply.ContentType);
  });

  Server.Get(HealthPath, [this](const httplib::Request&, httplib::Response& Res) {
    const nlohmann::json Health = {
        {"status", "ok"},
        {"geo", FData->GeoHealth()},
        {"map", FData->MapHealth()},
    };
    Res.set_content(JsonText(Health), JsonType);
  });

  // Refusals that httplib makes itself (unknown path, oversized body, malformed
  // request) get the same JSON body as the services' own.
  Server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& Req, httplib::Response& Res) {
        if (!Res.body.empty())
          return httplib::Server::HandlerResponse::Unhandled;
        Res.set_content(ErrorBody(ReasonForStatus(Req, Res.status)), JsonType);
        return httplib::Server::HandlerResponse::Handled;
      }));

  Server.set_exception_handler(
      [this](const httplib::Request& Req, httplib::Response& Res, std::exception_ptr Error) {
        std::string Reason = "unknown error";
        try {
          std::rethrow_exception(Error);
        } catch (const std::exception& E) {
          Reason = E.what();
        } catch (...) {
        }
        LogLine("error while answering " + LogSafe(Req.method) + " " + LogSafe(Req.path) + ": " +
                LogSafe(Reason));
        Res.status = 500;
        Res.set_content(ErrorBody("internal error: " + Reason), JsonType);
      });

  if (FOptions.Verbose) {
    Server.set_logger([this](const httplib::Request& Req, const httplib::Response& Res) {
      std::string Took = "-";
      if (RequestStart != std::chrono::steady_clock::time_point{}) {
        const auto Micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - RequestStart)
                                .count();
        char Text[32];
        std::snprintf(Text, sizeof Text, "%.2fms", static_cast<double>(Micros) / 1000.0);
        Took = Text;
        RequestStart = {};
      }
      LogLine(Req.remote_addr + ":" + std::to_string(Req.remote_port) + " " + LogSafe(Req.method) + " " +
              LogSafe(Req.path) + " " + std::to_string(Res.status) + " " + std::to_string(Res.body.size()) +
              "B " + Took);
    });
  }
}

bool TServiceFront::Serve() {
  // Paired with Stop(): whichever of the two stores the other misses, the other's load
  // sees, so a stop is never lost between the check and the accept loop.
  FState = ssServing;
  bool Served = true;
  if (!FStopRequested)
    Served = FServer->listen_after_bind();
  FState = ssDone;
  return Served || FStopRequested;
}

void TServiceFront::Stop() {
  FStopRequested = true;
  // httplib's stop waits for the requests in progress, some of which may wait for data.
  FData->StopLoading();
  const auto Deadline = std::chrono::steady_clock::now() + MaxStartWait;
  while (FState == ssServing && !FServer->is_running() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(StartPollInterval);
  FServer->stop();
}

std::string TServiceFront::BaseUrl() const {
  const bool IsV6 = FOptions.Host.find(':') != std::string::npos;
  const std::string Host = IsV6 ? "[" + FOptions.Host + "]" : FOptions.Host;
  return std::string(FOptions.TlsCert.empty() ? "http" : "https") + "://" + Host + ":" +
         std::to_string(FPort);
}

}  // namespace orbitrace
