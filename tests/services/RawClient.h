#pragma once

// A raw TCP client for the front's tests: sends bytes as given, and reads what comes
// back until the server closes or a time-out passes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace orbitrace::test {

// A raw TCP client of 127.0.0.1:Port, connected from the loopback address Source.
class TRawClient {
public:
  TRawClient(int Port, const std::string& Source = "127.0.0.1", int ReceiveBuffer = 0) {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0)
      throw std::runtime_error("socket failed");
    if (ReceiveBuffer > 0)
      setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    inet_pton(AF_INET, Source.c_str(), &Local.sin_addr);
    if (bind(FFd, reinterpret_cast<sockaddr*>(&Local), sizeof Local) != 0)
      throw std::runtime_error("cannot bind to " + Source);
    sockaddr_in Server{};
    Server.sin_family = AF_INET;
    Server.sin_port = htons(static_cast<uint16_t>(Port));
    inet_pton(AF_INET, "127.0.0.1", &Server.sin_addr);
    if (connect(FFd, reinterpret_cast<sockaddr*>(&Server), sizeof Server) != 0)
      throw std::runtime_error("cannot connect from " + Source);
  }
  ~TRawClient() { close(FFd); }

  bool Send(const std::string& Text) {
    return send(FFd, Text.data(), Text.size(), MSG_NOSIGNAL) == ssize_t(Text.size());
  }

  // What arrives until the server closes the connection or Timeout passes; Closed says
  // which of the two ended it.
  std::string Read(std::chrono::milliseconds Timeout, bool& Closed) {
    std::string Got;
    Closed = false;
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < Deadline) {
      pollfd P{FFd, POLLIN, 0};
      if (poll(&P, 1, 20) <= 0)
        continue;
      char Buffer[16384];
      const ssize_t N = recv(FFd, Buffer, sizeof Buffer, 0);
      if (N <= 0) {
        Closed = true;
        break;
      }
      Got.append(Buffer, static_cast<size_t>(N));
    }
    return Got;
  }

  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

private:
  int FFd = -1;
};

}  // namespace orbitrace::test
