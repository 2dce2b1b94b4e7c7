/*
 * Gives the address types of the header their bodies: bitwise and ordering operations on
 * TIn6_addr, byte-order helpers, text conversion through inet_pton and inet_ntop, and the making,
 * comparing and hashing of TIPAddr. A text conversion that fails gives zero (a zero address or
 * empty text) rather than throwing. TIPAddr orders by numeric address, so IPv4 values pass through
 * ntohl and IPv6 values through ReverseIn6 before they are compared. The raw-byte hash and
 * equality at the end hold only because every TIPAddr constructor zero-fills the whole struct.
 */
#include "IPUtil.Cross.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <string_view>

namespace orbitrace {

namespace {

// The stable name of this unit in assertion messages.
constexpr const char* kUnit = "common/IPUtil.Cross";

// inet_pton reads up to the first NUL; text with an embedded NUL would otherwise be
// judged by its prefix alone ("192.0.2.1\0junk"), so it is no address.
bool HasEmbeddedNul(const std::string& Value) {
  return Value.find('\0') != std::string::npos;
}

std::string TrimBlanksAndControls(const char* Buffer, size_t Size) {
  size_t First = 0;
  size_t Last = Size;
  auto Blank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
  while (First < Last && Blank(Buffer[First]))
    ++First;
  while (Last > First && Blank(Buffer[Last - 1]))
    --Last;
  return std::string(Buffer + First, Last - First);
}

}  // namespace

// ---- TIn6_addr -------------------------------------------------------------------

int TIn6_addr::Compare(const TIn6_addr& Value) const noexcept {
  // Returns only -1, 0 or 1; the header's > and < test for exactly 1 and -1.
  if (Hi != Value.Hi)
    return Hi < Value.Hi ? -1 : 1;
  if (Lo != Value.Lo)
    return Lo < Value.Lo ? -1 : 1;
  return 0;
}

TIn6_addr operator~(const TIn6_addr& A) noexcept {
  TIn6_addr Result;
  Result.Lo = ~A.Lo;
  Result.Hi = ~A.Hi;
  return Result;
}

TIn6_addr operator&(const TIn6_addr& A, const TIn6_addr& B) noexcept {
  TIn6_addr Result;
  Result.Lo = A.Lo & B.Lo;
  Result.Hi = A.Hi & B.Hi;
  return Result;
}

TIn6_addr operator|(const TIn6_addr& A, const TIn6_addr& B) noexcept {
  TIn6_addr Result;
  Result.Lo = A.Lo | B.Lo;
  Result.Hi = A.Hi | B.Hi;
  return Result;
}

// ---- byte order ----------------------------------------------------------------

uint32_t HostToNet32(uint32_t Value) noexcept {
  return htonl(Value);
}

uint16_t HostToNet16(uint16_t Value) noexcept {
  return htons(Value);
}

// Byte 0 of a network-order address is its most significant; moving it to byte 15, which Compare
// weighs most, makes Compare follow address order.
TIn6_addr ReverseIn6(const TIn6_addr& Value) noexcept {
  TIn6_addr Result;
  for (int I = 0; I < 16; ++I)
    Result.Byte[I] = Value.Byte[15 - I];
  return Result;
}

// ---- text <-> address ------------------------------------------------------------

bool IsIPv4Addr(const std::string& Value) {
  in_addr Addr;
  return !HasEmbeddedNul(Value) && inet_pton(AF_INET, Value.c_str(), &Addr) == 1;
}

bool IsIPv6Addr(const std::string& Value) {
  in6_addr Addr;
  return !HasEmbeddedNul(Value) && inet_pton(AF_INET6, Value.c_str(), &Addr) == 1;
}

uint32_t StrToV4Addr(const std::string& Value) {
  in_addr Addr;
  if (HasEmbeddedNul(Value) || inet_pton(AF_INET, Value.c_str(), &Addr) != 1)
    return 0;
  return Addr.s_addr;
}

TIn6_addr StrToV6Addr(const std::string& Value) {
  TIn6_addr Result;
  // TIn6_addr has no constructor; zeroing makes a failed conversion give "::".
  std::memset(&Result, 0, sizeof Result);
  in6_addr Addr;
  if (HasEmbeddedNul(Value) || inet_pton(AF_INET6, Value.c_str(), &Addr) != 1)
    return Result;
  std::memcpy(Result.Byte, &Addr, sizeof Result.Byte);
  return Result;
}

std::string V4AddrToStr(uint32_t V4Addr) {
  char Buffer[16] = {};
  in_addr Addr;
  Addr.s_addr = V4Addr;
  if (inet_ntop(AF_INET, &Addr, Buffer, sizeof Buffer) == nullptr)
    return {};
  return TrimBlanksAndControls(Buffer, sizeof Buffer);
}

std::string V6AddrToStr(const TIn6_addr& V6Addr) {
  // Forty-six bytes hold the longest IPv6 text, with an IPv4 tail, and its NUL.
  char Buffer[46] = {};
  in6_addr Addr;
  std::memcpy(&Addr, V6Addr.Byte, sizeof Addr);
  if (inet_ntop(AF_INET6, &Addr, Buffer, sizeof Buffer) == nullptr)
    return {};
  return TrimBlanksAndControls(Buffer, sizeof Buffer);
}

// ---- TIPAddr ---------------------------------------------------------------------

TIPAddr::TIPAddr() noexcept {
  // Clears Reserved and the union bytes that V4Addr leaves unused, so equal addresses match byte
  // for byte.
  std::memset(static_cast<void*>(this), 0, sizeof *this);
}

TIPAddr TIPAddr::Create(uint32_t V4Addr) noexcept {
  TIPAddr Result;
  Result.Ver = atIPv4;
  Result.V4Addr = V4Addr;
  return Result;
}

TIPAddr TIPAddr::Create(const TIn6_addr& V6Addr) noexcept {
  TIPAddr Result;
  Result.Ver = atIPv6;
  Result.V6Addr = V6Addr;
  return Result;
}

TIPAddr TIPAddr::Create(const std::string& IPAddr) {
  TIPAddr Result;
  if (IPAddr.find(':') != std::string::npos) {
    Result.Ver = atIPv6;
    Result.V6Addr = StrToV6Addr(IPAddr);
  } else if (IPAddr.find('.') != std::string::npos) {
    Result.Ver = atIPv4;
    Result.V4Addr = StrToV4Addr(IPAddr);
  } else {
    throw EConvertError("Unrecoginised IP address format (" + IPAddr + ")");
  }
  return Result;
}

// A Ver of neither family reaches the assertion, which throws, so control never falls off the end.
std::string TIPAddr::ToString() const {
  switch (Ver) {
    case atIPv4:
      return V4AddrToStr(V4Addr);
    case atIPv6:
      return V6AddrToStr(V6Addr);
  }
  AssertionFailure(kUnit, 490);
}

// Compares only the family's live member, unlike TIPAddrRawEqual.
bool operator==(const TIPAddr& A, const TIPAddr& B) {
  if (A.Ver != B.Ver)
    return false;
  switch (A.Ver) {
    case atIPv4:
      return A.V4Addr == B.V4Addr;
    case atIPv6:
      return A.V6Addr == B.V6Addr;
  }
  AssertionFailure(kUnit, 578);
}

// Numeric address order within a family; every IPv4 address sorts before every IPv6.
bool operator>(const TIPAddr& A, const TIPAddr& B) {
  if (A.Ver == B.Ver) {
    switch (A.Ver) {
      case atIPv4:
        return ntohl(A.V4Addr) > ntohl(B.V4Addr);
      case atIPv6:
        return ReverseIn6(A.V6Addr) > ReverseIn6(B.V6Addr);
    }
    AssertionFailure(kUnit, 593);
  }
  if (A.Ver == atIPv6 && B.Ver == atIPv4)
    return true;
  if (A.Ver == atIPv4 && B.Ver == atIPv6)
    return false;
  AssertionFailure(kUnit, 603);
}

bool operator<(const TIPAddr& A, const TIPAddr& B) {
  if (A.Ver == B.Ver) {
    switch (A.Ver) {
      case atIPv4:
        return ntohl(A.V4Addr) < ntohl(B.V4Addr);
      case atIPv6:
        return ReverseIn6(A.V6Addr) < ReverseIn6(B.V6Addr);
    }
    AssertionFailure(kUnit, 633);
  }
  if (A.Ver == atIPv4 && B.Ver == atIPv6)
    return true;
  if (A.Ver == atIPv6 && B.Ver == atIPv4)
    return false;
  AssertionFailure(kUnit, 643);
}

// Inclusive at both ends; with mixed families the answer is false, and with AddrFrom above AddrTo
// nothing is in range.
bool TIPAddr::InRange(const TIPAddr& AddrFrom, const TIPAddr& AddrTo) const {
  if (Ver != AddrFrom.Ver || Ver != AddrTo.Ver)
    return false;
  switch (Ver) {
    case atIPv4: {
      const uint32_t Self = ntohl(V4Addr);
      return ntohl(AddrFrom.V4Addr) <= Self && Self <= ntohl(AddrTo.V4Addr);
    }
    case atIPv6: {
      const TIn6_addr Self = ReverseIn6(V6Addr);
      return ReverseIn6(AddrFrom.V6Addr) <= Self && Self <= ReverseIn6(AddrTo.V6Addr);
    }
  }
  AssertionFailure(kUnit, 618);
}

// Hashes all 24 bytes, so it agrees with == only for values whose unused bytes are zero.
size_t TIPAddrRawHash::operator()(const TIPAddr& Addr) const noexcept {
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(&Addr), sizeof Addr));
}

bool TIPAddrRawEqual::operator()(const TIPAddr& A, const TIPAddr& B) const noexcept {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

}  // namespace orbitrace
