#include "IPUtil.Linux.TcpSynProbe.h"

#include "IPUtil.Linux.ErrorQueue.h"
#include "IPUtil.Linux.ProbeSocket.h"
#include "IPUtil.Linux.TransportPacket.h"
#include "IPUtil.Probe.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <random>
#include <vector>

namespace orbitrace {

namespace {

constexpr int kTTLsPerFlow = 256;
constexpr int kPortSpan = kMaxFlows * kTTLsPerFlow;
// The base stays clear of the well-known ports and leaves room for the whole span.
constexpr int kLowestBase = 16384;
constexpr int kHighestBase = 65535 - kPortSpan;

struct TSyn {
  TOwnedFd Fd;
  TSendTime Sent{};
  bool Waiting = false;
};

void SetTTL(int Fd, TAddrType Family, uint8_t TTL, bool& Refused) {
  const int Hops = TTL;
  const int Set = Family == atIPv6 ? setsockopt(Fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &Hops, sizeof Hops)
                                   : setsockopt(Fd, IPPROTO_IP, IP_TTL, &Hops, sizeof Hops);
  Refused = Set != 0;
}

bool BindSourcePort(int Fd, TAddrType Family, uint16_t Port) {
  const int On = 1;
  (void)setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  TIPAddr Any;
  Any.Ver = Family;
  sockaddr_storage Local{};
  const socklen_t Size = SocketAddress(Any, Port, Local);
  return bind(Fd, reinterpret_cast<const sockaddr*>(&Local), Size) == 0;
}

// TCP refuses a broadcast destination as unreachable; a UDP socket's connect (which
// sends nothing) tells that apart from a missing route.
int RouteError(const TIPAddr& Dest, uint16_t Port) {
  const TOwnedFd Udp(socket(Dest.Ver == atIPv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_storage To{};
  const socklen_t ToSize = SocketAddress(Dest, Port, To);
  if (Udp.Valid() && connect(Udp.Get(), reinterpret_cast<const sockaddr*>(&To), ToSize) != 0 &&
      errno == EACCES)
    return EACCES;
  return ENETUNREACH;
}

// Sends the SYN; false when this probe could not go. Raises for destination errors.
bool StartSyn(const TIPAddr& Dest, uint16_t Port, uint8_t TTL, int Flow, TSyn& Syn, TFlowAnswer& Answer) {
  sockaddr_storage To{};
  const socklen_t ToSize = SocketAddress(Dest, Port, To);
  // The second attempt goes from an ephemeral port: ours is taken for this destination.
  for (const bool FixedPort : {true, false}) {
    Syn.Fd = OpenProbeSocket(Dest.Ver, SOCK_STREAM);
    bool Refused = false;
    SetTTL(Syn.Fd.Get(), Dest.Ver, TTL, Refused);
    if (Refused)
      return false;  // a TTL the kernel refuses (0 for IPv4): nothing can be sent
    if (FixedPort && !BindSourcePort(Syn.Fd.Get(), Dest.Ver, TcpSourcePort(Flow, TTL)))
      continue;
    Syn.Sent = TSendTime::Now();
    if (connect(Syn.Fd.Get(), reinterpret_cast<const sockaddr*>(&To), ToSize) == 0 || errno == ECONNREFUSED) {
      // Answered before connect returned: a target on this machine.
      Answer = {prSuccess, RttUs(Syn.Sent, nullptr), Dest};
      return true;
    }
    const int Error = errno;
    if (Error == EINPROGRESS) {
      Syn.Waiting = true;
      return true;
    }
    if (Error == EADDRNOTAVAIL || Error == EADDRINUSE)
      continue;
    RaiseIfDestinationError(Dest, Error == ENETUNREACH ? RouteError(Dest, Port) : Error);
    return false;
  }
  return false;
}

// Resets a completed connection instead of closing it, so that it leaves no TIME_WAIT.
void ResetOnClose(int Fd) {
  const linger Abort{1, 0};
  (void)setsockopt(Fd, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
}

// The handshake's RTT as the kernel measured it, when it did.
uint32_t HandshakeRttUs(int Fd, const TSendTime& Sent) {
  const uint32_t Elapsed = RttUs(Sent, nullptr);
  tcp_info Info{};
  socklen_t Size = sizeof Info;
  if (getsockopt(Fd, IPPROTO_TCP, TCP_INFO, &Info, &Size) == 0 && Info.tcpi_rtt > 0 &&
      Info.tcpi_rtt <= Elapsed)
    return Info.tcpi_rtt;
  return Elapsed;
}

// Looks at a socket poll woke for; false while its probe is still unanswered.
bool Settle(const TIPAddr& Dest, short Events, TSyn& Syn, TFlowAnswer& Answer) {
  TQueuedReport Report;
  if (ReadQueuedReport(Syn.Fd.Get(), Report)) {
    Answer = TransportReportAnswer(Dest.Ver, Report.Type, Report.Code, Report.Offender,
                                   Report.Offender == Dest, RttUs(Syn.Sent, &Report));
    return true;
  }
  int Error = 0;
  socklen_t Size = sizeof Error;
  if (getsockopt(Syn.Fd.Get(), SOL_SOCKET, SO_ERROR, &Error, &Size) != 0)
    return true;
  if (Error == 0 && (Events & POLLOUT) != 0) {
    Answer = {prSuccess, HandshakeRttUs(Syn.Fd.Get(), Syn.Sent), Dest};
    ResetOnClose(Syn.Fd.Get());
    return true;
  }
  if (Error == ECONNREFUSED) {
    Answer = {prSuccess, RttUs(Syn.Sent, nullptr), Dest};
    return true;
  }
  // Any other end (a local neighbour failure...) names no sender: no answer.
  return Error != 0 || (Events & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

uint16_t TcpSourcePort(int Flow, uint8_t TTL) {
  static const int Base = [] {
    std::random_device Seed;
    return std::uniform_int_distribution<int>(kLowestBase, kHighestBase)(Seed);
  }();
  const int Offset = (Flow % kMaxFlows) * kTTLsPerFlow + TTL;
  return static_cast<uint16_t>(Base + Offset);
}

void SendTcpSyns(const TIPAddr& Dest, uint16_t Port, uint32_t TimeOut, uint8_t TTL,
                 std::span<TFlowAnswer> Answers) {
  CheckProbeDestination(Dest);
  const TProbeClock::time_point Deadline = TProbeClock::now() + std::chrono::milliseconds(TimeOut);
  std::vector<TSyn> Syns(Answers.size());
  for (size_t I = 0; I < Answers.size(); ++I) {
    Answers[I] = {};
    StartSyn(Dest, Port, TTL, static_cast<int>(I), Syns[I], Answers[I]);
  }
  for (;;) {
    std::vector<pollfd> Waiting;
    std::vector<size_t> Index;
    for (size_t I = 0; I < Syns.size(); ++I)
      if (Syns[I].Waiting) {
        Waiting.push_back({Syns[I].Fd.Get(), POLLOUT, 0});
        Index.push_back(I);
      }
    const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TProbeClock::now());
    if (Waiting.empty() || Left.count() <= 0)
      return;
    const int Ready =
        poll(Waiting.data(), Waiting.size(), static_cast<int>(std::min<int64_t>(Left.count(), INT_MAX)));
    if (Ready < 0 && errno != EINTR)
      return;
    for (size_t W = 0; W < Waiting.size(); ++W)
      if (Waiting[W].revents != 0 && Settle(Dest, Waiting[W].revents, Syns[Index[W]], Answers[Index[W]]))
        Syns[Index[W]].Waiting = false;
  }
}

}  // namespace orbitrace
