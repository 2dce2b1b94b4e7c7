#include "IPUtil.Linux.UdpFlowChannel.h"

#include "IPUtil.Linux.ErrorQueue.h"
#include "IPUtil.Linux.RawReports.h"
#include "IPUtil.Linux.TransportPacket.h"
#include "IPUtil.Probe.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

namespace orbitrace {

namespace {

// Channels the process keeps: every flow of a few destinations at once.
constexpr size_t kMaxSharedChannels = 4 * kMaxFlows;
// Sends retried when the socket reports an earlier probe's ICMP error instead.
constexpr int kSendAttempts = 3;
// Reports and datagrams handed out per wake-up, so a flood cannot hold a reader.
constexpr int kMaxReadsPerWake = 64;
constexpr size_t kControlBufferSize = 256;
// Stale reports and datagrams dropped before a round, so a flood cannot hold a sender.
constexpr int kMaxDrained = 256;
// Where a raw socket is read too, a reader looks up this often: another flow's reader
// may have handed it its answer.
constexpr auto kRawReadSlice = std::chrono::milliseconds(20);

struct TChannelKey {
  TIPAddr Dest;
  uint16_t Port;
  int Flow;
  bool operator==(const TChannelKey& Other) const {
    return Dest == Other.Dest && Port == Other.Port && Flow == Other.Flow;
  }
};

struct TSharedChannel {
  TChannelKey Key;
  std::shared_ptr<TUdpFlowChannel> Channel;
  uint64_t LastUse;
};

// A pending ICMP error (the kernel also records each report as the socket's error)
// would fail the next send once; reading it clears it.
void ClearSocketError(int Fd) {
  int Error = 0;
  socklen_t Size = sizeof Error;
  (void)getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Size);
}

// The address and port the kernel gave the connected socket.
std::pair<TIPAddr, uint16_t> LocalEnd(int Fd) {
  sockaddr_storage Local{};
  socklen_t Size = sizeof Local;
  if (getsockname(Fd, reinterpret_cast<sockaddr*>(&Local), &Size) != 0)
    return {};
  if (Local.ss_family == AF_INET6) {
    const auto& V6 = reinterpret_cast<const sockaddr_in6&>(Local);
    TIn6_addr Address;
    std::memcpy(Address.Byte, &V6.sin6_addr, 16);
    return {TIPAddr::Create(Address), ntohs(V6.sin6_port)};
  }
  const auto& V4 = reinterpret_cast<const sockaddr_in&>(Local);
  return {TIPAddr::Create(V4.sin_addr.s_addr), ntohs(V4.sin_port)};
}

bool SameFlow(const TUdpFlowEnds& A, const TUdpFlowEnds& B) {
  return A.SourcePort == B.SourcePort && A.DestPort == B.DestPort && A.Source == B.Source && A.Dest == B.Dest;
}

// The open channels, for handing them what the raw sockets read.
std::mutex ChannelsMutex;
std::vector<TUdpFlowChannel*> OpenChannels;

// A report queued before its probe left answers some other probe (or none): a router
// may send reports ahead for numbers it expects. Unstamped ones cannot be judged.
bool StampedBefore(const TQueuedReport& Report, const TSendTime& Sent) {
  return Report.Stamped && ArrivedBefore(Report.Arrival, Sent.Real);
}

}  // namespace

TUdpFlowChannel::TUdpFlowChannel(const TIPAddr& Dest, uint16_t Port)
    : FFd(OpenProbeSocket(Dest.Ver, SOCK_DGRAM)), FFamily(Dest.Ver), FDest(Dest) {
  CheckProbeDestination(Dest);
  sockaddr_storage To{};
  const socklen_t ToSize = SocketAddress(Dest, Port, To);
  if (connect(FFd.Get(), reinterpret_cast<const sockaddr*>(&To), ToSize) != 0) {
    const int Error = errno;
    RaiseIfDestinationError(Dest, Error);
    RaiseOSError(Error, "Connecting a UDP probe socket to " + Dest.ToString());
  }
  const auto [Source, SourcePort] = LocalEnd(FFd.Get());
  FFlow = {Source, SourcePort, Dest, Port};
  const std::lock_guard<std::mutex> Lock(ChannelsMutex);
  OpenChannels.push_back(this);
}

TUdpFlowChannel::~TUdpFlowChannel() {
  // Once out of the list, no raw reader can reach this channel.
  const std::lock_guard<std::mutex> Lock(ChannelsMutex);
  std::erase(OpenChannels, this);
}

