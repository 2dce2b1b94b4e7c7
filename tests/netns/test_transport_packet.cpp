// The bytes of UDP and TCP probes: numbered payloads whose checksum is their number, the
// numbers read back from quotes and whole raw reports, and what a queued report means.

#include "IPUtil.Linux.TcpSynProbe.h"
#include "IPUtil.Linux.TransportPacket.h"
#include "IPUtil.Linux.TransportProbe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace orbitrace {
namespace {

// The UDP checksum over the pseudo-header, header and payload, computed here
// independently of the code under test (RFC 768, RFC 8200): the pseudo-header's fields
// as 16-bit words, summed wide and folded once at the end.
uint16_t ReferenceChecksum(const std::vector<uint8_t>& Source, const std::vector<uint8_t>& Dest,
                           uint16_t SourcePort, uint16_t DestPort, const TUdpProbePayload& Payload) {
  // The UDP length counts the 8-byte header plus the payload. It enters the sum twice: once as the
  // pseudo-header's length and once as the header's own length field. 17 is the pseudo-header's
  // protocol number for UDP, and the checksum field itself counts as zero.
  const uint32_t Length = 8 + static_cast<uint32_t>(Payload.size());
  uint64_t Sum = 17 + Length + SourcePort + DestPort + Length;
  // Each address is summed as big-endian 16-bit words, so the same loop takes 2 words for IPv4 and
  // 8 for IPv6.
  for (const std::vector<uint8_t>* Address : {&Source, &Dest})
    for (size_t I = 0; I < Address->size(); I += 2)
      Sum += static_cast<uint32_t>((*Address)[I] << 8 | (*Address)[I + 1]);
  // The payload is summed as big-endian byte pairs, like the addresses.
  for (size_t I = 0; I < Payload.size(); I += 2)
    Sum += static_cast<uint32_t>(Payload[I] << 8 | Payload[I + 1]);
  // Carries are folded back into the low 16 bits until none remain. For example, 0x2_3456 becomes
  // 0x3456 + 2 = 0x3458.
  while (Sum >> 16)
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  // Taking the one's complement after the fold gives the checksum, and the cast keeps only the low
  // 16 bits.
  const auto Checksum = static_cast<uint16_t>(~Sum);
  // A computed 0 goes out as 0xFFFF, since an all-zero UDP checksum means none was computed. So
  // this function never returns 0.
  return Checksum == 0 ? 0xFFFF : Checksum;
}

// IPv6 yields its 16 bytes. IPv4 yields V4Addr's 4 bytes as they lie in memory, and the checksum
// and the reports built below use them as the address's wire bytes.
std::vector<uint8_t> BytesOf(const TIPAddr& Address) {
  if (Address.Ver == atIPv6)
    return {Address.V6Addr.Byte, Address.V6Addr.Byte + 16};
  std::vector<uint8_t> Bytes(4);
  std::memcpy(Bytes.data(), &Address.V4Addr, 4);
  return Bytes;
}

// Every flow made here targets port 33434.
TUdpFlowEnds FlowOf(const char* Source, uint16_t SourcePort, const char* Dest) {
  return {TIPAddr::Create(std::string(Source)), SourcePort, TIPAddr::Create(std::string(Dest)), 33434};
}

// A report quoting no more than the UDP header still names the probe: its checksum is
// the probe's number, on either family and whatever the flow's ends.
TEST(UdpProbePayload, ChecksumIsTheProbesNumber) {
  // The flows cover both families, the extreme source ports 1 and 65535, and addresses of all-ones
  // and all-zero tails. This checks that the checksum stays equal to the number whatever the ends
  // contribute to the sum.
  const TUdpFlowEnds Flows[] = {
      FlowOf("192.0.2.1", 40000, "203.0.113.10"),
      FlowOf("198.51.100.254", 1, "192.0.2.255"),
      FlowOf("2001:db8:1::1", 51234, "2001:db8:4::10"),
      FlowOf("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", 65535, "2001:db8::"),
  };
  // The numbers sit on byte boundaries and around the top bit, and skip 0 and 0xFFFF.
  const uint16_t Numbers[] = {1, 2, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0xABCD, 0xFFFE};
  for (const TUdpFlowEnds& Flow : Flows) {
    // Distinct payloads show that the number changes the bytes themselves and not only the
    // checksum. With 8 numbers, 8 different payloads are expected.
    std::set<std::vector<uint8_t>> Distinct;
    for (const uint16_t Number : Numbers) {
      SCOPED_TRACE(Flow.Source.ToString() + " " + std::to_string(Number));
      const TUdpProbePayload Payload = BuildUdpProbePayload(Flow, Number);
      // The independent sum, the code's own UdpChecksum and the parser must all agree with the
      // number chosen.
      EXPECT_EQ(ReferenceChecksum(BytesOf(Flow.Source), BytesOf(Flow.Dest), Flow.SourcePort, Flow.DestPort,
                                  Payload),
                Number);
      EXPECT_EQ(UdpChecksum(Flow, Payload), Number);
      EXPECT_EQ(ParseUdpProbeNumber(Payload), Number);
      Distinct.insert(std::vector<uint8_t>(Payload.begin(), Payload.end()));
    }
    EXPECT_EQ(Distinct.size(), std::size(Numbers));
  }
}

TEST(UdpProbePayload, NumbersReadOnlyFromOurQuotes) {
  const TUdpFlowEnds Flow = FlowOf("192.0.2.1", 40000, "203.0.113.10");
  const TUdpProbePayload Ours = BuildUdpProbePayload(Flow, 0x1234);
  std::vector<uint8_t> WrongTag(Ours.begin(), Ours.end());
  // Flipping the top bit of byte 10 corrupts the tag while leaving the number in bytes 0 and 1
  // intact.
  WrongTag[10] ^= 0x80;
  std::vector<uint8_t> NumberZero(Ours.begin(), Ours.end());
  // Bytes 0 and 1 hold the number, so zeroing them alone makes an otherwise valid payload carry
  // number 0.
  NumberZero[0] = NumberZero[1] = 0x00;
  std::vector<uint8_t> NumberFFFF(Ours.begin(), Ours.end());
  NumberFFFF[0] = NumberFFFF[1] = 0xFF;
  struct Case {
    const char* Name;
    std::vector<uint8_t> Quoted;
    std::optional<uint16_t> Expected;
  };
  // The cases show that 4 bytes, the number and the checksum word, are the least a quote needs. A
  // partial tag still counts if it matches as far as it goes, and extra quoted bytes past ours are
  // ignored.
  const Case Cases[] = {
      {"whole payload", {Ours.begin(), Ours.end()}, 0x1234},
      {"number and checksum word only", {Ours.begin(), Ours.begin() + 4}, 0x1234},
      {"part of the tag", {Ours.begin(), Ours.begin() + 9}, 0x1234},
      {"longer than ours",
       [&] {
         std::vector<uint8_t> Longer(Ours.begin(), Ours.end());
         // The payload is padded to 40 bytes with 0xEE, which must not disturb reading the number.
         Longer.resize(40, 0xEE);
         return Longer;
       }(),
       0x1234},
      {"empty (router quoted the UDP header only)", {}, std::nullopt},
      {"three bytes", {Ours.begin(), Ours.begin() + 3}, std::nullopt},
      {"tag wrong", WrongTag, std::nullopt},
      {"number 0, which no probe has", NumberZero, std::nullopt},
      {"number 0xFFFF, which no probe has", NumberFFFF, std::nullopt},
      {"someone else's datagram", {0x00, 0x00, 0x00, 0x00, 'x'}, std::nullopt},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ParseUdpProbeNumber(C.Quoted), C.Expected);
  }
}

