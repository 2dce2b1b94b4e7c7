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
  size_t first = 0;
  size_t last = Size;
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (first < last && blank(Buffer[first])) ++first;
  while (last > first && blank(Buffer[last - 1])) --last;
  return std::string(Buffer + first, last - first);
}

}  // namespace

// ---- TIn6_addr -------------------------------------------------------------------

int TIn6_addr::Compare(const TIn6_addr& Value) const noexcept {
  if (Hi != Value.Hi) return Hi < Value.Hi ? -1 : 1;
  if (Lo != Value.Lo) return Lo < Value.Lo ? -1 : 1;
  return 0;
}

TIn6_addr operator~(const TIn6_addr& A) noexcept {
  TIn6_addr result;
  result.Lo = ~A.Lo;
  result.Hi = ~A.Hi;
  return result;
}

TIn6_addr operator&(const TIn6_addr& A, const TIn6_addr& B) noexcept {
  TIn6_addr result;
  result.Lo = A.Lo & B.Lo;
  result.Hi = A.Hi & B.Hi;
  return result;
}

TIn6_addr operator|(const TIn6_addr& A, const TIn6_addr& B) noexcept {
  TIn6_addr result;
  result.Lo = A.Lo | B.Lo;
  result.Hi = A.Hi | B.Hi;
  return result;
}

// ---- byte order ----------------------------------------------------------------

uint32_t HostToNet32(uint32_t Value) noexcept { return htonl(Value); }

uint16_t HostToNet16(uint16_t Value) noexcept { return htons(Value); }

TIn6_addr ReverseIn6(const TIn6_addr& Value) noexcept {
  TIn6_addr result;
  for (int i = 0; i < 16; ++i) result.Byte[i] = Value.Byte[15 - i];
  return result;
}

// ---- text <-> address ------------------------------------------------------------

bool IsIPv4Addr(const std::string& Value) {
  in_addr addr;
  return !HasEmbeddedNul(Value) && inet_pton(AF_INET, Value.c_str(), &addr) == 1;
}

bool IsIPv6Addr(const std::string& Value) {
  in6_addr addr;
  return !HasEmbeddedNul(Value) && inet_pton(AF_INET6, Value.c_str(), &addr) == 1;
}

uint32_t StrToV4Addr(const std::string& Value) {
  in_addr addr;
  if (HasEmbeddedNul(Value) || inet_pton(AF_INET, Value.c_str(), &addr) != 1) return 0;
  return addr.s_addr;
}

TIn6_addr StrToV6Addr(const std::string& Value) {
  TIn6_addr result;
  std::memset(&result, 0, sizeof result);
  in6_addr addr;
  if (HasEmbeddedNul(Value) || inet_pton(AF_INET6, Value.c_str(), &addr) != 1) return result;
  std::memcpy(result.Byte, &addr, sizeof result.Byte);
  return result;
}

std::string V4AddrToStr(uint32_t V4Addr) {
  char buffer[16] = {};
  in_addr addr;
  addr.s_addr = V4Addr;
  if (inet_ntop(AF_INET, &addr, buffer, sizeof buffer) == nullptr) return {};
  return TrimBlanksAndControls(buffer, sizeof buffer);
}

std::string V6AddrToStr(const TIn6_addr& V6Addr) {
  char buffer[46] = {};
  in6_addr addr;
  std::memcpy(&addr, V6Addr.Byte, sizeof addr);
  if (inet_ntop(AF_INET6, &addr, buffer, sizeof buffer) == nullptr) return {};
  return TrimBlanksAndControls(buffer, sizeof buffer);
}

// ---- TIPAddr ---------------------------------------------------------------------

TIPAddr::TIPAddr() noexcept { std::memset(static_cast<void*>(this), 0, sizeof *this); }

TIPAddr TIPAddr::Create(uint32_t V4Addr) noexcept {
  TIPAddr result;
  result.Ver = atIPv4;
  result.V4Addr = V4Addr;
  return result;
}

TIPAddr TIPAddr::Create(const TIn6_addr& V6Addr) noexcept {
  TIPAddr result;
  result.Ver = atIPv6;
  result.V6Addr = V6Addr;
  return result;
}

TIPAddr TIPAddr::Create(const std::string& IPAddr) {
  TIPAddr result;
  if (IPAddr.find(':') != std::string::npos) {
    result.Ver = atIPv6;
    result.V6Addr = StrToV6Addr(IPAddr);
  } else if (IPAddr.find('.') != std::string::npos) {
    result.Ver = atIPv4;
    result.V4Addr = StrToV4Addr(IPAddr);
  } else {
    throw EConvertError("Unrecoginised IP address format (" + IPAddr + ")");
  }
  return result;
}

std::string TIPAddr::ToString() const {
  switch (Ver) {
    case atIPv4: return V4AddrToStr(V4Addr);
    case atIPv6: return V6AddrToStr(V6Addr);
  }
  AssertionFailure(kUnit, 490);
}

bool operator==(const TIPAddr& A, const TIPAddr& B) {
  if (A.Ver != B.Ver) return false;
  switch (A.Ver) {
    case atIPv4: return A.V4Addr == B.V4Addr;
    case atIPv6: return A.V6Addr == B.V6Addr;
  }
  AssertionFailure(kUnit, 578);
}

// Numeric address order within a family; every IPv4 address sorts before every IPv6.
bool operator>(const TIPAddr& A, const TIPAddr& B) {
  if (A.Ver == B.Ver) {
    switch (A.Ver) {
      case atIPv4: return ntohl(A.V4Addr) > ntohl(B.V4Addr);
      case atIPv6: return ReverseIn6(A.V6Addr) > ReverseIn6(B.V6Addr);
    }
    AssertionFailure(kUnit, 593);
  }
  if (A.Ver == atIPv6 && B.Ver == atIPv4) return true;
  if (A.Ver == atIPv4 && B.Ver == atIPv6) return false;
  AssertionFailure(kUnit, 603);
}

bool operator<(const TIPAddr& A, const TIPAddr& B) {
  if (A.Ver == B.Ver) {
    switch (A.Ver) {
      case atIPv4: return ntohl(A.V4Addr) < ntohl(B.V4Addr);
      case atIPv6: return ReverseIn6(A.V6Addr) < ReverseIn6(B.V6Addr);
    }
    AssertionFailure(kUnit, 633);
  }
  if (A.Ver == atIPv4 && B.Ver == atIPv6) return true;
  if (A.Ver == atIPv6 && B.Ver == atIPv4) return false;
  AssertionFailure(kUnit, 643);
}

bool TIPAddr::InRange(const TIPAddr& AddrFrom, const TIPAddr& AddrTo) const {
  if (Ver != AddrFrom.Ver || Ver != AddrTo.Ver) return false;
  switch (Ver) {
    case atIPv4: {
      const uint32_t self = ntohl(V4Addr);
      return ntohl(AddrFrom.V4Addr) <= self && self <= ntohl(AddrTo.V4Addr);
    }
    case atIPv6: {
      const TIn6_addr self = ReverseIn6(V6Addr);
      return ReverseIn6(AddrFrom.V6Addr) <= self && self <= ReverseIn6(AddrTo.V6Addr);
    }
  }
  AssertionFailure(kUnit, 618);
}

size_t TIPAddrRawHash::operator()(const TIPAddr& Addr) const noexcept {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(&Addr), sizeof Addr));
}

bool TIPAddrRawEqual::operator()(const TIPAddr& A, const TIPAddr& B) const noexcept {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

}  // namespace orbitrace