std::shared_ptr<TUdpFlowChannel> TUdpFlowChannel::Shared(const TIPAddr& Dest, uint16_t Port, int Flow) {
  static std::mutex Mutex;
  static std::vector<TSharedChannel> Channels;
  static uint64_t Uses = 0;
  const TChannelKey Key{Dest, Port, Flow};
  const std::lock_guard<std::mutex> Lock(Mutex);
  ++Uses;
  for (TSharedChannel& Shared : Channels)
    if (Shared.Key == Key) {
      Shared.LastUse = Uses;
      return Shared.Channel;
    }
  auto Channel = std::make_shared<TUdpFlowChannel>(Dest, Port);
  if (Channels.size() >= kMaxSharedChannels) {
    // Only an idle channel may go: a busy one's probes are still waited for.
    auto Oldest = Channels.end();
    for (auto It = Channels.begin(); It != Channels.end(); ++It)
      if (It->Channel.use_count() == 1 && (Oldest == Channels.end() || It->LastUse < Oldest->LastUse))
        Oldest = It;
    if (Oldest == Channels.end())
      return Channel;  // all busy: this one serves the call and is not kept
    Channels.erase(Oldest);
  }
  Channels.push_back({Key, Channel, Uses});
  return Channel;
}

std::optional<uint16_t> TUdpFlowChannel::Send(uint8_t TTL) {
  std::unique_lock<std::mutex> Lock(FMutex);
  // With none of its probes out, whatever the socket holds answers nothing of this
  // round: a report forged ahead for a probe still to come must not wait for it.
  if (FPending.empty() && !FReading)
    Drain();
  // Unpredictable, so that no report can be made ahead for a probe still to come.
  std::uniform_int_distribution<uint16_t> Draw(kMinUdpProbeNumber, kMaxUdpProbeNumber);
  uint16_t Number = 0;
  do
    Number = Draw(FRandom);
  while (FPending.count(Number) != 0);
  TUdpProbePayload Payload = BuildUdpProbePayload(FFlow, Number);

  // The TTL goes with the message: probes of every TTL share the socket.
  alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(int))> Control{};
  const int Hops = TTL;
  iovec Vector{Payload.data(), Payload.size()};
  msghdr Header{};
  Header.msg_iov = &Vector;
  Header.msg_iovlen = 1;
  Header.msg_control = Control.data();
  Header.msg_controllen = Control.size();
  cmsghdr* C = CMSG_FIRSTHDR(&Header);
  C->cmsg_level = FFamily == atIPv6 ? IPPROTO_IPV6 : IPPROTO_IP;
  C->cmsg_type = FFamily == atIPv6 ? IPV6_HOPLIMIT : IP_TTL;
  C->cmsg_len = CMSG_LEN(sizeof Hops);
  std::memcpy(CMSG_DATA(C), &Hops, sizeof Hops);

  // Registered before it leaves, so that the fastest report finds it.
  TPending& Probe = FPending[Number] = TPending{TTL, TSendTime::Now(), {}};
  ++FProbesSent;
  int Error = 0;
  for (int Attempt = 0; Attempt < kSendAttempts; ++Attempt) {
    Probe.Sent = TSendTime::Now();
    if (sendmsg(FFd.Get(), &Header, MSG_DONTWAIT) == static_cast<ssize_t>(Payload.size()))
      return Number;
    Error = errno;
    ClearSocketError(FFd.Get());
  }
  FPending.erase(Number);
  Lock.unlock();
  RaiseIfDestinationError(FDest, Error);
  return std::nullopt;
}

TFlowAnswer TUdpFlowChannel::Await(uint16_t Number, TProbeClock::time_point Deadline) {
  std::unique_lock<std::mutex> Lock(FMutex);
  for (;;) {
    const auto It = FPending.find(Number);
    if (It == FPending.end())
      return {};
    if (It->second.Answer.Result != prNone || TProbeClock::now() >= Deadline) {
      const TFlowAnswer Answer = It->second.Answer;
      FPending.erase(It);
      return Answer;
    }
    if (FReading) {
      FArrived.wait_until(Lock, Deadline);
      continue;
    }
    // This thread reads for every waiter until its own answer or time-out; then
    // another waiter takes over.
    FReading = true;
    Lock.unlock();
    ReadOnce(RawReportSocket(FFamily) >= 0 ? std::min(Deadline, TProbeClock::now() + kRawReadSlice)
                                           : Deadline);
    Lock.lock();
    FReading = false;
    FArrived.notify_all();
  }
}

void TUdpFlowChannel::Drain() {
  ClearSocketError(FFd.Get());
  TQueuedReport Report;
  for (int I = 0; I < kMaxDrained && ReadQueuedReport(FFd.Get(), Report); ++I) {
  }
  std::array<uint8_t, 1> Discard;
  for (int I = 0;
       I < kMaxDrained && recv(FFd.Get(), Discard.data(), Discard.size(), MSG_DONTWAIT | MSG_TRUNC) >= 0;
       ++I) {
  }
  ClearSocketError(FFd.Get());
}