// A report as a raw socket reads it: IPv4 with the outer IP header, ICMPv6 without.
// OuterOptions and QuotedOptions add 4-byte option words to the IPv4 headers.
std::vector<uint8_t> RawReport(TAddrType Family, uint8_t Type, uint8_t Code, const TUdpFlowEnds& Flow,
                               uint16_t Checksum, uint8_t Protocol = 17, size_t OuterOptions = 0,
                               size_t QuotedOptions = 0) {
  // The message is assembled front to back: the outer IPv4 header, then the 8-byte ICMP header,
  // then the quoted IP header, then the quoted UDP header. The UDP checksum comes last, so
  // dropping the final byte cuts into it.
  std::vector<uint8_t> Bytes;
  const auto Put16 = [&](uint16_t Value) {
    Bytes.push_back(static_cast<uint8_t>(Value >> 8));
    Bytes.push_back(static_cast<uint8_t>(Value));
  };
  const auto PutAddress = [&](const TIPAddr& Address) {
    const std::vector<uint8_t> B = BytesOf(Address);
    Bytes.insert(Bytes.end(), B.begin(), B.end());
  };
  if (Family == atIPv4) {
    Bytes = {static_cast<uint8_t>(0x45 + OuterOptions),
             0,
             0,
             0,
             0,
             0,
             0,
             0,
             64,
             1,
             0,
             0,
             198,
             51,
             100,
             2,
             192,
             0,
             2,
             1};
    // Option words are filled with bytes of 1 and counted in the header length set above.
    Bytes.resize(Bytes.size() + 4 * OuterOptions, 1);
  }
  // The ICMP checksum and the rest of the header are left zero.
  Bytes.insert(Bytes.end(), {Type, Code, 0, 0, 0, 0, 0, 0});
  if (Family == atIPv4) {
    // The quoted IPv4 header claims a total length of 36, that is 20 + 8 + 8, with TTL 1 and the
    // caller's protocol.
    Bytes.insert(Bytes.end(),
                 {static_cast<uint8_t>(0x45 + QuotedOptions), 0, 0, 36, 0, 0, 0, 0, 1, Protocol, 0, 0});
    PutAddress(Flow.Source);
    PutAddress(Flow.Dest);
    Bytes.resize(Bytes.size() + 4 * QuotedOptions, 1);
  } else {
    // The quoted IPv6 header has version 6, payload length 24, next header Protocol and hop limit
    // 1.
    Bytes.insert(Bytes.end(), {0x60, 0, 0, 0, 0, 24, Protocol, 1});
    PutAddress(Flow.Source);
    PutAddress(Flow.Dest);
  }
  Put16(Flow.SourcePort);
  Put16(Flow.DestPort);
  // The UDP length field says 24, but only the 8 header bytes follow: the quote is cut to the UDP
  // header.
  Put16(24);
  Put16(Checksum);
  return Bytes;
}

