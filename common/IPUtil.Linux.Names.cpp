// The name and neighbour service on Linux: getaddrinfo and getnameinfo for names, the
// kernel's routing and neighbour tables over rtnetlink for hardware addresses.

#include "IPUtil.Linux.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace {

namespace {

constexpr char kUnit[] = "common/IPUtil.Linux";

// getnameinfo's longest host name plus its terminating zero (NI_MAXHOST).
constexpr size_t kHostBufferSize = 1025;

// How long a neighbour lookup waits for the kernel to resolve an address it has no
// entry for, and how often it looks at the table meanwhile.
constexpr auto kResolveWait = std::chrono::milliseconds(1000);
constexpr auto kResolvePollInterval = std::chrono::milliseconds(20);

// Resolution is started by an empty datagram to the discard service: the kernel
// resolves the neighbour before it can send, and a host that answers at all drops it.
constexpr uint16_t kDiscardPort = 9;

// Bounds on one netlink exchange: the wait for each reply datagram, the datagram
// buffer (the kernel's dump datagrams stay well under it) and the number of datagrams
// a dump may take.
constexpr int kNetlinkReplyTimeoutMs = 1000;
constexpr size_t kNetlinkBufferSize = 64 * 1024;
constexpr int kNetlinkMaxDatagrams = 4096;

constexpr size_t kMaxHWAddrBytes = 6;

// Entry states that carry a usable link-layer address (the kernel calls them valid).
constexpr uint16_t kResolvedStates =
    NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY;

struct TAddrInfoFree {
  void operator()(addrinfo* Info) const noexcept { freeaddrinfo(Info); }
};
using TAddrInfoPtr = std::unique_ptr<addrinfo, TAddrInfoFree>;

// A file descriptor closed on every path.
class TFd {
public:
  explicit TFd(int Fd) noexcept : FFd(Fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (FFd >= 0)
      close(FFd);
  }
  int Get() const noexcept { return FFd; }
  bool Valid() const noexcept { return FFd >= 0; }

private:
  int FFd;
};

// The reason of a getaddrinfo error that is the resolver's failure, or empty for the
// answers that say the name has no address (of the family asked).
std::string LookupFailureText(int Code, int SystemError) {
  switch (Code) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return {};
    case EAI_AGAIN:  // what a time-out and an unreachable name server both give
      return "the name server did not answer";
    case EAI_FAIL:
      return "the name server reported a failure";
    case EAI_SYSTEM:
      return std::strerror(SystemError);
    default:
      return gai_strerror(Code);
  }
}

size_t AddrLength(const TIPAddr& IPAddr) {
  return IPAddr.Ver == atIPv4 ? 4 : 16;
}
const void* AddrBytes(const TIPAddr& IPAddr) {
  return IPAddr.Ver == atIPv4 ? static_cast<const void*>(&IPAddr.V4Addr)
                              : static_cast<const void*>(IPAddr.V6Addr.Byte);
}
uint8_t AddrFamily(const TIPAddr& IPAddr) {
  return IPAddr.Ver == atIPv4 ? AF_INET : AF_INET6;
}

