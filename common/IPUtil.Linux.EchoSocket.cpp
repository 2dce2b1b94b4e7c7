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
constexpr int RawIcmpFilterOption = 1;
struct TRawIcmpFilter {
  uint32_t Blocked;
};
// Echo reply, destination unreachable, source quench, time exceeded, parameter problem.
constexpr uint32_t IcmpAnswerTypes = 1u << 0 | 1u << 3 | 1u << 4 | 1u << 11 | 1u << 12;
// The IPv4 filter only covers types below 32; higher ones still get through.
constexpr uint32_t IcmpAllTypes = ~0u;

// Stale messages read off a lent socket before it is used; anything beyond that is
// left to the request's identifier check.
constexpr int MaxStaleMessages = 1024;

enum TWanted : uint8_t { wAny, wDatagram, wRaw };

TWanted WantedKind() {
  const char* value = std::getenv(EchoSocketEnv);
  if (value == nullptr || *value == '\0') return wAny;
  if (std::strcmp(value, "dgram") == 0) return wDatagram;
  if (std::strcmp(value, "raw") == 0) return wRaw;
  throw EOSError(EINVAL, std::string(EchoSocketEnv) + " must be \"dgram\" or \"raw\", not \"" +
                             value + "\"");
}

int Protocol(TAddrType Family) {
  return Family == atIPv6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
}
int Domain(TAddrType Family) { return Family == atIPv6 ? AF_INET6 : AF_INET; }
const char* FamilyName(TAddrType Family) { return Family == atIPv6 ? "ICMPv6" : "ICMP"; }

void SetOption(int Fd, int Level, int Name, const void* Value, socklen_t Size, const char* What) {
  if (setsockopt(Fd, Level, Name, Value, Size) != 0)
    RaiseOSError(errno, std::string("Setting ") + What + " on an echo socket");
}

void PrepareDatagram(int Fd, TAddrType Family) {
  const int on = 1;
  if (Family == atIPv6)
    SetOption(Fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on, "IPV6_RECVERR");
  else
    SetOption(Fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on, "IP_RECVERR");
}

// A raw socket sees every ICMP message that reaches the machine; the filter keeps the
// types that can answer an echo request, so the others never wake us up.
void PrepareRaw(int Fd, TAddrType Family) {
  if (Family == atIPv6) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG,
                     ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB})
      ICMP6_FILTER_SETPASS(type, &filter);
    SetOption(Fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter, "ICMP6_FILTER");
  } else {
    const TRawIcmpFilter filter{~IcmpAnswerTypes};
    SetOption(Fd, SOL_RAW, RawIcmpFilterOption, &filter, sizeof filter, "ICMP_FILTER");
  }
}

// A reserved socket waiting to be lent queues nothing.
bool BlockEverything(int Fd, TAddrType Family) {
  if (Family == atIPv6) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    return setsockopt(Fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
  }
  const TRawIcmpFilter filter{IcmpAllTypes};
  return setsockopt(Fd, SOL_RAW, RawIcmpFilterOption, &filter, sizeof filter) == 0;
}

// Whatever a lent socket queued for its last user (or before its idle filter was set)
// would only be read and thrown away by the next exchange.
void DiscardQueued(int Fd) {
  char discard[1];
  for (int i = 0; i < MaxStaleMessages; ++i)
    if (recv(Fd, discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) < 0) break;
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &size);
}

int OpenRaw(TAddrType Family) {
  return socket(Domain(Family), SOCK_RAW | SOCK_CLOEXEC, Protocol(Family));
}

bool IsPermissionError(int Error) { return Error == EPERM || Error == EACCES; }

std::string ProgramPath() {
  char path[PATH_MAX];
  const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
  return size > 0 ? std::string(path, static_cast<size_t>(size)) : std::string("<program>");
}

[[noreturn]] void RaiseNotAllowed(TAddrType Family, int DatagramError, int RawError) {
  const int error = RawError != 0 ? RawError : DatagramError;
  std::string message = std::string("Cannot open an ") + FamilyName(Family) +
                        " socket to send echo requests: " + std::strerror(error) +
                        " (errno " + std::to_string(error) + ").";
  if (IsPermissionError(DatagramError) || IsPermissionError(RawError))
    message += " Allow it in one of two ways: give the program the raw-socket capability"
               " (sudo setcap cap_net_raw+ep " + ProgramPath() +
               "), or let your group open ping sockets"
               " (sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\", or a range that"
               " holds your group id).";
  throw EOSError(error, message);
}

}  // namespace

TEchoSocket TEchoSocket::Open(TAddrType Family) {
  const TWanted wanted = WantedKind();
  int datagramError = 0;
  if (wanted != wRaw) {
    const int fd = socket(Domain(Family), SOCK_DGRAM | SOCK_CLOEXEC, Protocol(Family));
    if (fd >= 0) {
      TEchoSocket opened(fd, eskDatagram, Family, false);
      PrepareDatagram(opened.Fd(), Family);
      return opened;
    }
    datagramError = errno;
    if (wanted == wDatagram) RaiseNotAllowed(Family, datagramError, 0);
  }
  TEchoSocketPool& pool = TEchoSocketPool::Instance();
  const int reserved = pool.Take(Family);
  if (reserved >= 0) {
    TEchoSocket lent(reserved, eskRaw, Family, true);
    // Filter first: what arrives after it is stale too, as nothing has been sent yet.
    PrepareRaw(lent.Fd(), Family);
    DiscardQueued(lent.Fd());
    return lent;
  }
  // Having given up its capability, the process cannot open another: say why, rather
  // than tell the user to grant what the program already has.
  if (const size_t owned = pool.Reserved(Family); owned > 0)
    throw EOSError(EBUSY, "All " + std::to_string(owned) + " " + FamilyName(Family) +
                              " sockets opened at start stayed in use for " +
                              std::to_string(TEchoSocketPool::LendWait.count()) + " s");
  const int fd = OpenRaw(Family);
  if (fd < 0) RaiseNotAllowed(Family, datagramError, errno);
  TEchoSocket opened(fd, eskRaw, Family, false);
  PrepareRaw(opened.Fd(), Family);
  return opened;
}

int TEchoSocket::Reserve(TAddrType Family, int Count) {
  TWanted wanted = wAny;
  try {
    wanted = WantedKind();
  } catch (const EOSError&) {
    // A wrong value is reported by the first Open, where its caller expects errors.
  }
  if (wanted == wDatagram) return 0;
  if (wanted == wAny) {
    const int fd = socket(Domain(Family), SOCK_DGRAM | SOCK_CLOEXEC, Protocol(Family));
    if (fd >= 0) {
      close(fd);
      return 0;
    }
  }
  int opened = 0;
  while (opened < Count) {
    const int fd = OpenRaw(Family);
    if (fd < 0) break;
    if (!BlockEverything(fd, Family)) {
      close(fd);
      break;
    }
    TEchoSocketPool::Instance().Add(Family, fd);
    ++opened;
  }
  return opened;
}

TEchoSocket::TEchoSocket(TEchoSocket&& Other) noexcept
    : FFd(std::exchange(Other.FFd, -1)), FKind(Other.FKind), FFamily(Other.FFamily),
      FLent(Other.FLent) {}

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

TEchoSocket::~TEchoSocket() { Release(); }

void TEchoSocket::Release() noexcept {
  if (FFd < 0) return;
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
