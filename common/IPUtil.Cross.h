#pragma once

// Address values (IPv4, IPv6, hardware) with their text forms and orderings, and the
// abstract echo and name services that the platform files implement.

#include "IPUtil.Errors.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

struct sockaddr;

namespace orbitrace {

enum TAddrType : uint8_t { atIPv4 = 0, atIPv6 = 1 };

enum TPingResult : uint8_t { prNone = 0, prSuccess = 1, prExpired = 2, prOther = 3 };

// What a destination-unreachable report (or a packet-too-big one) said about a probe
// whose result is prOther; None for every other answer.
enum class TUnreachable : uint8_t {
  None,
  Network,
  Host,
  Protocol,
  Port,
  Prohibited,
  FragmentationNeeded,
  Other
};

// Sixteen bytes of an IPv6 address (network order when it holds one) with overlaid
// little-endian views. Its ordering treats byte 15 as most significant, which is not
// address order: TIPAddr reverses the bytes before it compares.
union TIn6_addr {
  uint8_t Byte[16];
  uint16_t Word[8];
  uint32_t LongWord[4];
  uint64_t UInt64[2];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
  struct {
    uint64_t Lo;  // bytes 0 to 7
    uint64_t Hi;  // bytes 8 to 15
  };
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

  int Compare(const TIn6_addr& Value) const noexcept;
  friend bool operator==(const TIn6_addr& A, const TIn6_addr& B) noexcept {
    return A.Compare(B) == 0;
  }
  friend bool operator!=(const TIn6_addr& A, const TIn6_addr& B) noexcept {
    return A.Compare(B) != 0;
  }
  friend bool operator>(const TIn6_addr& A, const TIn6_addr& B) noexcept {
    return A.Compare(B) == 1;
  }
  friend bool operator>=(const TIn6_addr& A, const TIn6_addr& B) noexcept {
    return A.Compare(B) >= 0;
  }
  friend bool operator<(const TIn6_addr& A, const TIn6_addr& B) noexcept {
    return A.Compare(B) == -1;
  }
  friend bool operator<=(const TIn6_addr& A, const TIn6_addr& B) noexcept {
    return A.Compare(B) <= 0;
  }
  friend TIn6_addr operator~(const TIn6_addr& A) noexcept;
  friend TIn6_addr operator&(const TIn6_addr& A, const TIn6_addr& B) noexcept;
  friend TIn6_addr operator|(const TIn6_addr& A, const TIn6_addr& B) noexcept;
};
static_assert(sizeof(TIn6_addr) == 16);

class THWAddr;

// An IPv4 or IPv6 address with its family. Every way of making one zero-fills all of
// it, the gap after Ver included (it is a named member so that copies carry it too):
// equal addresses are equal byte for byte, which the raw-byte keyed location list needs.
struct TIPAddr {
  TAddrType Ver;
  uint8_t Reserved[7];
  union {
    uint32_t V4Addr;  // network byte order
    TIn6_addr V6Addr;
  };

  TIPAddr() noexcept;
  static TIPAddr Create(uint32_t V4Addr) noexcept;
  static TIPAddr Create(const TIn6_addr& V6Addr) noexcept;
  // Chooses the family by ':' then '.', before any syntax test; text with neither
  // raises EConvertError, text that does not convert gives the family's zero address.
  static TIPAddr Create(const std::string& IPAddr);

  std::string ToString() const;
  bool InRange(const TIPAddr& AddrFrom, const TIPAddr& AddrTo) const;

  // Shortcuts to the platform echo and neighbour services.
  bool SendEcho(uint32_t Timeout) const;
  bool SendEcho(uint32_t Timeout, uint32_t& RTT) const;
  bool GetHWAddr(THWAddr& HWAddr) const;

  friend bool operator==(const TIPAddr& A, const TIPAddr& B);
  friend bool operator!=(const TIPAddr& A, const TIPAddr& B) { return !(A == B); }
  friend bool operator>(const TIPAddr& A, const TIPAddr& B);
  friend bool operator<(const TIPAddr& A, const TIPAddr& B);
};
static_assert(sizeof(TIPAddr) == 24);
static_assert(std::is_trivially_copyable_v<TIPAddr>);

// Hash and equality over the raw bytes of a TIPAddr, for containers keyed by address.
struct TIPAddrRawHash {
  size_t operator()(const TIPAddr& Addr) const noexcept;
};
struct TIPAddrRawEqual {
  bool operator()(const TIPAddr& A, const TIPAddr& B) const noexcept;
};

using THWBytes = std::array<uint8_t, 6>;

// A six-byte hardware address; FValue[0] is the first byte as written and the most
// significant of its 48-bit numeric value.
class THWAddr {
public:
  THWAddr() noexcept : FValue{} {}
  static THWAddr Create(const std::string& Value);
  static THWAddr FromBytes(const THWBytes& Bytes) noexcept;