// One request to the kernel's routing socket and the walk over its replies.
class TRtNetlink {
public:
  TRtNetlink() : FFd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (!FFd.Valid())
      return;
    timeval Timeout{};
    Timeout.tv_sec = kNetlinkReplyTimeoutMs / 1000;
    Timeout.tv_usec = (kNetlinkReplyTimeoutMs % 1000) * 1000;
    sockaddr_nl Local{};
    Local.nl_family = AF_NETLINK;
    FReady = setsockopt(FFd.Get(), SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout) == 0 &&
             bind(FFd.Get(), reinterpret_cast<const sockaddr*>(&Local), sizeof Local) == 0;
  }

  bool Ready() const noexcept { return FReady; }

  // Sends Request (its nlmsg_len set) and hands every reply message of type
  // ReplyType to OnReply. True when the kernel answered without error: a dump up to
  // its end, a single request with its one reply.
  bool Exchange(nlmsghdr& Request, uint16_t ReplyType, const std::function<void(const nlmsghdr&)>& OnReply) {
    if (!FReady)
      return false;
    const bool Dump = (Request.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
    Request.nlmsg_seq = ++FSeq;
    sockaddr_nl Kernel{};
    Kernel.nl_family = AF_NETLINK;
    if (sendto(FFd.Get(), &Request, Request.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&Kernel),
               sizeof Kernel) != static_cast<ssize_t>(Request.nlmsg_len))
      return false;

    FBuffer.resize(kNetlinkBufferSize);
    for (int Datagram = 0; Datagram < kNetlinkMaxDatagrams; ++Datagram) {
      sockaddr_nl From{};
      socklen_t FromLen = sizeof From;
      const ssize_t Got = recvfrom(FFd.Get(), FBuffer.data(), FBuffer.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&From), &FromLen);
      if (Got < 0 || static_cast<size_t>(Got) > FBuffer.size())
        return false;
      if (From.nl_pid != 0)
        continue;  // only the kernel answers requests

      bool Answered = false;
      int Left = static_cast<int>(Got);
      for (auto* Msg = reinterpret_cast<const nlmsghdr*>(FBuffer.data()); NLMSG_OK(Msg, Left);
           Msg = NLMSG_NEXT(Msg, Left)) {
        if (Msg->nlmsg_seq != FSeq)
          continue;
        if (Msg->nlmsg_type == NLMSG_DONE)
          return true;
        if (Msg->nlmsg_type == NLMSG_ERROR) {
          if (Msg->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
            return false;
          return static_cast<const nlmsgerr*>(NLMSG_DATA(Msg))->error == 0 && Answered;
        }
        if (Msg->nlmsg_type == ReplyType) {
          OnReply(*Msg);
          Answered = true;
        }
      }
      if (Answered && !Dump)
        return true;
    }
    return false;
  }

private:
  TFd FFd;
  bool FReady = false;
  uint32_t FSeq = 0;
  std::vector<uint8_t> FBuffer;
};

// Appends one attribute to a request laid out in Buffer after its header.
void AddAttr(std::vector<uint8_t>& Buffer, uint16_t Type, const void* Data, size_t Length) {
  const size_t Offset = NLMSG_ALIGN(Buffer.size());
  Buffer.resize(Offset + RTA_SPACE(Length), 0);
  auto* Attr = reinterpret_cast<rtattr*>(Buffer.data() + Offset);
  Attr->rta_type = Type;
  Attr->rta_len = static_cast<unsigned short>(RTA_LENGTH(Length));
  std::memcpy(RTA_DATA(Attr), Data, Length);
  reinterpret_cast<nlmsghdr*>(Buffer.data())->nlmsg_len = static_cast<uint32_t>(Buffer.size());
}

template <typename TBody>
std::vector<uint8_t> NewRequest(uint16_t Type, uint16_t Flags, const TBody& Body) {
  std::vector<uint8_t> Buffer(NLMSG_SPACE(sizeof(TBody)), 0);
  auto* Header = reinterpret_cast<nlmsghdr*>(Buffer.data());
  Header->nlmsg_len = static_cast<uint32_t>(Buffer.size());
  Header->nlmsg_type = Type;
  Header->nlmsg_flags = Flags;
  std::memcpy(NLMSG_DATA(Header), &Body, sizeof Body);
  return Buffer;
}

// Where the kernel would send a packet for the address.
struct TRoute {
  int OutIf = 0;
  bool OnLink = false;  // a unicast route without a gateway: the address is a neighbour
};

