#pragma once

// TCP probes: a SYN sent by a non-blocking connect, never followed by data.

#include "IPUtil.Cross.h"

#include <cstdint>
#include <span>

namespace orbitrace {

// One SYN per entry of Answers to Dest:Port with TTL, all sent at once, and one wait
// for all of them that ends by TimeOut:
// 1. a SYN-ACK (the connection completes) or a RST (ECONNREFUSED) from the target:
//    prSuccess from Dest; a completed connection is reset at once, so nothing lingers
//    in TIME_WAIT;
// 2. a report queued by the kernel: its classification, from its sender;
// 3. nothing by TimeOut: prNone.
// Flow I's source port is the same for a TTL in every call of the process (base chosen
// once, plus an offset for flow and TTL); when it is taken, the probe goes from an
// ephemeral port. Raises EOSError when no probe to Dest can be sent.
void SendTcpSyns(const TIPAddr& Dest, uint16_t Port, uint32_t TimeOut, uint8_t TTL,
                 std::span<TFlowAnswer> Answers);

// The source port SendTcpSyns binds flow Flow's probe of TTL to.
uint16_t TcpSourcePort(int Flow, uint8_t TTL);

}  // namespace orbitrace
