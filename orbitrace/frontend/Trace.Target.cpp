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
  std::string authority = Rest.substr(0, Rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close != std::string::npos) return authority.substr(1, close - 1);
    return authority;  // never closed: no host to take out, and the name lookup says so
  }
  if (const size_t colon = authority.find(':');
      colon != std::string::npos && authority.find(':', colon + 1) == std::string::npos)
    authority.erase(colon);
  return authority;
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) names an IPv4 host, which no ICMPv6
// echo reaches (the kernel refuses to send one): the IPv4 address it holds is traced.
TIPAddr Unmapped(const TIPAddr& Address) {
  if (Address.Ver != atIPv6) return Address;
  const uint8_t* bytes = Address.V6Addr.Byte;
  if (!std::all_of(bytes, bytes + 10, [](uint8_t b) { return b == 0; }) || bytes[10] != 0xFF ||
      bytes[11] != 0xFF)
    return Address;
  uint32_t v4 = 0;  // network byte order, as the bytes stand
  std::memcpy(&v4, bytes + 12, sizeof v4);
  return TIPAddr::Create(v4);
}

}  // namespace

std::string StripTargetText(const std::string& Text) {
  const size_t scheme = Text.find("://");
  if (scheme != std::string::npos) return HostOfAuthority(Text.substr(scheme + 3));
  return Text.substr(0, Text.find('/'));
}

bool ResolveTarget(const std::string& Text, TAddrType AddrType, TIPAddr& IPAddr) {
  const std::string s = StripTargetText(Text);
  if (IsIPv4Addr(s) || IsIPv6Addr(s)) {
    IPAddr = Unmapped(TIPAddr::Create(s));
    return true;
  }
  TPlatformNetIO netIO;
  std::vector<TIPAddr> addresses;
  if (!netIO.GetIPAddrFromName(s, AddrType, addresses) || addresses.empty()) return false;
  IPAddr = Unmapped(addresses.front());
  return true;
}

}  // namespace orbitrace