void TUdpFlowChannel::ReadOnce(TProbeClock::time_point Deadline) {
  const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TProbeClock::now());
  if (Left.count() <= 0)
    return;
  const int Raw = RawReportSocket(FFamily);
  std::array<pollfd, 2> Waiting{pollfd{FFd.Get(), POLLIN, 0}, pollfd{Raw, POLLIN, 0}};
  if (poll(Waiting.data(), Raw >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(Left.count(), INT_MAX))) <= 0)
    return;
  if ((Waiting[1].revents & POLLIN) != 0)
    ReadRawReports(Raw, FFamily);
  if ((Waiting[0].revents & POLLERR) != 0) {
    ClearSocketError(FFd.Get());
    TQueuedReport Report;
    for (int I = 0; I < kMaxReadsPerWake && ReadQueuedReport(FFd.Get(), Report); ++I)
      DeliverReport(Report);
  }
  if ((Waiting[0].revents & POLLIN) != 0) {
    for (int I = 0; I < kMaxReadsPerWake; ++I) {
      // Data from the destination: a service behind the port answered.
      alignas(cmsghdr) std::array<uint8_t, kControlBufferSize> Control;
      std::array<uint8_t, 1> Discard;
      iovec Vector{Discard.data(), Discard.size()};
      msghdr Header{};
      Header.msg_iov = &Vector;
      Header.msg_iovlen = 1;
      Header.msg_control = Control.data();
      Header.msg_controllen = Control.size();
      if (recvmsg(FFd.Get(), &Header, MSG_DONTWAIT | MSG_TRUNC) < 0) {
        // A queued ICMP error is also reported here once; its report is in the
        // error queue, which the next wake-up reads.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          break;
        continue;
      }
      TQueuedReport Arrival;
      for (cmsghdr* C = CMSG_FIRSTHDR(&Header); C != nullptr; C = CMSG_NXTHDR(&Header, C))
        if (C->cmsg_level == SOL_SOCKET && C->cmsg_type == SCM_TIMESTAMPNS &&
            C->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
          std::memcpy(&Arrival.Arrival, CMSG_DATA(C), sizeof Arrival.Arrival);
          Arrival.Stamped = true;
        }
      DeliverData(Arrival);
    }
  }
}

TUdpFlowChannel::TPending* TUdpFlowChannel::Unanswered(uint16_t Number) {
  const auto It = FPending.find(Number);
  return It != FPending.end() && It->second.Answer.Result == prNone ? &It->second : nullptr;
}

void TUdpFlowChannel::DeliverReport(const TQueuedReport& Report) {
  const std::lock_guard<std::mutex> Lock(FMutex);
  TPending* Probe = nullptr;
  if (const std::optional<uint16_t> Number = ParseUdpProbeNumber(Report.Quoted())) {
    Probe = Unanswered(*Number);
  } else if (Report.QuotedSize == 0 && FProbesSent == 1 && FPending.size() == 1) {
    // A router that quotes only our UDP header leaves the number out (the kernel keeps
    // the quoted headers to itself; the raw socket's copy, where there is one, names the
    // probe by its checksum), so only the ports name the probe: that holds for a socket's
    // only probe. Given to whichever probe waits, a late repeat of another TTL's report
    // would put that router at a hop it never was.
    Probe = Unanswered(FPending.begin()->first);
  }
  if (Probe == nullptr || StampedBefore(Report, Probe->Sent))
    return;
  Probe->Answer = TransportReportAnswer(FFamily, Report.Type, Report.Code, Report.Offender,
                                        Report.Offender == FDest, RttUs(Probe->Sent, &Report));
}

void TUdpFlowChannel::DeliverRawReport(const TQueuedReport& Report, uint16_t Checksum) {
  const std::lock_guard<std::mutex> Lock(FMutex);
  // The checksum is the probe's number; a repeat of an answered probe's report finds it
  // answered and is dropped.
  TPending* Probe = Unanswered(Checksum);
  if (Probe == nullptr || StampedBefore(Report, Probe->Sent))
    return;
  Probe->Answer = TransportReportAnswer(FFamily, Report.Type, Report.Code, Report.Offender,
                                        Report.Offender == FDest, RttUs(Probe->Sent, &Report));
  // Its waiters may sleep while another flow's thread reads.
  FArrived.notify_all();
}

void TUdpFlowChannel::ReadRawReports(int Fd, TAddrType Family) {
  TQueuedReport Report;
  TRawUdpReport Udp;
  for (int I = 0; I < kMaxReadsPerWake && ReadRawUdpReport(Fd, Family, Report, Udp); ++I) {
    const std::lock_guard<std::mutex> Lock(ChannelsMutex);
    for (TUdpFlowChannel* Channel : OpenChannels)
      if (SameFlow(Channel->FFlow, Udp.Flow)) {
        Channel->DeliverRawReport(Report, Udp.Checksum);
        break;
      }
  }
}

void TUdpFlowChannel::DeliverData(const TQueuedReport& Arrival) {
  const std::lock_guard<std::mutex> Lock(FMutex);
  // A reply does not say which probe it answers; the one with the highest TTL is the
  // likeliest to have reached the destination.
  TPending* Probe = nullptr;
  for (auto& [Number, Pending] : FPending)
    if (Pending.Answer.Result == prNone && !StampedBefore(Arrival, Pending.Sent) &&
        (Probe == nullptr || Pending.TTL > Probe->TTL))
      Probe = &Pending;
  if (Probe == nullptr)
    return;
  Probe->Answer.Result = prSuccess;
  Probe->Answer.RttUs = RttUs(Probe->Sent, &Arrival);
  Probe->Answer.Source = FDest;
}

}  // namespace orbitrace