bool LookupRoute(TRtNetlink& Netlink, const TIPAddr& IPAddr, TRoute& Route) {
  rtmsg Body{};
  Body.rtm_family = AddrFamily(IPAddr);
  Body.rtm_dst_len = static_cast<uint8_t>(AddrLength(IPAddr) * 8);
  auto Request = NewRequest(RTM_GETROUTE, NLM_F_REQUEST, Body);
  AddAttr(Request, RTA_DST, AddrBytes(IPAddr), AddrLength(IPAddr));

  bool Found = false;
  const bool Ok =
      Netlink.Exchange(*reinterpret_cast<nlmsghdr*>(Request.data()), RTM_NEWROUTE, [&](const nlmsghdr& Msg) {
        if (Msg.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
          return;
        const auto* Reply = static_cast<const rtmsg*>(NLMSG_DATA(&Msg));
        bool Gateway = false;
        int OutIf = 0;
        int Left = static_cast<int>(RTM_PAYLOAD(&Msg));
        for (auto* Attr = RTM_RTA(Reply); RTA_OK(Attr, Left); Attr = RTA_NEXT(Attr, Left)) {
          if (Attr->rta_type == RTA_GATEWAY || Attr->rta_type == RTA_VIA)
            Gateway = true;
          if (Attr->rta_type == RTA_OIF && RTA_PAYLOAD(Attr) >= sizeof(int))
            std::memcpy(&OutIf, RTA_DATA(Attr), sizeof OutIf);
        }
        Route.OutIf = OutIf;
        Route.OnLink = Reply->rtm_type == RTN_UNICAST && !Gateway && OutIf > 0;
        Found = true;
      });
  return Ok && Found;
}

enum TNeighbourState : uint8_t { nsNone, nsPending, nsResolved, nsFailed };

// The kernel's entry for the address on interface OutIf. A resolved entry's link-layer
// address goes to HWAddr, at most six bytes, the rest zero.
TNeighbourState FindNeighbour(TRtNetlink& Netlink, const TIPAddr& IPAddr, int OutIf, THWAddr& HWAddr) {
  ndmsg Body{};
  Body.ndm_family = AddrFamily(IPAddr);
  auto Request = NewRequest(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, Body);

  TNeighbourState State = nsNone;
  const bool Ok =
      Netlink.Exchange(*reinterpret_cast<nlmsghdr*>(Request.data()), RTM_NEWNEIGH, [&](const nlmsghdr& Msg) {
        if (State != nsNone || Msg.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
          return;
        const auto* Entry = static_cast<const ndmsg*>(NLMSG_DATA(&Msg));
        if (Entry->ndm_family != AddrFamily(IPAddr) || Entry->ndm_ifindex != OutIf)
          return;
        const rtattr* Dst = nullptr;
        const rtattr* LLAddr = nullptr;
        int Left = static_cast<int>(Msg.nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
        for (auto* Attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const uint8_t*>(Entry) +
                                                          NLMSG_ALIGN(sizeof(ndmsg)));
             RTA_OK(Attr, Left); Attr = RTA_NEXT(Attr, Left)) {
          if (Attr->rta_type == NDA_DST)
            Dst = Attr;
          if (Attr->rta_type == NDA_LLADDR)
            LLAddr = Attr;
        }
        if (Dst == nullptr || RTA_PAYLOAD(Dst) != AddrLength(IPAddr) ||
            std::memcmp(RTA_DATA(Dst), AddrBytes(IPAddr), AddrLength(IPAddr)) != 0)
          return;
        if (Entry->ndm_state & kResolvedStates) {
          THWBytes Bytes{};
          if (LLAddr != nullptr)
            std::memcpy(Bytes.data(), RTA_DATA(LLAddr),
                        std::min<size_t>(RTA_PAYLOAD(LLAddr), kMaxHWAddrBytes));
          HWAddr = THWAddr::FromBytes(Bytes);
          State = nsResolved;
        } else if (Entry->ndm_state & NUD_FAILED) {
          State = nsFailed;
        } else {
          State = nsPending;
        }
      });
  return Ok ? State : nsNone;
}

// Makes the kernel resolve an on-link address: it must find the neighbour before the
// datagram can leave. Whether the send succeeds does not matter here.
void StartResolution(const TIPAddr& IPAddr, int OutIf) {
  const TFd Socket(socket(AddrFamily(IPAddr), SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!Socket.Valid())
    return;
  const TSockInfo Info(IPAddr, kDiscardPort);
  sockaddr_in6 Dest{};
  std::memcpy(&Dest, Info.SockAddr(), static_cast<size_t>(Info.SockSize()));
  // A link-local address means nothing without its link: use the one the route gave.
  if (IPAddr.Ver == atIPv6 && IN6_IS_ADDR_LINKLOCAL(&Dest.sin6_addr))
    Dest.sin6_scope_id = static_cast<uint32_t>(OutIf);
  (void)sendto(Socket.Get(), "", 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&Dest),
               static_cast<socklen_t>(Info.SockSize()));
}

}  // namespace

bool TPlatformNetIO::DoGetIPAddrFromName(const std::string& Name, TAddrType AddrType,
                                         std::vector<TIPAddr>& AddrList) {
  AddrList.clear();
  addrinfo Hints{};
  switch (AddrType) {
    case atIPv4:
      Hints.ai_family = AF_INET;
      break;
    case atIPv6:
      Hints.ai_family = AF_INET6;
      break;
    default:
      AssertionFailure(kUnit, 272);
  }
  // The resolver reads a C string: a name with a zero in it would be looked up cut short.
  if (Name.find('\0') != std::string::npos)
    return false;

  addrinfo* Chain = nullptr;
  if (const int Code = getaddrinfo(Name.c_str(), nullptr, &Hints, &Chain); Code != 0) {
    FLookupFailure = LookupFailureText(Code, errno);
    return false;
  }
  const TAddrInfoPtr Owned(Chain);

  // The resolver's order and its repeats (one entry per socket type) are kept.
  bool Result = false;
  for (const addrinfo* Entry = Chain; Entry != nullptr; Entry = Entry->ai_next) {
    if (Entry->ai_addr == nullptr)
      continue;
    if (Entry->ai_family == AF_INET && Entry->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* Addr = reinterpret_cast<const sockaddr_in*>(Entry->ai_addr);
      AddrList.push_back(TIPAddr::Create(static_cast<uint32_t>(Addr->sin_addr.s_addr)));
      Result = true;
    } else if (Entry->ai_family == AF_INET6 && Entry->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* Addr = reinterpret_cast<const sockaddr_in6*>(Entry->ai_addr);
      TIn6_addr V6Addr{};
      std::memcpy(V6Addr.Byte, &Addr->sin6_addr, sizeof V6Addr.Byte);
      AddrList.push_back(TIPAddr::Create(V6Addr));
      Result = true;
    }
  }
  return Result;
}

bool TPlatformNetIO::GetNameFromIPAddr(const TIPAddr& IPAddr, std::string& Name) {
  Name.clear();
  const TSockInfo Info(IPAddr, 0);
  std::vector<char> Host(kHostBufferSize, '\0');
  // No flags: an address without a name is answered with its numeric text.
  if (getnameinfo(Info.SockAddr(), static_cast<socklen_t>(Info.SockSize()), Host.data(),
                  static_cast<socklen_t>(Host.size()), nullptr, 0, 0) != 0)
    return false;
  Name.assign(Host.data(), strnlen(Host.data(), Host.size()));
  return true;
}

// The rules of a neighbour lookup:
// 1. A resolved entry (reachable, stale, delay, probe, permanent, no-ARP) for the
//    address on the interface its route leaves by answers at once.
// 2. Otherwise, only when the address is on-link (a unicast route without a gateway),
//    the kernel is made to resolve it and the table is watched for kResolveWait.
// 3. An entry that fails, an address behind a gateway, no route, or time running out
//    answer false with the zero address.
bool TPlatformNetIO::GetHWAddrFromIPAddr(const TIPAddr& IPAddr, THWAddr& HWAddr) {
  HWAddr = THWAddr();
  if (IPAddr.Ver != atIPv4 && IPAddr.Ver != atIPv6)
    AssertionFailure(kUnit, 339);

  TRtNetlink Netlink;
  TRoute Route;
  if (!Netlink.Ready() || !LookupRoute(Netlink, IPAddr, Route) || Route.OutIf <= 0)
    return false;

  THWAddr Found;
  TNeighbourState State = FindNeighbour(Netlink, IPAddr, Route.OutIf, Found);
  if (State != nsResolved && Route.OnLink) {
    StartResolution(IPAddr, Route.OutIf);
    const auto Deadline = std::chrono::steady_clock::now() + kResolveWait;
    do {
      std::this_thread::sleep_for(kResolvePollInterval);
      State = FindNeighbour(Netlink, IPAddr, Route.OutIf, Found);
    } while (State != nsResolved && State != nsFailed && std::chrono::steady_clock::now() < Deadline);
  }
  if (State != nsResolved)
    return false;
  HWAddr = Found;
  return true;
}

}  // namespace orbitrace
