#include "Trace.Target.h"

#include "IPUtil.Linux.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orbitrace {

namespace {

// A host with its port, as "host:port" or "[IPv6]:port" is written:
//  1. a host in brackets is what is inside them, whatever follows "]" (the port);
//  2. otherwise a single ":" starts the port, which comes off; with more than one
//     colon the text is an IPv6 literal typed without brackets and stays whole.
std::string HostOfHostAndPort(std::string Text) {
  if (!Text.empty() && Text.front() == '[') {
    const size_t Close = Text.find(']');
    if (Close != std::string::npos)
      return Text.substr(1, Close - 1);
    return Text;  // never closed: no host to take out, and the name lookup says so
  }
  if (const size_t Colon = Text.find(':');
      Colon != std::string::npos && Text.find(':', Colon + 1) == std::string::npos)
    Text.erase(Colon);
  return Text;
}

// What follows "scheme://", read as a URL's authority is read: it ends at the first
// "/", "?" or "#"; user information ends at its last "@" and comes off; the rest is a
// host and port.
std::string HostOfAuthority(const std::string& Rest) {
  std::string Authority = Rest.substr(0, Rest.find_first_of("/?#"));
  if (const size_t At = Authority.rfind('@'); At != std::string::npos)
    Authority.erase(0, At + 1);
  return HostOfHostAndPort(Authority);
}

// White space around a pasted text (a terminal's copy often ends in a line end) is
// no part of it; white space inside stays, and the name lookup refuses it.
std::string Trimmed(const std::string& Text) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  const size_t First = Text.find_first_not_of(kSpace);
  if (First == std::string::npos)
    return {};
  return Text.substr(First, Text.find_last_not_of(kSpace) - First + 1);
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) names an IPv4 host, which no ICMPv6
// echo reaches (the kernel refuses to send one): the IPv4 address it holds is traced.
TIPAddr Unmapped(const TIPAddr& Address) {
  if (Address.Ver != atIPv6)
    return Address;
  const uint8_t* Bytes = Address.V6Addr.Byte;
  if (!std::all_of(Bytes, Bytes + 10, [](uint8_t B) { return B == 0; }) || Bytes[10] != 0xFF ||
      Bytes[11] != 0xFF)
    return Address;
  uint32_t V4 = 0;  // network byte order, as the bytes stand
  std::memcpy(&V4, Bytes + 12, sizeof V4);
  return TIPAddr::Create(V4);
}

}  // namespace

std::string StripTargetText(const std::string& Typed) {
  const std::string Text = Trimmed(Typed);
  const size_t Scheme = Text.find("://");
  if (Scheme != std::string::npos)
    return HostOfAuthority(Text.substr(Scheme + 3));
  return HostOfHostAndPort(Text.substr(0, Text.find('/')));
}

bool IsAddressTarget(const std::string& Typed) {
  const std::string Host = StripTargetText(Typed);
  return IsIPv4Addr(Host) || IsIPv6Addr(Host);
}

TTargetAnswer LookUpTarget(const std::string& Text, TAddrType AddrType) {
  const std::string Host = StripTargetText(Text);
  if (IsIPv4Addr(Host) || IsIPv6Addr(Host))
    return {TTargetAnswer::taFound, Unmapped(TIPAddr::Create(Host)), {}};
  TPlatformNetIO NetIo;
  std::vector<TIPAddr> Addresses;
  if (NetIo.GetIPAddrFromName(Host, AddrType, Addresses) && !Addresses.empty())
    return {TTargetAnswer::taFound, Unmapped(Addresses.front()), {}};
  if (!NetIo.LookupFailure().empty())
    return {TTargetAnswer::taFailed, {}, NetIo.LookupFailure()};
  return {};
}

bool ResolveTarget(const std::string& Text, TAddrType AddrType, TIPAddr& IPAddr) {
  const TTargetAnswer Answer = LookUpTarget(Text, AddrType);
  if (Answer.Outcome != TTargetAnswer::taFound)
    return false;
  IPAddr = Answer.Address;
  return true;
}

}  // namespace orbitrace
