#pragma once

// The echo and name services on Linux: ICMP sockets, getaddrinfo/getnameinfo and the
// kernel's neighbour table over rtnetlink.

#include "IPUtil.Cross.h"

namespace orbitrace {

class TPlatformPing : public TCustomPing {
public:
  using TCustomPing::SendEcho;
  TPingResult SendEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RTT,
                       TIPAddr& Source) override;
  TPingResult SendEchoUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RttUs,
                         TIPAddr& Source) override;
};

class TPlatformNetIO : public TCustomNetIO {
public:
  bool GetHWAddrFromIPAddr(const TIPAddr& IPAddr, THWAddr& HWAddr) override;
  bool GetNameFromIPAddr(const TIPAddr& IPAddr, std::string& Name) override;

protected:
  bool DoGetIPAddrFromName(const std::string& Name, TAddrType AddrType,
                           std::vector<TIPAddr>& AddrList) override;
};

}  // namespace orbitrace
