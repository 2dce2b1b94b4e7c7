// The bytes of UDP and TCP probes: numbered payloads that keep a flow's checksum, the
// numbers read back from quotes, and what a queued report means.

#include "IPUtil.Linux.TcpSynProbe.h"
#include "IPUtil.Linux.TransportPacket.h"
#include "IPUtil.Linux.TransportProbe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace orbitrace {
namespace {

// The UDP checksum over the IPv4 pseudo-header, header and payload, computed here
// independently of the code under test (RFC 768).
uint16_t UdpChecksumV4(uint32_t Source, uint32_t Dest, uint16_t SourcePort, uint16_t DestPort,
                       const TUdpProbePayload& Payload) {
  const uint32_t Length = 8 + static_cast<uint32_t>(Payload.size());
  uint64_t Sum = (Source >> 16) + (Source & 0xFFFF) + (Dest >> 16) + (Dest & 0xFFFF) + 17 + Length +
                 SourcePort + DestPort + Length;
  for (size_t I = 0; I < Payload.size(); I += 2)
    Sum += static_cast<uint32_t>(Payload[I] << 8 | Payload[I + 1]);
  while (Sum >> 16)
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<uint16_t>(~Sum);
}

TEST(UdpProbePayload, EveryNumberKeepsTheFlowsChecksum) {
  const uint16_t Numbers[] = {0, 1, 2, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0xABCD, 0xFFFE, 0xFFFF};
  const uint16_t Reference = UdpChecksumV4(0xC0000201, 0xCB00710A, 40000, 33434, BuildUdpProbePayload(0));
  std::set<std::vector<uint8_t>> Distinct;
  for (const uint16_t Number : Numbers) {
    SCOPED_TRACE(Number);
    const TUdpProbePayload Payload = BuildUdpProbePayload(Number);
    EXPECT_EQ(UdpChecksumV4(0xC0000201, 0xCB00710A, 40000, 33434, Payload), Reference);
    Distinct.insert(std::vector<uint8_t>(Payload.begin(), Payload.end()));
    EXPECT_EQ(ParseUdpProbeNumber(Payload), Number);
  }
  EXPECT_EQ(Distinct.size(), std::size(Numbers));  // the payloads do tell the probes apart
}

TEST(UdpProbePayload, NumbersReadOnlyFromOurQuotes) {
  const TUdpProbePayload Ours = BuildUdpProbePayload(0x1234);
  std::vector<uint8_t> WrongComplement(Ours.begin(), Ours.end());
  WrongComplement[3] ^= 0x01;
  std::vector<uint8_t> WrongTag(Ours.begin(), Ours.end());
  WrongTag[10] ^= 0x80;
  struct Case {
    const char* Name;
    std::vector<uint8_t> Quoted;
    std::optional<uint16_t> Expected;
  };
  const Case Cases[] = {
      {"whole payload", {Ours.begin(), Ours.end()}, 0x1234},
      {"number and complement only", {Ours.begin(), Ours.begin() + 4}, 0x1234},
      {"part of the tag", {Ours.begin(), Ours.begin() + 9}, 0x1234},
      {"longer than ours",
       [&] {
         std::vector<uint8_t> Longer(Ours.begin(), Ours.end());
         Longer.resize(40, 0xEE);
         return Longer;
       }(),
       0x1234},
      {"empty (router quoted the UDP header only)", {}, std::nullopt},
      {"three bytes", {Ours.begin(), Ours.begin() + 3}, std::nullopt},
      {"complement wrong", WrongComplement, std::nullopt},
      {"tag wrong", WrongTag, std::nullopt},
      {"someone else's datagram", {0x00, 0x00, 0x00, 0x00, 'x'}, std::nullopt},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ParseUdpProbeNumber(C.Quoted), C.Expected);
  }
}

