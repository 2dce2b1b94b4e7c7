/*
 * Turns the user's text into one address: any scheme and path are stripped, an address literal is
 * used as it is, and anything else is resolved by name and its first address taken.
 */
#include "Trace.Target.h"

#include "IPUtil.Linux.h"

#include <vector>

namespace orbitrace {

std::string StripTargetText(const std::string& Text) {
  std::string s = Text;
  if (const size_t scheme = s.find("://"); scheme != std::string::npos) s = s.substr(scheme + 3);
  if (const size_t path = s.find('/'); path != std::string::npos) s = s.substr(0, path);
  return s;
}

bool ResolveTarget(const std::string& Text, TAddrType AddrType, TIPAddr& IPAddr) {
  const std::string s = StripTargetText(Text);
  if (IsIPv4Addr(s) || IsIPv6Addr(s)) {
    IPAddr = TIPAddr::Create(s);
    return true;
  }
  TPlatformNetIO netIO;
  std::vector<TIPAddr> addresses;
  // On failure or an empty answer, IPAddr is left as it was.
  if (!netIO.GetIPAddrFromName(s, AddrType, addresses) || addresses.empty()) return false;
  IPAddr = addresses.front();
  return true;
}

}  // namespace orbitrace