TEST(RawUdpReport, ReadsTheQuotedFlowAndChecksum) {
  const TUdpFlowEnds V4 = FlowOf("192.0.2.1", 40000, "203.0.113.10");
  const TUdpFlowEnds V6 = FlowOf("2001:db8:1::1", 51234, "2001:db8:4::10");
  struct Case {
    const char* Name;
    TAddrType Family;
    std::vector<uint8_t> Message;
    bool Read;
  };
  // Without options, the whole IPv4 report is 56 bytes: 20 outer, 8 ICMP, 20 quoted IP and 8 UDP.
  // The quoted header therefore starts at byte 28.
  const std::vector<uint8_t> WholeV4 = RawReport(atIPv4, 11, 0, V4, 0xBEEF);
  const std::vector<uint8_t> WholeV6 = RawReport(atIPv6, 3, 0, V6, 0xBEEF);
  const Case Cases[] = {
      {"IPv4 time exceeded", atIPv4, WholeV4, true},
      {"IPv4 unreachable, options in both headers", atIPv4, RawReport(atIPv4, 3, 3, V4, 0xBEEF, 17, 2, 3),
       true},
      {"IPv4 payload quoted too", atIPv4,
       [&] {
         std::vector<uint8_t> Longer = WholeV4;
         Longer.resize(Longer.size() + 16, 0xAA);
         return Longer;
       }(),
       true},
      {"IPv6 hop limit exceeded", atIPv6, WholeV6, true},
      {"IPv6 unreachable", atIPv6, RawReport(atIPv6, 1, 4, V6, 0xBEEF), true},
      {"IPv4 one byte short of the checksum", atIPv4, {WholeV4.begin(), WholeV4.end() - 1}, false},
      {"IPv6 one byte short of the checksum", atIPv6, {WholeV6.begin(), WholeV6.end() - 1}, false},
      {"IPv4 cut inside the quoted IP header", atIPv4, {WholeV4.begin(), WholeV4.begin() + 40}, false},
      {"IPv4 outer header length under 20", atIPv4,
       [&] {
         std::vector<uint8_t> Bad = WholeV4;
         // 0x44 claims a 16-byte outer header, below the 20-byte minimum.
         Bad[0] = 0x44;
         return Bad;
       }(),
       false},
      {"IPv4 quoted header length under 20", atIPv4,
       [&] {
         std::vector<uint8_t> Bad = WholeV4;
         // 0x42 claims an 8-byte quoted header.
         Bad[28] = 0x42;
         return Bad;
       }(),
       false},
      {"IPv4 quoted header longer than the message", atIPv4,
       [&] {
         std::vector<uint8_t> Lying = WholeV4;
         // 0x4F claims a 60-byte quoted header, which runs past the 56-byte message.
         Lying[28] = 0x4F;
         return Lying;
       }(),
       false},
      {"IPv4 echo reply", atIPv4, RawReport(atIPv4, 0, 0, V4, 0xBEEF), false},
      {"IPv6 packet too big", atIPv6, RawReport(atIPv6, 2, 0, V6, 0xBEEF), false},
      {"IPv4 quoting TCP", atIPv4, RawReport(atIPv4, 11, 0, V4, 0xBEEF, 6), false},
      {"IPv6 quoting an extension header", atIPv6, RawReport(atIPv6, 3, 0, V6, 0xBEEF, 0), false},
      {"IPv6 message read as IPv4", atIPv4, WholeV6, false},
      {"empty", atIPv4, {}, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::optional<TRawUdpReport> Report = ParseRawUdpReport(C.Family, C.Message);
    // The test stops at the first case whose readability differs, since the checks below would
    // read an absent report.
    ASSERT_EQ(Report.has_value(), C.Read);
    if (!Report)
      continue;
    const TUdpFlowEnds& Expected = C.Family == atIPv6 ? V6 : V4;
    EXPECT_EQ(Report->Flow.Source, Expected.Source);
    EXPECT_EQ(Report->Flow.Dest, Expected.Dest);
    EXPECT_EQ(Report->Flow.SourcePort, Expected.SourcePort);
    EXPECT_EQ(Report->Flow.DestPort, Expected.DestPort);
    EXPECT_EQ(Report->Checksum, 0xBEEF);
    // For IPv4, the ICMP type sits right after the outer header, at 4 times its length nibble. For
    // example, with 2 option words the nibble is 7 and the type is at byte 28. ICMPv6 reports
    // start with the type.
    EXPECT_EQ(Report->Type, C.Message[C.Family == atIPv6 ? 0 : 4 * (C.Message[0] & 0x0F)]);
  }
}

TEST(TransportReport, TypeCodeAndSenderGiveTheResult) {
  struct Case {
    TAddrType Family;
    uint8_t Type;
    uint8_t Code;
    bool FromDestination;
    TPingResult Expected;
    // Kind defaults to None, so only the prOther rows need to name one.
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
    // The classifier and the answer builder must agree. The answer also passes the sender and the
    // 412 µs RTT through unchanged.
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
  // Arrival compares against the send time strictly, seconds first and then nanoseconds, so the
  // same instant is not "before".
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
      // The same First is passed on every call, so the cycling comes from state kept between
      // calls. 1000 calls are enough to go round a 128-port range several times.
      const uint16_t Port = NextClassicUdpPort(First);
      EXPECT_GE(Port, First);
      Seen.insert(Port);
    }
    // The range is 128 ports from First, but it never crosses 65535. This gives 128 ports from
    // 33434, 36 from 65500 and a single port from 65535.
    EXPECT_EQ(Seen.size(), std::min<size_t>(128, 65536u - First));
  }
}

TEST(TransportPorts, TcpSourcePortIsStablePerFlowAndTTLAndDistinctOtherwise) {
  std::set<uint16_t> Ports;
  for (int Flow = 0; Flow < 32; ++Flow)
    for (int TTL = 1; TTL <= 255; ++TTL) {
      const uint16_t Port = TcpSourcePort(Flow, static_cast<uint8_t>(TTL));
      // The port depends only on the flow and the TTL, so a second call must return the same
      // value.
      EXPECT_EQ(TcpSourcePort(Flow, static_cast<uint8_t>(TTL)), Port);
      EXPECT_GE(Port, 1024);
      Ports.insert(Port);
    }
  // 32 flows times 255 TTLs gives 8160 pairs, and each pair must get a different port of at least
  // 1024.
  EXPECT_EQ(Ports.size(), 32u * 255u);
}

}  // namespace
}  // namespace orbitrace
