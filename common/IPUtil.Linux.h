#pragma once

// The echo and name services on Linux: ICMP sockets, getaddrinfo/getnameinfo and the
// kernel's neighbour table over rtnetlink.

#include "IPUtil.Cross.h"
#include "IPUtil.Probe.h"

#include <memory>

namespace orbitrace {

class TPlatformPing : public TCustomPing {
public:
  using TCustomPing::SendEcho;
  TPingResult SendEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RTT,
                       TIPAddr& Source) override;
  TPingResult SendEchoUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RttUs,
                         TIPAddr& Source) override;
  // As the default, with Unreachable filled in for a prOther answer.
  void SendFlowsUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL,
                   std::span<TFlowAnswer> Answers) override;
};

// The probe service for a kind of probe: TPlatformPing for ICMP, the transport probes
// (through the sockets' error queues, with no privilege) for UDP and TCP.
std::unique_ptr<TCustomPing> CreatePlatformProbe(const TProbeSpec& Spec);

// True when this process may send an ICMP echo request of the family: a ping socket
// opens, or raw sockets were reserved or may be opened.
bool IcmpEchoAllowed(TAddrType Family);

class TPlatformNetIO : public TCustomNetIO {
public:
  bool GetHWAddrFromIPAddr(const TIPAddr& IPAddr, THWAddr& HWAddr) override;
  bool GetNameFromIPAddr(const TIPAddr& IPAddr, std::string& Name) override;

protected:
  bool DoGetIPAddrFromName(const std::string& Name, TAddrType AddrType,
                           std::vector<TIPAddr>& AddrList) override;
};

}  // namespace orbitrace
