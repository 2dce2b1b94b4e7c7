// Matching received ICMP/ICMPv6 messages to the echo request they may answer, on
// hand-made packets: no sockets, no privileges.

#include "IPUtil.Linux.EchoPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orbitrace {
namespace {

using TBytes = std::vector<uint8_t>;

// Every matching case uses this ident and sequence pair; each of the next two changes just one
// field, so a classifier that checks only one of them fails a case below.
constexpr TEchoId kOurs{0x1234, 0x0042};
constexpr TEchoId kOtherIdent{0x4321, 0x0042};
constexpr TEchoId kOtherSequence{0x1234, 0x0043};
// Values written into byte 9 of an IPv4 header or the next-header byte of an IPv6 header, so a
// quoted header can name ICMP, UDP or ICMPv6.
constexpr uint8_t kProtoIcmp = 1, kProtoUdp = 17, kProtoIcmp6 = 58;

// Takes A by value and appends B, so a packet reads left to right as outer header + ICMP header +
// quoted request or payload.
TBytes operator+(TBytes A, const TBytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Eight bytes: type, code, a zero checksum, then ident and sequence high byte first, so kOurs puts
// 0x12 0x34 0x00 0x42 at offsets 4 to 7. Error reports pass {0, 0} so those four bytes stay zero.
// The cases still expect matches with the checksum at zero, so classification does not hinge on
// it.
TBytes Icmp(uint8_t Type, uint8_t Code, TEchoId Id = kOurs) {
  return {Type,
          Code,
          0,
          0,
          static_cast<uint8_t>(Id.Ident >> 8),
          static_cast<uint8_t>(Id.Ident),
          static_cast<uint8_t>(Id.Sequence >> 8),
          static_cast<uint8_t>(Id.Sequence)};
}

// Version 4 in the high nibble and the length in 32-bit words in the low nibble: IhlWords 6 gives
// 0x46 and 24 bytes, four of them zero options. Only the protocol and the destination at offset 16
// are filled in; the source and checksum stay zero.
TBytes Ipv4(uint8_t Protocol, const char* Dest, uint8_t IhlWords = 5) {
  TBytes Header(static_cast<size_t>(IhlWords) * 4, 0);
  Header[0] = static_cast<uint8_t>(0x40 | IhlWords);
  Header[9] = Protocol;
  const uint32_t Address = StrToV4Addr(Dest);
  std::memcpy(&Header[16], &Address, 4);
  return Header;
}

// The fixed 40-byte IPv6 header: 0x60 sets version 6, byte 6 is the next header, and the
// destination fills bytes 24 to 39.
TBytes Ipv6(uint8_t NextHeader, const char* Dest) {
  TBytes Header(40, 0);
  Header[0] = 0x60;
  Header[6] = NextHeader;
  const TIn6_addr Address = StrToV6Addr(Dest);
  std::memcpy(&Header[24], Address.Byte, 16);
  return Header;
}

// The echo payload as a byte vector, so it can be appended with operator+.
const TBytes kData(kEchoData.begin(), kEchoData.end());
const char* const kDestV4 = "203.0.113.10";
const char* const kDestV6 = "2001:db8:113::10";

// One message, the family and framing it arrives with, and the result and unreachable kind it must
// yield.
struct Case {
  const char* Name;
  TAddrType Family;
  TEchoFraming Framing;
  TBytes Message;
  TPingResult Expected;
  TUnreachable Kind = TUnreachable::None;  // what a prOther answer reported
};

TEST(EchoPacket, ClassifiesOnlyAnswersToThisRequest) {
  // The request as a router quotes it back in an error report: an IP header to the target, then an
  // echo request with kOurs.
  const TBytes OurRequestV4 = Ipv4(kProtoIcmp, kDestV4) + Icmp(8, 0);
  const TBytes OurRequestV6 = Ipv6(kProtoIcmp6, kDestV6) + Icmp(128, 0);
  // Raw IPv4 sockets deliver the arriving packet's own header first, which is why the efIPv4Header
  // cases start with this.
  const TBytes OuterV4 = Ipv4(kProtoIcmp, "192.0.2.1");
  // In the malformed cases, 0x4F claims a 60-byte header but only 24 bytes follow, and 0x44 claims
  // 16 bytes, below the 20-byte minimum. Both must give prNone without reading past the buffer.
  const Case Cases[] = {
      // IPv4 from a raw socket, IP header first
      {"v4 echo reply", atIPv4, efIPv4Header, OuterV4 + Icmp(0, 0) + kData, prSuccess},
      {"v4 reply, other ident", atIPv4, efIPv4Header, OuterV4 + Icmp(0, 0, kOtherIdent) + kData, prNone},
      {"v4 reply, other sequence", atIPv4, efIPv4Header, OuterV4 + Icmp(0, 0, kOtherSequence), prNone},
      {"v4 reply after IP options", atIPv4, efIPv4Header, Ipv4(kProtoIcmp, "192.0.2.1", 6) + Icmp(0, 0),
       prSuccess},
      {"v4 time exceeded in transit", atIPv4, efIPv4Header, OuterV4 + Icmp(11, 0, {0, 0}) + OurRequestV4,
       prExpired},
      {"v4 time exceeded in reassembly", atIPv4, efIPv4Header, OuterV4 + Icmp(11, 1, {0, 0}) + OurRequestV4,
       prOther, TUnreachable::Other},
      {"v4 host unreachable", atIPv4, efIPv4Header, OuterV4 + Icmp(3, 1, {0, 0}) + OurRequestV4, prOther,
       TUnreachable::Host},
      {"v4 prohibited", atIPv4, efIPv4Header, OuterV4 + Icmp(3, 13, {0, 0}) + OurRequestV4, prOther,
       TUnreachable::Prohibited},
      {"v4 fragmentation needed", atIPv4, efIPv4Header, OuterV4 + Icmp(3, 4, {0, 0}) + OurRequestV4, prOther,
       TUnreachable::FragmentationNeeded},
      {"v4 parameter problem", atIPv4, efIPv4Header, OuterV4 + Icmp(12, 0, {0, 0}) + OurRequestV4, prOther,
       TUnreachable::Other},
      {"v4 report about another destination", atIPv4, efIPv4Header,
       OuterV4 + Icmp(11, 0, {0, 0}) + Ipv4(kProtoIcmp, "203.0.113.11") + Icmp(8, 0), prNone},
      {"v4 report about another request", atIPv4, efIPv4Header,
       OuterV4 + Icmp(11, 0, {0, 0}) + Ipv4(kProtoIcmp, kDestV4) + Icmp(8, 0, kOtherSequence), prNone},
      {"v4 report about a UDP datagram", atIPv4, efIPv4Header,
       OuterV4 + Icmp(11, 0, {0, 0}) + Ipv4(kProtoUdp, kDestV4) + Icmp(8, 0), prNone},
      {"v4 report quoting only an IP header", atIPv4, efIPv4Header,
       OuterV4 + Icmp(11, 0, {0, 0}) + Ipv4(kProtoIcmp, kDestV4), prNone},
      {"v4 redirect is no answer", atIPv4, efIPv4Header, OuterV4 + Icmp(5, 1, {0, 0}) + OurRequestV4, prNone},
      {"v4 own echo request seen on loopback", atIPv4, efIPv4Header, OuterV4 + Icmp(8, 0), prNone},
      {"v4 header length past the end", atIPv4, efIPv4Header, TBytes{0x4F, 0, 0, 0} + TBytes(20, 0), prNone},
      {"v4 header length below 20", atIPv4, efIPv4Header, TBytes{0x44} + TBytes(27, 0), prNone},
      {"v4 empty", atIPv4, efIPv4Header, {}, prNone},
      // IPv4 from a datagram socket, ICMP header first
      {"v4 datagram echo reply", atIPv4, efICMP, Icmp(0, 0) + kData, prSuccess},
      {"v4 datagram short", atIPv4, efICMP, TBytes{0, 0, 0, 0, 0x12, 0x34, 0}, prNone},
      // IPv6 (ICMPv6 header first for both socket kinds)
      {"v6 echo reply", atIPv6, efICMP, Icmp(129, 0) + kData, prSuccess},
      {"v6 reply, other sequence", atIPv6, efICMP, Icmp(129, 0, kOtherSequence), prNone},
      {"v6 hop limit exceeded", atIPv6, efICMP, Icmp(3, 0, {0, 0}) + OurRequestV6, prExpired},
      {"v6 reassembly time exceeded", atIPv6, efICMP, Icmp(3, 1, {0, 0}) + OurRequestV6, prOther,
       TUnreachable::Other},
      {"v6 admin prohibited", atIPv6, efICMP, Icmp(1, 1, {0, 0}) + OurRequestV6, prOther,
       TUnreachable::Prohibited},
      {"v6 address unreachable", atIPv6, efICMP, Icmp(1, 3, {0, 0}) + OurRequestV6, prOther,
       TUnreachable::Host},
      {"v6 packet too big", atIPv6, efICMP, Icmp(2, 0, {0, 0}) + OurRequestV6, prOther,
       TUnreachable::FragmentationNeeded},
      {"v6 report about another destination", atIPv6, efICMP,
       Icmp(3, 0, {0, 0}) + Ipv6(kProtoIcmp6, "2001:db8:113::11") + Icmp(128, 0), prNone},
      {"v6 report about another ident", atIPv6, efICMP,
       Icmp(3, 0, {0, 0}) + Ipv6(kProtoIcmp6, kDestV6) + Icmp(128, 0, kOtherIdent), prNone},
      {"v6 report about a UDP datagram", atIPv6, efICMP,
       Icmp(3, 0, {0, 0}) + Ipv6(kProtoUdp, kDestV6) + Icmp(128, 0), prNone},
      {"v6 report cut inside the quoted header", atIPv6, efICMP,
       Icmp(3, 0, {0, 0}) + TBytes(OurRequestV6.begin(), OurRequestV6.begin() + 44), prNone},
      {"v6 neighbour solicitation", atIPv6, efICMP, Icmp(135, 0) + kData, prNone},
      {"v6 own echo request", atIPv6, efICMP, Icmp(128, 0) + kData, prNone},
  };
  // Each message is classified twice, once without the kind output and once with it, so both forms
  // must give the same result.
  for (const Case& C : Cases) {
    const TIPAddr Dest = TIPAddr::Create(std::string(C.Family == atIPv6 ? kDestV6 : kDestV4));
    EXPECT_EQ(ClassifyMessage(C.Family, C.Framing, C.Message, kOurs, Dest), C.Expected) << C.Name;
    // The kind goes only with a prOther answer; any other leaves it as it was.
    TUnreachable Kind = TUnreachable::None;
    // Kind starts at None; every expectation other than prOther keeps None, so any write to it on
    // those paths fails here.
    EXPECT_EQ(ClassifyMessage(C.Family, C.Framing, C.Message, kOurs, Dest, &Kind), C.Expected) << C.Name;
    EXPECT_EQ(Kind, C.Kind) << C.Name;
  }
}

// Here the type and code arrive separately, and the quote starts at the echo request's ICMP header
// with no IP header before it. In "v4 quote too short", seven bytes end inside the sequence
// number, so no match is possible.
TEST(EchoPacket, QueuedErrorsMustQuoteThisSequence) {
  struct QueuedCase {
    const char* Name;
    TAddrType Family;
    uint8_t Type, Code;
    TBytes Quoted;
    TPingResult Expected;
  };
  const QueuedCase Cases[] = {
      {"v4 in transit", atIPv4, 11, 0, Icmp(8, 0) + kData, prExpired},
      {"v4 unreachable", atIPv4, 3, 3, Icmp(8, 0), prOther},
      {"v4 other sequence", atIPv4, 11, 0, Icmp(8, 0, kOtherSequence), prNone},
      {"v4 quote too short", atIPv4, 11, 0, TBytes{8, 0, 0, 0, 0x12, 0x34, 0}, prNone},
      {"v4 quote of an ICMPv6 request", atIPv4, 11, 0, Icmp(128, 0), prNone},
      {"v6 in transit", atIPv6, 3, 0, Icmp(128, 0) + kData, prExpired},
      {"v6 no route", atIPv6, 1, 0, Icmp(128, 0), prOther},
      {"v6 other ident", atIPv6, 3, 0, Icmp(128, 0, kOtherIdent), prNone},
  };
  for (const QueuedCase& C : Cases)
    EXPECT_EQ(ClassifyQueuedError(C.Family, C.Type, C.Code, C.Quoted, kOurs), C.Expected) << C.Name;
}

TEST(EchoPacket, RequestCarriesIdentSequenceAndTheThirtyTwoBytes) {
  for (TAddrType Family : {atIPv4, atIPv6}) {
    const TEchoRequest Request = BuildEchoRequest(Family, kOurs);
    SCOPED_TRACE(Family == atIPv6 ? "IPv6" : "IPv4");
    // 8 is the IPv4 echo request type and 128 the ICMPv6 one.
    EXPECT_EQ(Request[0], Family == atIPv6 ? 128 : 8);
    EXPECT_EQ(Request[1], 0);
    // Bytes 4 to 7 carry kOurs high byte first.
    EXPECT_EQ(TBytes(Request.begin() + 4, Request.begin() + 8), TBytes({0x12, 0x34, 0x00, 0x42}));
    // The 32 payload bytes follow the 8-byte header, so the request is 40 bytes long.
    EXPECT_EQ(std::string(Request.begin() + 8, Request.end()), "abcdefghijklmnopqrstuvwabcdefghi");
  }
  // A correct IPv4 checksum makes the ones' complement sum of the message all ones.
  const TEchoRequest V4 = BuildEchoRequest(atIPv4, kOurs);
  // The sum runs over 16-bit big-endian words. The length is 40, an even number, so V4[I + 1]
  // never runs past the end.
  uint32_t Sum = 0;
  for (size_t I = 0; I < V4.size(); I += 2)
    Sum += static_cast<uint32_t>(V4[I] << 8 | V4[I + 1]);
  // Folds carries back in; for example, 0x2FFFD becomes 0xFFFD + 2 = 0xFFFF.
  while (Sum >> 16)
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  // Only IPv4 is checked this way, because the ICMPv6 checksum also covers a pseudo-header of both
  // addresses, which the message alone does not hold.
  EXPECT_EQ(Sum, 0xFFFFu);
}

}  // namespace
}  // namespace orbitrace
