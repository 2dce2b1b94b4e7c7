// Answers ICMP and ICMPv6 echo requests after a fixed delay, in place of the kernel,
// so that a test sees a round-trip time it can predict (this kernel has no netem).
//
//   ortb-responder --namespace <netns name> --delay-ms <n>
//
// It refuses to run anywhere but in the named namespace: it is meant for the testbed's
// target only. Prints "ready" once it listens; runs until SIGTERM or SIGINT.

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr size_t PacketBufferSize = 2048;
constexpr size_t MaxPending = 1024;  // replies waiting for their time; more are dropped
constexpr int MaxDelayMs = 60000;
constexpr uint8_t Icmp4EchoRequest = 8, Icmp4EchoReply = 0;
constexpr int RawIcmpFilterOption = 1;  // ICMP_FILTER of <linux/icmp.h>

volatile std::sig_atomic_t Stop = 0;

class TFd {
public:
  explicit TFd(int Fd) : FFd(Fd) {
    if (FFd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { close(FFd); }
  int Get() const { return FFd; }

private:
  int FFd;
};

struct TPending {
  TClock::time_point Due;
  int Fd;
  sockaddr_storage To;
  socklen_t ToSize;
  std::vector<uint8_t> Reply;
};

uint16_t Checksum(const uint8_t* Bytes, size_t Size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < Size; i += 2) sum += static_cast<uint32_t>(Bytes[i] << 8 | Bytes[i + 1]);
  if (Size % 2 != 0) sum += static_cast<uint32_t>(Bytes[Size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

bool InNamespace(const std::string& Name) {
  struct stat mine {}, wanted {};
  if (stat("/proc/thread-self/ns/net", &mine) != 0) return false;
  if (stat(("/run/netns/" + Name).c_str(), &wanted) != 0) return false;
  return mine.st_dev == wanted.st_dev && mine.st_ino == wanted.st_ino;
}

// The echo reply to the request in Packet, or nothing when it is no echo request.
std::vector<uint8_t> ReplyToV4(const uint8_t* Packet, size_t Size) {
  if (Size < 20) return {};
  const size_t header = static_cast<size_t>(Packet[0] & 0x0F) * 4;
  if (header < 20 || Size < header + 8 || Packet[header] != Icmp4EchoRequest) return {};
  std::vector<uint8_t> reply(Packet + header, Packet + Size);
  reply[0] = Icmp4EchoReply;
  reply[2] = reply[3] = 0;
  const uint16_t sum = Checksum(reply.data(), reply.size());
  reply[2] = static_cast<uint8_t>(sum >> 8);
  reply[3] = static_cast<uint8_t>(sum);
  return reply;
}

std::vector<uint8_t> ReplyToV6(const uint8_t* Message, size_t Size) {
  if (Size < 8 || Message[0] != ICMP6_ECHO_REQUEST) return {};
  std::vector<uint8_t> reply(Message, Message + Size);
  reply[0] = ICMP6_ECHO_REPLY;
  reply[2] = reply[3] = 0;  // the kernel fills in the ICMPv6 checksum
  return reply;
}

void Receive(int Fd, bool V6, int DelayMs, std::deque<TPending>& Pending) {
  std::array<uint8_t, PacketBufferSize> buffer;
  TPending item{};
  item.ToSize = sizeof item.To;
  const ssize_t size = recvfrom(Fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&item.To), &item.ToSize);
  if (size <= 0) return;
  item.Reply = V6 ? ReplyToV6(buffer.data(), static_cast<size_t>(size))
                  : ReplyToV4(buffer.data(), static_cast<size_t>(size));
  if (item.Reply.empty() || Pending.size() >= MaxPending) return;
  item.Fd = Fd;
  item.Due = TClock::now() + std::chrono::milliseconds(DelayMs);
  Pending.push_back(std::move(item));
}

int Run(const std::string& Namespace, int DelayMs) {
  TFd v4(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  TFd v6(socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6));
  const uint32_t onlyEchoRequest = ~(1u << Icmp4EchoRequest);
  setsockopt(v4.Get(), SOL_RAW, RawIcmpFilterOption, &onlyEchoRequest, sizeof onlyEchoRequest);
  icmp6_filter filter;
  ICMP6_FILTER_SETBLOCKALL(&filter);
  ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &filter);
  setsockopt(v6.Get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);

  std::printf("ready in %s, delay %d ms\n", Namespace.c_str(), DelayMs);
  std::fflush(stdout);

  std::deque<TPending> pending;  // due times rise with arrival: the delay is fixed
  while (Stop == 0) {
    int wait = -1;
    if (!pending.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.front().Due - TClock::now());
      wait = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    std::array<pollfd, 2> fds{{{v4.Get(), POLLIN, 0}, {v6.Get(), POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) return 1;
    if (fds[0].revents & POLLIN) Receive(v4.Get(), false, DelayMs, pending);
    if (fds[1].revents & POLLIN) Receive(v6.Get(), true, DelayMs, pending);
    while (!pending.empty() && pending.front().Due <= TClock::now()) {
      const TPending& item = pending.front();
      sendto(item.Fd, item.Reply.data(), item.Reply.size(), 0,
             reinterpret_cast<const sockaddr*>(&item.To), item.ToSize);
      pending.pop_front();
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  int delayMs = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--namespace") name = argv[i + 1];
    else if (option == "--delay-ms") delayMs = std::atoi(argv[i + 1]);
  }
  if (name.empty() || delayMs < 0 || delayMs > MaxDelayMs) {
    std::fprintf(stderr, "usage: ortb-responder --namespace <netns> --delay-ms <0..%d>\n", MaxDelayMs);
    return 2;
  }
  if (!InNamespace(name)) {
    std::fprintf(stderr, "ortb-responder: not inside network namespace %s; refusing to answer\n",
                 name.c_str());
    return 3;
  }
  std::signal(SIGTERM, [](int) { Stop = 1; });
  std::signal(SIGINT, [](int) { Stop = 1; });
  try {
    return Run(name, delayMs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ortb-responder: %s\n", e.what());
    return 1;
  }
}
