#include "IPUtil.Linux.EchoSocket.h"

#include "IPUtil.Linux.EchoSocketPool.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace orbitrace {

namespace {

// <linux/icmp.h> clashes with the C library's headers, so its two names are here:
// the SOL_RAW option and its argument, a mask of the ICMP types to drop.
constexpr int kRawIcmpFilterOption = 1;
struct TRawIcmpFilter {
  uint32_t Blocked;
};
// Echo reply, destination unreachable, source quench, time exceeded, parameter problem.
constexpr uint32_t kIcmpAnswerTypes = 1u << 0 | 1u << 3 | 1u << 4 | 1u << 11 | 1u << 12;
// The IPv4 filter only covers types below 32; higher ones still get through.
constexpr uint32_t kIcmpAllTypes = ~0u;

// Stale messages read off a lent socket before it is used; anything beyond that is
// left to the request's identifier check.
constexpr int kMaxStaleMessages = 1024;

enum TWanted : uint8_t { wAny, wDatagram, wRaw };

TWanted WantedKind() {
  const char* Value = std::getenv(kEchoSocketEnv);
  if (Value == nullptr || *Value == '\0')
    return wAny;
  if (std::strcmp(Value, "dgram") == 0)
    return wDatagram;
  if (std::strcmp(Value, "raw") == 0)
    return wRaw;
  throw EOSError(EINVAL,
                 std::string(kEchoSocketEnv) + " must be \"dgram\" or \"raw\", not \"" + Value + "\"");
}

int Protocol(TAddrType Family) {
  return Family == atIPv6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
}
int Domain(TAddrType Family) {
  return Family == atIPv6 ? AF_INET6 : AF_INET;
}
const char* FamilyName(TAddrType Family) {
  return Family == atIPv6 ? "ICMPv6" : "ICMP";
}

void SetOption(int Fd, int Level, int Name, const void* Value, socklen_t Size, const char* What) {
  if (setsockopt(Fd, Level, Name, Value, Size) != 0)
    RaiseOSError(errno, std::string("Setting ") + What + " on an echo socket");
}

void PrepareDatagram(int Fd, TAddrType Family) {
  const int On = 1;
  if (Family == atIPv6)
    SetOption(Fd, IPPROTO_IPV6, IPV6_RECVERR, &On, sizeof On, "IPV6_RECVERR");
  else
    SetOption(Fd, IPPROTO_IP, IP_RECVERR, &On, sizeof On, "IP_RECVERR");
}

// A raw socket sees every ICMP message that reaches the machine; the filter keeps the
// types that can answer an echo request, so the others never wake us up.
void PrepareRaw(int Fd, TAddrType Family) {
  if (Family == atIPv6) {
    icmp6_filter Filter;
    ICMP6_FILTER_SETBLOCKALL(&Filter);
    for (int Type :
         {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB})
      ICMP6_FILTER_SETPASS(Type, &Filter);
    SetOption(Fd, IPPROTO_ICMPV6, ICMP6_FILTER, &Filter, sizeof Filter, "ICMP6_FILTER");
  } else {
    const TRawIcmpFilter Filter{~kIcmpAnswerTypes};
    SetOption(Fd, SOL_RAW, kRawIcmpFilterOption, &Filter, sizeof Filter, "ICMP_FILTER");
  }
}

// A reserved socket waiting to be lent queues nothing.
bool BlockEverything(int Fd, TAddrType Family) {
  if (Family == atIPv6) {
    icmp6_filter Filter;
    ICMP6_FILTER_SETBLOCKALL(&Filter);
    return setsockopt(Fd, IPPROTO_ICMPV6, ICMP6_FILTER, &Filter, sizeof Filter) == 0;
  }
  const TRawIcmpFilter Filter{kIcmpAllTypes};
  return setsockopt(Fd, SOL_RAW, kRawIcmpFilterOption, &Filter, sizeof Filter) == 0;
}

// Whatever a lent socket queued for its last user (or before its idle filter was set)
// would only be read and thrown away by the next exchange.
void DiscardQueued(int Fd) {
  char Discard[1];
  for (int I = 0; I < kMaxStaleMessages; ++I)
    if (recv(Fd, Discard, sizeof Discard, MSG_DONTWAIT | MSG_TRUNC) < 0)
      break;
  int Error = 0;
  socklen_t Size = sizeof Error;
  getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Size);
}

int OpenRaw(TAddrType Family) {
  return socket(Domain(Family), SOCK_RAW | SOCK_CLOEXEC, Protocol(Family));
}

bool IsPermissionError(int Error) {
  return Error == EPERM || Error == EACCES;
}