TEST(TransportReport, TypeCodeAndSenderGiveTheResult) {
  struct Case {
    TAddrType Family;
    uint8_t Type;
    uint8_t Code;
    bool FromDestination;
    TPingResult Expected;
    TUnreachable Kind = TUnreachable::None;  // what the prOther answer carries
  };
  using enum TUnreachable;
  const Case Cases[] = {
      {atIPv4, 11, 0, false, prExpired},           // time exceeded in transit
      {atIPv4, 11, 1, false, prOther, Other},      // reassembly time exceeded
      {atIPv4, 3, 3, true, prSuccess},             // port unreachable from the target
      {atIPv4, 3, 3, false, prOther, Port},        // a firewall on the way closing the port
      {atIPv4, 3, 1, false, prOther, Host},        // host unreachable
      {atIPv4, 3, 0, false, prOther, Network},     // network unreachable
      {atIPv4, 3, 13, true, prOther, Prohibited},  // administratively prohibited, even by the target
      {atIPv4, 12, 0, false, prOther, Other},      // parameter problem
      {atIPv6, 3, 0, false, prExpired},            // hop limit exceeded
      {atIPv6, 1, 4, true, prSuccess},             // port unreachable from the target
      {atIPv6, 1, 4, false, prOther, Port},
      {atIPv6, 1, 1, false, prOther, Prohibited},           // administratively prohibited
      {atIPv6, 1, 3, false, prOther, Host},                 // address unreachable
      {atIPv6, 2, 0, false, prOther, FragmentationNeeded},  // packet too big
      {atIPv6, 11, 0, false, prOther, Other},               // an IPv4 type number means nothing in IPv6
      {atIPv6, 3, 1, false, prOther, Other},                // fragment reassembly time exceeded
  };
  const TIPAddr Sender = TIPAddr::Create(std::string("198.51.100.2"));
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Family == atIPv6 ? "IPv6" : "IPv4") + " type " + std::to_string(C.Type) +
                 " code " + std::to_string(C.Code) + (C.FromDestination ? " from target" : ""));
    EXPECT_EQ(ClassifyTransportReport(C.Family, C.Type, C.Code, C.FromDestination), C.Expected);
    const TFlowAnswer Answer =
        TransportReportAnswer(C.Family, C.Type, C.Code, Sender, C.FromDestination, 412);
    EXPECT_EQ(Answer.Result, C.Expected);
    EXPECT_EQ(Answer.Unreachable, C.Kind);
    EXPECT_EQ(Answer.Source, Sender);
    EXPECT_EQ(Answer.RttUs, 412u);
  }
}

// A report stamped before its probe's send was queued for some other probe.
TEST(TransportReport, ArrivalBeforeTheSendIsTold) {
  struct Case {
    const char* Name;
    timespec Arrival;
    bool Before;
  };
  const timespec Sent{1000, 500'000'000};
  const Case Cases[] = {
      {"same instant", {1000, 500'000'000}, false},
      {"a nanosecond earlier", {1000, 499'999'999}, true},
      {"a nanosecond later", {1000, 500'000'001}, false},
      {"an earlier second with more nanoseconds", {999, 900'000'000}, true},
      {"a later second with fewer nanoseconds", {1001, 0}, false},
      {"long before", {0, 0}, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ArrivedBefore(C.Arrival, Sent), C.Before);
  }
}

TEST(TransportPorts, ClassicPortsCycleWithinARangeBelow65536) {
  for (const uint16_t First : {uint16_t{33434}, uint16_t{65500}, uint16_t{65535}}) {
    SCOPED_TRACE(First);
    std::set<uint16_t> Seen;
    for (int I = 0; I < 1000; ++I) {
      const uint16_t Port = NextClassicUdpPort(First);
      EXPECT_GE(Port, First);
      Seen.insert(Port);
    }
    EXPECT_EQ(Seen.size(), std::min<size_t>(128, 65536u - First));
  }
}

TEST(TransportPorts, TcpSourcePortIsStablePerFlowAndTTLAndDistinctOtherwise) {
  std::set<uint16_t> Ports;
  for (int Flow = 0; Flow < 32; ++Flow)
    for (int TTL = 1; TTL <= 255; ++TTL) {
      const uint16_t Port = TcpSourcePort(Flow, static_cast<uint8_t>(TTL));
      EXPECT_EQ(TcpSourcePort(Flow, static_cast<uint8_t>(TTL)), Port);
      EXPECT_GE(Port, 1024);
      Ports.insert(Port);
    }
  EXPECT_EQ(Ports.size(), 32u * 255u);
}

}  // namespace
}  // namespace orbitrace
