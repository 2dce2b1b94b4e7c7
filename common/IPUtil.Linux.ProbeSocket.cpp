/*
 * Gives the UDP and TCP probes what they share: a move-only owner of a descriptor, the call that
 * opens each probe socket with its error queue on, a send time kept on two clocks and the RTT
 * computed from it, and checks that turn a refused send or an unprobeable destination into
 * EOSError with a hint. RttUs prefers the kernel's arrival stamp on a queued report, measured
 * against the real-time send time, and otherwise uses the steady clock; KeepArrivalStampsOn keeps
 * a stamping socket open so those stamps are there.
 */
#include "IPUtil.Linux.ProbeSocket.h"

#include "IPUtil.Linux.ErrorQueue.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace orbitrace {

namespace {

constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kNsPerS = 1000000000;

// The message joins the destination, the error's text and number, and a hint on why this
// destination cannot be probed.
[[noreturn]] void RaiseProbeError(const TIPAddr& Dest, int Error, const char* Hint) {
  char Buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* Text = strerror_r(Error, Buffer, sizeof Buffer);
  throw EOSError(Error, "Cannot send a probe to " + Dest.ToString() + ": " + Text + " (errno " +
                            std::to_string(Error) + "); " + Hint);
}

// Fits a signed span into the uint32_t an RTT is reported in: a negative span gives 0, and one
// past UINT32_MAX microseconds (about 71.6 minutes) saturates.
uint32_t ClampUs(int64_t Us) {
  return Us < 0 ? 0 : Us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Us);
}

// The ::ffff:a.b.c.d form: ten zero bytes, two 0xFF bytes, then the IPv4 address in the last four.
bool IsIPv4Mapped(const TIn6_addr& Address) {
  for (int I = 0; I < 10; ++I)
    if (Address.Byte[I] != 0)
      return false;
  return Address.Byte[10] == 0xFF && Address.Byte[11] == 0xFF;
}

}  // namespace

// The source is left holding -1, so only one object ever closes the descriptor.
TOwnedFd::TOwnedFd(TOwnedFd&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}

TOwnedFd& TOwnedFd::operator=(TOwnedFd&& Other) noexcept {
  if (this != &Other) {
    // The descriptor held before is closed first; a self-move is skipped so the descriptor is not
    // closed under itself.
    if (FFd >= 0)
      close(FFd);
    FFd = std::exchange(Other.FFd, -1);
  }
  return *this;
}

TOwnedFd::~TOwnedFd() {
  if (FFd >= 0)
    close(FFd);
}

void KeepArrivalStampsOn() {
  // Runs once, on the first call, through static initialisation; the socket is never closed. A
  // failure to open it or to set the option is ignored.
  static const int Stamping = [] {
    const int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int On = 1;
    if (Fd >= 0)
      (void)setsockopt(Fd, SOL_SOCKET, SO_TIMESTAMPNS, &On, sizeof On);
    return Fd;  // open for the process's life
  }();
  (void)Stamping;
}

TOwnedFd OpenProbeSocket(TAddrType Family, int Type) {
  // Non-blocking, so a TCP connect returns EINPROGRESS instead of waiting for the handshake.
  TOwnedFd Fd(socket(Family == atIPv6 ? AF_INET6 : AF_INET, Type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!Fd.Valid())
    RaiseOSError(errno, Type == SOCK_STREAM ? "Opening a TCP probe socket" : "Opening a UDP probe socket");
  EnableErrorQueue(Fd.Get(), Family);
  if (Family == atIPv4) {
    // Probes go without the don't-fragment flag, as the echo requests do; should the
    // kernel refuse, the flag merely stays, which a probe this small never notices.
    const int NoDontFragment = IP_PMTUDISC_DONT;
    (void)setsockopt(Fd.Get(), IPPROTO_IP, IP_MTU_DISCOVER, &NoDontFragment, sizeof NoDontFragment);
  }
  return Fd;
}

TSendTime TSendTime::Now() {
  TSendTime Time{};
  clock_gettime(CLOCK_REALTIME, &Time.Real);
  Time.Steady = TProbeClock::now();
  return Time;
}

uint32_t RttUs(const TSendTime& Sent, const TQueuedReport* Report) {
  // Example: sent at real time 10.000200000 s and stamped at 10.000950000 s gives 750000 ns, so
  // 750 µs, as long as the steady clock saw at least 750 µs pass.
  const int64_t SteadyUs =
      std::chrono::duration_cast<std::chrono::microseconds>(TProbeClock::now() - Sent.Steady).count();
  if (Report == nullptr || !Report->Stamped)
    return ClampUs(SteadyUs);
  const int64_t StampedNs =
      (Report->Arrival.tv_sec - Sent.Real.tv_sec) * kNsPerS + (Report->Arrival.tv_nsec - Sent.Real.tv_nsec);
  // The report cannot have come before the send nor after this moment.
  if (StampedNs < 0 || StampedNs / kNsPerUs > SteadyUs)
    return ClampUs(SteadyUs);
  return ClampUs(StampedNs / kNsPerUs);
}

// Every case calls a [[noreturn]] function, so no case falls through into the next.
void RaiseIfDestinationError(const TIPAddr& Dest, int Error) {
  switch (Error) {
    case EACCES:
      RaiseProbeError(Dest, Error, "it is a broadcast address, which is not traced");
    case EINVAL:
      RaiseProbeError(Dest, Error, "the kernel sends no probe to such an address");
    case ENETUNREACH:
      RaiseProbeError(Dest, Error, "this machine has no route to it; check its network connection");
    case EAFNOSUPPORT:
      RaiseProbeError(Dest, Error, "this machine does not send this address family");
    default:
      return;
  }
}

void CheckProbeDestination(const TIPAddr& Dest) {
  if (Dest.Ver == atIPv6 && IsIPv4Mapped(Dest.V6Addr))
    RaiseProbeError(Dest, EINVAL, "an IPv4-mapped address is traced as the IPv4 address it holds");
}

}  // namespace orbitrace
