#include "IPUtil.Linux.h"

#include "IPUtil.Linux.EchoPacket.h"
#include "IPUtil.Linux.EchoSocket.h"
#include "IPUtil.Linux.ErrorQueue.h"
#include "IPUtil.Unreachable.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <random>

namespace orbitrace {

namespace {

using TClock = std::chrono::steady_clock;

// The stable name of this unit in assertion messages.
constexpr const char* kUnit = "common/IPUtil.Linux";
constexpr int kLineUnknownFamily = 423;

// Messages read per wake-up before the deadline is looked at again, so that a flood
// of unrelated ICMP cannot hold a call past its time-out.
constexpr int kMaxReadsPerWake = 64;

// Identifier and sequence for a request. Raw sockets share the machine's ICMP traffic,
// so every call gets its own pair; the random base keeps other processes' pairs apart.
TEchoId NextEchoId() {
  static const uint32_t Base = std::random_device{}();
  static std::atomic<uint32_t> Counter{0};
  const uint32_t N = Counter.fetch_add(1, std::memory_order_relaxed);
  return TEchoId{static_cast<uint16_t>((Base >> 16) + N), static_cast<uint16_t>(Base + N)};
}

// A send refused for a reason that holds for every TTL: the destination itself cannot
// be probed from here, which is an error and not a silent route. Returns the hint for
// the user, or null for an error of this probe alone (ENOBUFS, EAGAIN, a filter's
// EPERM, ...), which counts as no answer.
const char* DestinationError(int Error) {
  switch (Error) {
    case EACCES:
      return "it is a broadcast address, which is not traced";
    case EINVAL:
      return "the kernel sends no echo request to such an address";
    case ENETUNREACH:
      return "this machine has no route to it; check its network connection";
    case EAFNOSUPPORT:
      return "this machine does not send this address family";
    default:
      return nullptr;
  }
}

[[noreturn]] void RaiseSendError(const TIPAddr& Dest, int Error, const char* Hint) {
  char Buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* Text = strerror_r(Error, Buffer, sizeof Buffer);
  throw EOSError(Error, "Cannot send an echo request to " + Dest.ToString() + ": " + Text + " (errno " +
                            std::to_string(Error) + "); " + Hint);
}

bool IsIPv4Mapped(const TIn6_addr& Address) {
  for (int I = 0; I < 10; ++I)
    if (Address.Byte[I] != 0)
      return false;
  return Address.Byte[10] == 0xFF && Address.Byte[11] == 0xFF;
}

TIPAddr AddrOf(const sockaddr_storage& From) {
  if (From.ss_family == AF_INET6) {
    TIn6_addr Address;
    std::memcpy(Address.Byte, &reinterpret_cast<const sockaddr_in6&>(From).sin6_addr, 16);
    return TIPAddr::Create(Address);
  }
  return TIPAddr::Create(reinterpret_cast<const sockaddr_in&>(From).sin_addr.s_addr);
}

struct TAnswer {
  TPingResult Result = prNone;
  TIPAddr Source;
  TUnreachable Unreachable = TUnreachable::None;
};

// An answer with the time from the send to it, on the steady clock.
struct TTimedAnswer {
  TAnswer Answer;
  TClock::duration Elapsed{};
};

// One request on one socket and the wait for the first answer that concerns it.
class TEchoExchange {
public:
  TEchoExchange(const TEchoSocket& Socket, TAddrType Family, const TIPAddr& Dest)
      : FSocket(Socket), FFamily(Family), FDest(Dest), FId(NextEchoId()) {}

  // False when this request could not be sent (out of buffers, filtered...); raises
  // EOSError when no request to this destination can be (see DestinationError).
  bool Send(const sockaddr* To, socklen_t ToSize) {
    const TEchoRequest Request = BuildEchoRequest(FFamily, FId);
    if (FSocket.Kind() == eskRaw) {
      // A lent raw socket may hold an error about an earlier exchange's traffic; it must
      // not pass for this send's.
      int Pending = 0;
      socklen_t Size = sizeof Pending;
      getsockopt(FSocket.Fd(), SOL_SOCKET, SO_ERROR, &Pending, &Size);
    }
    if (sendto(FSocket.Fd(), Request.data(), Request.size(), 0, To, ToSize) !=
        static_cast<ssize_t>(Request.size())) {
      const int Error = errno;
      if (const char* Hint = DestinationError(Error))
        RaiseSendError(FDest, Error, Hint);
      return false;
    }
    if (FSocket.Kind() == eskDatagram) {
      // The kernel put the socket's port on the wire as the identifier.
      sockaddr_storage Local{};
      socklen_t Size = sizeof Local;
      if (getsockname(FSocket.Fd(), reinterpret_cast<sockaddr*>(&Local), &Size) != 0)
        return false;
      const uint16_t Port = Local.ss_family == AF_INET6
                                ? reinterpret_cast<const sockaddr_in6&>(Local).sin6_port
                                : reinterpret_cast<const sockaddr_in&>(Local).sin_port;
      FId.Ident = ntohs(Port);
    }
    return true;
  }

