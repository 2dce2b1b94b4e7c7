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

// Answers echo requests arriving on a raw ICMP socket and a raw ICMPv6 socket by building the
// matching echo reply and queueing it with a due time of arrival plus the fixed delay. Run's loop
// polls both sockets with a timeout reaching to the front of the queue, reads what arrived, then
// sends every reply that has come due. Since the delay never changes, due times rise along the
// queue, so only its front needs checking. main checks the arguments and the namespace before any
// socket is opened; the signal handlers set Stop, which the loop checks once per turn.
constexpr size_t kPacketBufferSize = 2048;
constexpr size_t kMaxPending = 1024;  // replies waiting for their time; more are dropped
constexpr int kMaxDelayMs = 60000;
constexpr uint8_t kIcmp4EchoRequest = 8, kIcmp4EchoReply = 0;
constexpr int kRawIcmpFilterOption = 1;  // ICMP_FILTER of <linux/icmp.h>

// A signal that interrupts poll gives EINTR, which the loop treats as an ordinary wake-up before
// it checks this flag again.
volatile std::sig_atomic_t Stop = 0;

// Owns one descriptor; a negative one throws, so a failed socket call reaches main's catch and the
// exit status 1.
class TFd {
public:
  explicit TFd(int Fd) : FFd(Fd) {
    if (FFd < 0)
      throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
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

// Internet checksum: adds big-endian 16-bit words, takes an odd last byte as a high byte, folds
// carries back in and inverts; e.g. words 0xFFFF and 0x0002 sum to 0x10001, fold to 0x0002 and
// give 0xFFFD.
uint16_t Checksum(const uint8_t* Bytes, size_t Size) {
  uint32_t Sum = 0;
  for (size_t I = 0; I + 1 < Size; I += 2)
    Sum += static_cast<uint32_t>(Bytes[I] << 8 | Bytes[I + 1]);
  if (Size % 2 != 0)
    Sum += static_cast<uint32_t>(Bytes[Size - 1]) << 8;
  while (Sum >> 16)
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<uint16_t>(~Sum);
}

// Same device and inode means this thread's network namespace is the one bind-mounted under
// /run/netns; any stat failure counts as outside.
bool InNamespace(const std::string& Name) {
  struct stat Mine {
  }, Wanted{};
  if (stat("/proc/thread-self/ns/net", &Mine) != 0)
    return false;
  if (stat(("/run/netns/" + Name).c_str(), &Wanted) != 0)
    return false;
  return Mine.st_dev == Wanted.st_dev && Mine.st_ino == Wanted.st_ino;
}

// The echo reply to the request in Packet, or nothing when it is no echo request.
std::vector<uint8_t> ReplyToV4(const uint8_t* Packet, size_t Size) {
  if (Size < 20)
    return {};
  // A raw IPv4 socket hands over the IP header too; its length is the low nibble in 32-bit words,
  // e.g. 0x45 gives 20 bytes, and at least 8 ICMP bytes must follow.
  const size_t Header = static_cast<size_t>(Packet[0] & 0x0F) * 4;
  if (Header < 20 || Size < Header + 8 || Packet[Header] != kIcmp4EchoRequest)
    return {};
  // Only the ICMP part is kept, so identifier, sequence and data return unchanged; the checksum
  // field is zeroed before it is computed over the reply.
  std::vector<uint8_t> Reply(Packet + Header, Packet + Size);
  Reply[0] = kIcmp4EchoReply;
  Reply[2] = Reply[3] = 0;
  const uint16_t Sum = Checksum(Reply.data(), Reply.size());
  Reply[2] = static_cast<uint8_t>(Sum >> 8);
  Reply[3] = static_cast<uint8_t>(Sum);
  return Reply;
}

// Raw ICMPv6 sockets deliver no IPv6 header, so Message starts at the ICMPv6 type byte.
std::vector<uint8_t> ReplyToV6(const uint8_t* Message, size_t Size) {
  if (Size < 8 || Message[0] != ICMP6_ECHO_REQUEST)
    return {};
  std::vector<uint8_t> Reply(Message, Message + Size);
  Reply[0] = ICMP6_ECHO_REPLY;
  Reply[2] = Reply[3] = 0;  // the kernel fills in the ICMPv6 checksum
  return Reply;
}

// Reads one datagram without blocking; its sender's address becomes the reply's destination.
// Requests beyond kMaxPending queued replies are dropped.
void Receive(int Fd, bool V6, int DelayMs, std::deque<TPending>& Pending) {
  std::array<uint8_t, kPacketBufferSize> Buffer;
  TPending Item{};
  Item.ToSize = sizeof Item.To;
  const ssize_t Size = recvfrom(Fd, Buffer.data(), Buffer.size(), MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&Item.To), &Item.ToSize);
  if (Size <= 0)
    return;
  Item.Reply = V6 ? ReplyToV6(Buffer.data(), static_cast<size_t>(Size))
                  : ReplyToV4(Buffer.data(), static_cast<size_t>(Size));
  if (Item.Reply.empty() || Pending.size() >= kMaxPending)
    return;
  Item.Fd = Fd;
  Item.Due = TClock::now() + std::chrono::milliseconds(DelayMs);
  Pending.push_back(std::move(Item));
}

int Run(const std::string& Namespace, int DelayMs) {
  TFd V4(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  TFd V6(socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6));
  // Set bits block ICMP types; all but bit 8 are set, so only echo requests pass.
  const uint32_t OnlyEchoRequest = ~(1u << kIcmp4EchoRequest);
  setsockopt(V4.Get(), SOL_RAW, kRawIcmpFilterOption, &OnlyEchoRequest, sizeof OnlyEchoRequest);
  icmp6_filter Filter;
  ICMP6_FILTER_SETBLOCKALL(&Filter);
  ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &Filter);
  setsockopt(V6.Get(), IPPROTO_ICMPV6, ICMP6_FILTER, &Filter, sizeof Filter);

