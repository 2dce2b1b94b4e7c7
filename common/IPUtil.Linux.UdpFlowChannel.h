#pragma once

// One UDP flow to a destination port: a connected socket whose addresses and ports stay
// the same for every probe sent on it, so per-flow balancers keep all of them on one
// path. Probes of every TTL share it at once; they are told apart by the number in their
// payload, which the reports quote back, and which is also the probe's UDP checksum, so
// that a report quoting only the UDP header names it too where the program can read
// whole reports (a raw socket opened at start).

#include "IPUtil.Cross.h"
#include "IPUtil.Linux.ProbeSocket.h"
#include "IPUtil.Linux.TransportPacket.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

namespace orbitrace {

struct TQueuedReport;

class TUdpFlowChannel {
public:
  // Opens and connects the socket (the kernel picks the source port). Raises EOSError,
  // worded for the destination when no probe can reach it from here.
  TUdpFlowChannel(const TIPAddr& Dest, uint16_t Port);
  ~TUdpFlowChannel();
  TUdpFlowChannel(const TUdpFlowChannel&) = delete;
  TUdpFlowChannel& operator=(const TUdpFlowChannel&) = delete;

  // The process's channel for flow Flow to Dest:Port: opened on first use and kept, so
  // a flow's source port stays the same for every round. A small bounded set is kept;
  // the least recently used idle one makes room.
  static std::shared_ptr<TUdpFlowChannel> Shared(const TIPAddr& Dest, uint16_t Port, int Flow);

  // Sends one probe with TTL; its number (drawn at random) for Await, or nothing when it
  // was not sent. The first probe after all were awaited drops what the socket queued.
  // Raises EOSError when no probe to the destination can be sent.
  std::optional<uint16_t> Send(uint8_t TTL);
  // The answer to probe Number, waiting for it until Deadline (prNone when none came).
  // Every probe sent must be awaited once.
  TFlowAnswer Await(uint16_t Number, TProbeClock::time_point Deadline);

  uint16_t SourcePort() const noexcept { return FFlow.SourcePort; }
  const TUdpFlowEnds& Flow() const noexcept { return FFlow; }

private:
  struct TPending {
    uint8_t TTL;
    TSendTime Sent;
    TFlowAnswer Answer;
  };

  // Waits for the socket once (until Deadline) and hands out what it holds. Called by
  // one thread at a time, without FMutex.
  void ReadOnce(TProbeClock::time_point Deadline);
  // Drops every queued report and datagram. Called with FMutex held and no reader.
  void Drain();
  void DeliverReport(const TQueuedReport& Report);
  // A whole report read off the family's raw socket, about a probe of this flow.
  void DeliverRawReport(const TQueuedReport& Report, uint16_t Checksum);
  // Reads the raw socket and hands each report to its flow's channel.
  static void ReadRawReports(int Fd, TAddrType Family);
  void DeliverData(const TQueuedReport& Arrival);
  TPending* Unanswered(uint16_t Number);

  TOwnedFd FFd;
  TAddrType FFamily;
  TIPAddr FDest;
  TUdpFlowEnds FFlow;

  std::mutex FMutex;
  std::condition_variable FArrived;
  bool FReading = false;  // a thread is reading the socket for everyone
  std::random_device FRandom;
  uint64_t FProbesSent = 0;  // tried, sent or not: any may have left
  std::map<uint16_t, TPending> FPending;
};

}  // namespace orbitrace