  // Waits until an answer arrives or Deadline passes.
  TAnswer Await(TClock::time_point Deadline) {
    for (;;) {
      const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now());
      if (Left.count() <= 0)
        return {};
      pollfd Waiting{FSocket.Fd(), POLLIN, 0};
      const int Ready = poll(&Waiting, 1, static_cast<int>(std::min<int64_t>(Left.count(), INT_MAX)));
      if (Ready < 0 && errno == EINTR)
        continue;
      if (Ready <= 0)
        return {};
      if ((Waiting.revents & POLLERR) != 0) {
        const TAnswer Answer = ReadErrors();
        if (Answer.Result != prNone)
          return Answer;
      }
      if ((Waiting.revents & POLLIN) != 0) {
        const TAnswer Answer = ReadMessages();
        if (Answer.Result != prNone)
          return Answer;
      }
    }
  }

private:
  TAnswer ReadMessages() {
    const TEchoFraming Framing = FFamily == atIPv4 && FSocket.Kind() == eskRaw ? efIPv4Header : efICMP;
    for (int I = 0; I < kMaxReadsPerWake; ++I) {
      sockaddr_storage From{};
      socklen_t FromSize = sizeof From;
      const ssize_t Size = recvfrom(FSocket.Fd(), FBuffer.data(), FBuffer.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&From), &FromSize);
      if (Size < 0) {
        // A datagram socket also reports a queued ICMP error here once; its details
        // are in the error queue, which the next wake-up reads.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          break;
        continue;
      }
      const auto Message = std::span<const uint8_t>(FBuffer.data(), static_cast<size_t>(Size));
      TUnreachable Unreachable = TUnreachable::None;
      const TPingResult Result = ClassifyMessage(FFamily, Framing, Message, FId, FDest, &Unreachable);
      if (Result != prNone)
        return TAnswer{Result, AddrOf(From), Unreachable};
    }
    return {};
  }

  TAnswer ReadErrors() {
    if (FSocket.Kind() == eskRaw) {
      // A raw socket hears of errors about anyone's ICMP; the report itself arrives as
      // a message. Clear the pending error, or poll would wake at once again and again.
      int Error = 0;
      socklen_t Size = sizeof Error;
      getsockopt(FSocket.Fd(), SOL_SOCKET, SO_ERROR, &Error, &Size);
      return {};
    }
    TQueuedReport Report;
    for (int I = 0; I < kMaxReadsPerWake && ReadQueuedReport(FSocket.Fd(), Report); ++I) {
      const TPingResult Result = ClassifyQueuedError(FFamily, Report.Type, Report.Code, Report.Quoted(), FId);
      if (Result != prNone)
        return TAnswer{
            Result, Report.Offender,
            Result == prOther ? UnreachableOf(FFamily, Report.Type, Report.Code) : TUnreachable::None};
    }
    return {};
  }

  const TEchoSocket& FSocket;
  TAddrType FFamily;
  TIPAddr FDest;
  TEchoId FId;
  std::array<uint8_t, kReplyBufferSize> FBuffer{};
};