std::string ProgramPath() {
  char Path[PATH_MAX];
  const ssize_t Size = readlink("/proc/self/exe", Path, sizeof Path - 1);
  return Size > 0 ? std::string(Path, static_cast<size_t>(Size)) : std::string("<program>");
}

[[noreturn]] void RaiseNotAllowed(TAddrType Family, int DatagramError, int RawError) {
  const int Error = RawError != 0 ? RawError : DatagramError;
  std::string Message = std::string("Cannot open an ") + FamilyName(Family) +
                        " socket to send echo requests: " + std::strerror(Error) + " (errno " +
                        std::to_string(Error) + ").";
  if (IsPermissionError(DatagramError) || IsPermissionError(RawError))
    Message +=
        " Allow it in one of two ways: give the program the raw-socket capability"
        " (sudo setcap cap_net_raw+ep " +
        ProgramPath() +
        "), or let your group open ping sockets"
        " (sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\", or a range that"
        " holds your group id).";
  throw EOSError(Error, Message);
}

}  // namespace

TEchoSocket TEchoSocket::Open(TAddrType Family) {
  const TWanted Wanted = WantedKind();
  int DatagramError = 0;
  if (Wanted != wRaw) {
    const int Fd = socket(Domain(Family), SOCK_DGRAM | SOCK_CLOEXEC, Protocol(Family));
    if (Fd >= 0) {
      TEchoSocket Opened(Fd, eskDatagram, Family, false);
      PrepareDatagram(Opened.Fd(), Family);
      return Opened;
    }
    DatagramError = errno;
    if (Wanted == wDatagram)
      RaiseNotAllowed(Family, DatagramError, 0);
  }
  TEchoSocketPool& Pool = TEchoSocketPool::Instance();
  const int Reserved = Pool.Take(Family);
  if (Reserved >= 0) {
    TEchoSocket Lent(Reserved, eskRaw, Family, true);
    // Filter first: what arrives after it is stale too, as nothing has been sent yet.
    PrepareRaw(Lent.Fd(), Family);
    DiscardQueued(Lent.Fd());
    return Lent;
  }
  // Having given up its capability, the process cannot open another: say why, rather
  // than tell the user to grant what the program already has.
  if (const size_t Owned = Pool.Reserved(Family); Owned > 0)
    throw EOSError(EBUSY, "All " + std::to_string(Owned) + " " + FamilyName(Family) +
                              " sockets opened at start stayed in use for " +
                              std::to_string(TEchoSocketPool::kLendWait.count()) + " s");
  const int Fd = OpenRaw(Family);
  if (Fd < 0)
    RaiseNotAllowed(Family, DatagramError, errno);
  TEchoSocket Opened(Fd, eskRaw, Family, false);
  PrepareRaw(Opened.Fd(), Family);
  return Opened;
}

int TEchoSocket::Reserve(TAddrType Family, int Count) {
  TWanted Wanted = wAny;
  try {
    Wanted = WantedKind();
  } catch (const EOSError&) {
    // A wrong value is reported by the first Open, where its caller expects errors.
  }
  if (Wanted == wDatagram)
    return 0;
  if (Wanted == wAny) {
    const int Fd = socket(Domain(Family), SOCK_DGRAM | SOCK_CLOEXEC, Protocol(Family));
    if (Fd >= 0) {
      close(Fd);
      return 0;
    }
  }
  int Opened = 0;
  while (Opened < Count) {
    const int Fd = OpenRaw(Family);
    if (Fd < 0)
      break;
    if (!BlockEverything(Fd, Family)) {
      close(Fd);
      break;
    }
    TEchoSocketPool::Instance().Add(Family, Fd);
    ++Opened;
  }
  return Opened;
}

TEchoSocket::TEchoSocket(TEchoSocket&& Other) noexcept
    : FFd(std::exchange(Other.FFd, -1)), FKind(Other.FKind), FFamily(Other.FFamily), FLent(Other.FLent) {}

TEchoSocket& TEchoSocket::operator=(TEchoSocket&& Other) noexcept {
  if (this != &Other) {
    Release();
    FFd = std::exchange(Other.FFd, -1);
    FKind = Other.FKind;
    FFamily = Other.FFamily;
    FLent = Other.FLent;
  }
  return *this;
}

TEchoSocket::~TEchoSocket() {
  Release();
}

void TEchoSocket::Release() noexcept {
  if (FFd < 0)
    return;
  if (FLent) {
    // Should the idle filter fail, the socket still goes back: a process without the
    // capability could not open another, and the next user discards what it queued.
    (void)BlockEverything(FFd, FFamily);
    TEchoSocketPool::Instance().Give(FFamily, FFd);
  } else {
    close(FFd);
  }
  FFd = -1;
}

}  // namespace orbitrace