  const THWBytes& Bytes() const noexcept { return FValue; }
  uint64_t Value() const noexcept;
  // Writes FValue[Index]; an index outside 0 to 5 is an assertion failure.
  void SetByte(int Index, uint8_t Value);

  friend bool operator==(const THWAddr& L, const THWAddr& R) noexcept { return L.Value() == R.Value(); }
  friend bool operator!=(const THWAddr& L, const THWAddr& R) noexcept { return L.Value() != R.Value(); }
  friend bool operator>(const THWAddr& L, const THWAddr& R) noexcept { return L.Value() > R.Value(); }
  friend bool operator<(const THWAddr& L, const THWAddr& R) noexcept { return L.Value() < R.Value(); }

private:
  THWBytes FValue;
};
static_assert(std::is_trivially_copyable_v<THWAddr>);

extern const THWAddr kZeroHWAddr;
extern const THWAddr kBroadcastHWAddr;

bool IsIPv4Addr(const std::string& Value);
bool IsIPv6Addr(const std::string& Value);
uint32_t StrToV4Addr(const std::string& Value);
TIn6_addr StrToV6Addr(const std::string& Value);
std::string V4AddrToStr(uint32_t V4Addr);
std::string V6AddrToStr(const TIn6_addr& V6Addr);
bool TryStrToHWAddr(const std::string& Value, THWAddr& HWAddr);
THWAddr StrToHWAddr(const std::string& Value);

uint32_t HostToNet32(uint32_t Value) noexcept;
uint16_t HostToNet16(uint16_t Value) noexcept;
TIn6_addr ReverseIn6(const TIn6_addr& Value) noexcept;

// One flow's answer to a probe; RttUs and Source are set only when Result is not prNone.
struct TFlowAnswer {
  TPingResult Result = prNone;
  uint32_t RttUs = 0;
  TIPAddr Source;
  TUnreachable Unreachable = TUnreachable::None;  // what a prOther answer reported
};

// The probe service: one probe (by default an ICMP/ICMPv6 echo request) with a chosen
// TTL per call.
class TCustomPing {
public:
  virtual ~TCustomPing() = default;
  // RTT and Source are written only when the result is not prNone.
  virtual TPingResult SendEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RTT,
                               TIPAddr& Source) = 0;
  // As SendEcho, with RttUs in microseconds. This one forwards to SendEcho, so its
  // resolution is a millisecond; a platform that can time finer overrides it.
  virtual TPingResult SendEchoUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RttUs,
                                 TIPAddr& Source);
  // One probe per flow (Answers.size() of them) with the same TTL, and the wait for
  // their answers: Answers[I] is flow I's. This one sends them one after another with
  // SendEchoUs (a prOther answer's Unreachable is then Other, as SendEchoUs does not say
  // which); a platform that can send them at once, or say which, overrides it.
  virtual void SendFlowsUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL,
                           std::span<TFlowAnswer> Answers);
  // TTL 64; true only for an echo reply, though RTT is written for any answer.
  bool SendEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint32_t& RTT);
};

// The name and neighbour service.
class TCustomNetIO {
public:
  virtual ~TCustomNetIO() = default;
  // Converts Name to its IDNA (ASCII) form, then resolves it. AddrList is emptied
  // first; true when at least one address of the family was appended.
  bool GetIPAddrFromName(const std::string& Name, TAddrType AddrType, std::vector<TIPAddr>& AddrList);
  // Why the last GetIPAddrFromName found nothing when the resolver itself failed (a
  // name server that did not answer, a system error); empty when it answered, so a
  // false result then means the name has no address of the family.
  const std::string& LookupFailure() const noexcept { return FLookupFailure; }
  virtual bool GetHWAddrFromIPAddr(const TIPAddr& IPAddr, THWAddr& HWAddr) = 0;
  virtual bool GetNameFromIPAddr(const TIPAddr& IPAddr, std::string& Name) = 0;

protected:
  // Sets FLookupFailure when the resolver fails rather than answers.
  virtual bool DoGetIPAddrFromName(const std::string& Name, TAddrType AddrType,
                                   std::vector<TIPAddr>& AddrList) = 0;

  std::string FLookupFailure;
};

// The IDNA form of a host name, as GetIPAddrFromName looks it up.
std::string HostNameToASCII(const std::string& Name);

// The socket address (sockaddr_in or sockaddr_in6) of an address and a port.
class TSockInfo {
public:
  TSockInfo(const TIPAddr& IPAddr, uint16_t Port);
  TSockInfo(const TSockInfo&) = delete;
  TSockInfo& operator=(const TSockInfo&) = delete;

  const sockaddr* SockAddr() const noexcept;
  int32_t SockSize() const noexcept { return FSockSize; }

private:
  alignas(8) uint8_t FSockAddr[28];
  int32_t FSockSize;
};

}  // namespace orbitrace
