#pragma once

// HTTP test servers on 127.0.0.1 and a free port: one answering with a handler, one
// that accepts connections and never answers, and a port where nothing listens.

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace::test {

struct TReceived {
  std::string Method;
  std::string Path;
  std::string Query;  // raw, as the client sent it
  std::string ContentType;
  std::string Body;
};

// Serves Handler on its own thread from construction to destruction and records
// every request it received.
class TLoopbackServer {
public:
  using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit TLoopbackServer(THandler Handler) : FHandler(std::move(Handler)) {
    auto Serve = [this](const httplib::Request& Request, httplib::Response& Response) {
      {
        std::lock_guard Lock(FMutex);
        const size_t Query = Request.target.find('?');
        FReceived.push_back({Request.method, Request.path,
                             Query == std::string::npos ? "" : Request.target.substr(Query + 1),
                             Request.get_header_value("Content-Type"), Request.body});
      }
      FHandler(Request, Response);
    };
    FServer.Get(".*", Serve);
    FServer.Post(".*", Serve);
    FPort = FServer.bind_to_any_port("127.0.0.1");
    if (FPort <= 0)
      throw std::runtime_error("test server: no port on 127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    // The socket already listens; waiting for the accept loop keeps stop() simple.
    for (int I = 0; I < 200 && !FServer.is_running(); ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  ~TLoopbackServer() {
    FServer.stop();
    FThread.join();
  }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

  std::vector<TReceived> Received() {
    std::lock_guard Lock(FMutex);
    return FReceived;
  }

private:
  THandler FHandler;
  httplib::Server FServer;
  int FPort = 0;
  std::thread FThread;
  std::mutex FMutex;
  std::vector<TReceived> FReceived;
};

// A listening socket that is never served: connections complete in the backlog and
// then hear nothing, as from a hung service.
class TSilentListener {
public:
  TSilentListener() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0)
      throw std::runtime_error("test listener: no socket");
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof Address;
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Size) != 0 || ::listen(FSocket, 16) != 0 ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Size) != 0) {
      ::close(FSocket);
      throw std::runtime_error("test listener: cannot listen on 127.0.0.1");
    }
    FPort = ntohs(Address.sin_port);
  }
  ~TSilentListener() { ::close(FSocket); }
  TSilentListener(const TSilentListener&) = delete;
  TSilentListener& operator=(const TSilentListener&) = delete;

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

private:
  int FSocket = -1;
  int FPort = 0;
};

// A loopback base URL where nothing listens (a port just given back).
inline std::string UnusedBaseUrl() {
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof Address;
  ::bind(Fd, reinterpret_cast<sockaddr*>(&Address), Size);
  ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Size);
  ::close(Fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(Address.sin_port));
}

}  // namespace orbitrace::test