  std::printf("ready in %s, delay %d ms\n", Namespace.c_str(), DelayMs);
  std::fflush(stdout);

  std::deque<TPending> Pending;  // due times rise with arrival: the delay is fixed
  while (Stop == 0) {
    int Wait = -1;
    if (!Pending.empty()) {
      // Rounded up so poll never wakes before the due time, e.g. 2.3 ms left waits 3 ms; a time
      // already past waits 0.
      const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Pending.front().Due - TClock::now());
      Wait = static_cast<int>(std::max<int64_t>(0, Left.count()));
    }
    std::array<pollfd, 2> Fds{{{V4.Get(), POLLIN, 0}, {V6.Get(), POLLIN, 0}}};
    if (poll(Fds.data(), Fds.size(), Wait) < 0 && errno != EINTR)
      return 1;
    if (Fds[0].revents & POLLIN)
      Receive(V4.Get(), false, DelayMs, Pending);
    if (Fds[1].revents & POLLIN)
      Receive(V6.Get(), true, DelayMs, Pending);
    // Every due reply is removed after one send, whether or not sendto succeeds.
    while (!Pending.empty() && Pending.front().Due <= TClock::now()) {
      const TPending& Item = Pending.front();
      sendto(Item.Fd, Item.Reply.data(), Item.Reply.size(), 0, reinterpret_cast<const sockaddr*>(&Item.To),
             Item.ToSize);
      Pending.pop_front();
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string Name;
  int DelayMs = -1;
  // Options are read in pairs; an odd last argument is ignored, and atoi turns a non-number into a
  // delay of 0.
  for (int I = 1; I + 1 < argc; I += 2) {
    const std::string Option = argv[I];
    if (Option == "--namespace")
      Name = argv[I + 1];
    else if (Option == "--delay-ms")
      DelayMs = std::atoi(argv[I + 1]);
  }
  if (Name.empty() || DelayMs < 0 || DelayMs > kMaxDelayMs) {
    std::fprintf(stderr, "usage: ortb-responder --namespace <netns> --delay-ms <0..%d>\n", kMaxDelayMs);
    return 2;
  }
  if (!InNamespace(Name)) {
    std::fprintf(stderr, "ortb-responder: not inside network namespace %s; refusing to answer\n",
                 Name.c_str());
    return 3;
  }
  std::signal(SIGTERM, [](int) { Stop = 1; });
  std::signal(SIGINT, [](int) { Stop = 1; });
  try {
    return Run(Name, DelayMs);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "ortb-responder: %s\n", E.what());
    return 1;
  }
}
