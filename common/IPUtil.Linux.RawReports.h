#pragma once

// Whole ICMP and ICMPv6 reports about UDP probes, read off raw sockets. The error queue
// of a UDP socket hands the program only what a report quotes beyond the UDP header, so a
// router that quotes no more than that header (as RFC 792 allows) names no probe there;
// the raw copy of the same report holds the header, whose checksum names it. Raw sockets
// need a capability, so they are opened at start, before the program gives it up, and
// only read afterwards.

#include "IPUtil.Cross.h"
#include "IPUtil.Linux.TransportPacket.h"

namespace orbitrace {

struct TQueuedReport;

// Opens one raw socket per family that passes only time-exceeded and unreachable
// reports, where the process may; quietly none where it may not. Call before giving up
// capabilities, with no other thread running. Extra calls keep what is open.
void OpenRawReportSockets();

// The family's socket, or -1 when none is open.
int RawReportSocket(TAddrType Family);

// The next report about a UDP datagram on Fd, without waiting: Report gets its type,
// code, sender and arrival stamp (nothing quoted), Udp what it quotes. False when nothing
// is queued; messages that are no such report are read and skipped, a bounded number
// per call.
bool ReadRawUdpReport(int Fd, TAddrType Family, TQueuedReport& Report, TRawUdpReport& Udp);

}  // namespace orbitrace
