#include "Trace.Target.h"

#include "IPUtil.Linux.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orbitrace {

namespace {

// What follows "scheme://", read as a URL's authority is read. The rules, in order:
//  1. the authority ends at the first "/", "?" or "#";
//  2. user information ends at its last "@" and comes off;
//  3. a host in brackets is what is inside them, whatever follows "]" (the port);
//  4. otherwise a single ":" starts the port, which comes off; with more than one
//     colon the text is an IPv6 literal typed without brackets and stays whole.
std::string HostOfAuthority(const std::string& Rest) {
  std::string Authority = Rest.substr(0, Rest.find_first_of("/?#"));
  if (const size_t At = Authority.rfind('@'); At != std::string::npos)
    Authority.erase(0, At + 1);
  if (!Authority.empty() && Authority.front() == '[') {
    const size_t Close = Authority.find(']');
    if (Close != std::string::npos)
      return Authority.substr(1, Close - 1);
    return Authority;  // never closed: no host to take out, and the name lookup says so
  }
  if (const size_t Colon = Authority.find(':');
      Colon != std::string::npos && Authority.find(':', Colon + 1) == std::string::npos)
    Authority.erase(Colon);
  return Authority;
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

std::string StripTargetText(const std::string& Text) {
  const size_t Scheme = Text.find("://");
  if (Scheme != std::string::npos)
    return HostOfAuthority(Text.substr(Scheme + 3));
  return Text.substr(0, Text.find('/'));
}

bool ResolveTarget(const std::string& Text, TAddrType AddrType, TIPAddr& IPAddr) {
  const std::string S = StripTargetText(Text);
  if (IsIPv4Addr(S) || IsIPv6Addr(S)) {
    IPAddr = Unmapped(TIPAddr::Create(S));
    return true;
  }
  TPlatformNetIO NetIo;
  std::vector<TIPAddr> Addresses;
  if (!NetIo.GetIPAddrFromName(S, AddrType, Addresses) || Addresses.empty())
    return false;
  IPAddr = Unmapped(Addresses.front());
  return true;
}

}  // namespace orbitrace