// Result prNone (and nothing else set) when no answer came.
TTimedAnswer Exchange(TAddrType Family, const TIPAddr& Dest, const sockaddr* To, socklen_t ToSize,
                      uint32_t TimeOut, uint8_t TTL) {
  const TEchoSocket Socket = TEchoSocket::Open(Family);
  const int Ttl = TTL;
  const int Set = Family == atIPv6
                      ? setsockopt(Socket.Fd(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &Ttl, sizeof Ttl)
                      : setsockopt(Socket.Fd(), IPPROTO_IP, IP_TTL, &Ttl, sizeof Ttl);
  // A TTL the kernel refuses (0 for IPv4) means no request could be sent.
  if (Set != 0)
    return {};
  if (Family == atIPv4) {
    // Requests go without the don't-fragment flag, which Linux sets by default; should
    // the kernel refuse, the flag merely stays, which a 60-byte request never notices.
    const int NoDontFragment = IP_PMTUDISC_DONT;
    (void)setsockopt(Socket.Fd(), IPPROTO_IP, IP_MTU_DISCOVER, &NoDontFragment, sizeof NoDontFragment);
  }

  TEchoExchange Exchange(Socket, Family, Dest);
  const TClock::time_point Start = TClock::now();
  if (!Exchange.Send(To, ToSize))
    return {};
  const TAnswer Answer = Exchange.Await(Start + std::chrono::milliseconds(TimeOut));
  if (Answer.Result == prNone)
    return {};
  return {Answer, TClock::now() - Start};
}

TTimedAnswer SendEchoV4(uint32_t V4Addr, uint32_t TimeOut, uint8_t TTL) {
  sockaddr_in To{};
  To.sin_family = AF_INET;
  To.sin_addr.s_addr = V4Addr;
  return Exchange(atIPv4, TIPAddr::Create(V4Addr), reinterpret_cast<const sockaddr*>(&To), sizeof To, TimeOut,
                  TTL);
}

// Port, flow information and scope identifier stay 0, so a link-local destination is
// not sent (the kernel needs an interface for it): a datagram socket refuses it, which
// raises; a raw socket asks a link, and nobody answers.
TTimedAnswer SendEchoV6(const TIn6_addr& V6Addr, uint32_t TimeOut, uint8_t TTL) {
  // A datagram socket refuses an IPv4-mapped destination; a raw one would send a packet
  // that no IPv4 host ever sees. Both kinds say so alike.
  if (IsIPv4Mapped(V6Addr))
    RaiseSendError(TIPAddr::Create(V6Addr), EINVAL,
                   "an IPv4-mapped address takes no ICMPv6 echo; trace the IPv4 address it holds");
  sockaddr_in6 To{};
  To.sin6_family = AF_INET6;
  std::memcpy(&To.sin6_addr, V6Addr.Byte, sizeof To.sin6_addr);
  return Exchange(atIPv6, TIPAddr::Create(V6Addr), reinterpret_cast<const sockaddr*>(&To), sizeof To, TimeOut,
                  TTL);
}

TTimedAnswer SendTimedEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL) {
  switch (IPAddr.Ver) {
    case atIPv4:
      return SendEchoV4(IPAddr.V4Addr, TimeOut, TTL);
    case atIPv6:
      return SendEchoV6(IPAddr.V6Addr, TimeOut, TTL);
  }
  AssertionFailure(kUnit, kLineUnknownFamily);
}

// A count of Unit in Elapsed, cut (not rounded) to a whole Unit, at most UINT32_MAX.
template <typename TUnit>
uint32_t WholeUnits(TClock::duration Elapsed) {
  const auto Count = std::chrono::duration_cast<TUnit>(Elapsed).count();
  return Count < 0 ? 0 : Count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Count);
}

}  // namespace

// The trace's times stay whole milliseconds, cut as they always were.
TPingResult TPlatformPing::SendEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RTT,
                                    TIPAddr& Source) {
  const TTimedAnswer Timed = SendTimedEcho(IPAddr, TimeOut, TTL);
  if (Timed.Answer.Result != prNone) {
    RTT = WholeUnits<std::chrono::milliseconds>(Timed.Elapsed);
    Source = Timed.Answer.Source;
  }
  return Timed.Answer.Result;
}

TPingResult TPlatformPing::SendEchoUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RttUs,
                                      TIPAddr& Source) {
  const TTimedAnswer Timed = SendTimedEcho(IPAddr, TimeOut, TTL);
  if (Timed.Answer.Result != prNone) {
    RttUs = WholeUnits<std::chrono::microseconds>(Timed.Elapsed);
    Source = Timed.Answer.Source;
  }
  return Timed.Answer.Result;
}

// One echo after another, as the default does, keeping what an unreachable report said.
void TPlatformPing::SendFlowsUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL,
                                std::span<TFlowAnswer> Answers) {
  for (TFlowAnswer& Answer : Answers) {
    const TTimedAnswer Timed = SendTimedEcho(IPAddr, TimeOut, TTL);
    Answer = {};
    if (Timed.Answer.Result == prNone)
      continue;
    Answer = {Timed.Answer.Result, WholeUnits<std::chrono::microseconds>(Timed.Elapsed), Timed.Answer.Source,
              Timed.Answer.Unreachable};
  }
}

}  // namespace orbitrace
