#pragma once

// The probe service for UDP and TCP probes on Linux: ordinary sockets whose error
// queues receive the routers' and the target's reports, so no privilege is needed.

#include "IPUtil.Cross.h"
#include "IPUtil.Probe.h"

namespace orbitrace {

class TTransportPing : public TCustomPing {
public:
  // Spec.Kind is pkUDP or pkTCP.
  explicit TTransportPing(const TProbeSpec& Spec);

  using TCustomPing::SendEcho;
  TPingResult SendEcho(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RTT,
                       TIPAddr& Source) override;
  TPingResult SendEchoUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL, uint32_t& RttUs,
                         TIPAddr& Source) override;
  // Flow I keeps its own source port (UDP: its own socket for the process; TCP: a port
  // per flow and TTL), so each flow stays on one path through per-flow balancers.
  void SendFlowsUs(const TIPAddr& IPAddr, uint32_t TimeOut, uint8_t TTL,
                   std::span<TFlowAnswer> Answers) override;

private:
  void SendUdp(const TIPAddr& Dest, uint32_t TimeOut, uint8_t TTL, std::span<TFlowAnswer> Answers);

  TProbeSpec FSpec;
};

// The destination port of the next classic UDP probe: Port, Port + 1, ... wrapping
// within a bounded range (and below 65536).
uint16_t NextClassicUdpPort(uint16_t Port);

}  // namespace orbitrace
