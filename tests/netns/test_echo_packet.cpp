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

constexpr TEchoId Ours{0x1234, 0x0042};
constexpr TEchoId OtherIdent{0x4321, 0x0042};
constexpr TEchoId OtherSequence{0x1234, 0x0043};
constexpr uint8_t ProtoIcmp = 1, ProtoUdp = 17, ProtoIcmp6 = 58;

TBytes operator+(TBytes A, const TBytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

TBytes Icmp(uint8_t Type, uint8_t Code, TEchoId Id = Ours) {
  return {Type, Code, 0, 0, static_cast<uint8_t>(Id.Ident >> 8), static_cast<uint8_t>(Id.Ident),
          static_cast<uint8_t>(Id.Sequence >> 8), static_cast<uint8_t>(Id.Sequence)};
}

TBytes Ipv4(uint8_t Protocol, const char* Dest, uint8_t IhlWords = 5) {
  TBytes header(static_cast<size_t>(IhlWords) * 4, 0);
  header[0] = static_cast<uint8_t>(0x40 | IhlWords);
  header[9] = Protocol;
  const uint32_t dest = StrToV4Addr(Dest);
  std::memcpy(&header[16], &dest, 4);
  return header;
}

TBytes Ipv6(uint8_t NextHeader, const char* Dest) {
  TBytes header(40, 0);
  header[0] = 0x60;
  header[6] = NextHeader;
  const TIn6_addr dest = StrToV6Addr(Dest);
  std::memcpy(&header[24], dest.Byte, 16);
  return header;
}

const TBytes Data(EchoData.begin(), EchoData.end());
const char* const DestV4 = "203.0.113.10";
const char* const DestV6 = "2001:db8:113::10";

struct Case {
  const char* Name;
  TAddrType Family;
  TEchoFraming Framing;
  TBytes Message;
  TPingResult Expected;
};

TEST(EchoPacket, ClassifiesOnlyAnswersToThisRequest) {
  const TBytes ourRequestV4 = Ipv4(ProtoIcmp, DestV4) + Icmp(8, 0);
  const TBytes ourRequestV6 = Ipv6(ProtoIcmp6, DestV6) + Icmp(128, 0);
  const TBytes outerV4 = Ipv4(ProtoIcmp, "192.0.2.1");
  const Case cases[] = {
      // IPv4 from a raw socket, IP header first
      {"v4 echo reply", atIPv4, efIPv4Header, outerV4 + Icmp(0, 0) + Data, prSuccess},
      {"v4 reply, other ident", atIPv4, efIPv4Header, outerV4 + Icmp(0, 0, OtherIdent) + Data, prNone},
      {"v4 reply, other sequence", atIPv4, efIPv4Header, outerV4 + Icmp(0, 0, OtherSequence), prNone},
      {"v4 reply after IP options", atIPv4, efIPv4Header,
       Ipv4(ProtoIcmp, "192.0.2.1", 6) + Icmp(0, 0), prSuccess},
      {"v4 time exceeded in transit", atIPv4, efIPv4Header, outerV4 + Icmp(11, 0, {0, 0}) + ourRequestV4,
       prExpired},
      {"v4 time exceeded in reassembly", atIPv4, efIPv4Header,
       outerV4 + Icmp(11, 1, {0, 0}) + ourRequestV4, prOther},
      {"v4 host unreachable", atIPv4, efIPv4Header, outerV4 + Icmp(3, 1, {0, 0}) + ourRequestV4, prOther},
      {"v4 parameter problem", atIPv4, efIPv4Header, outerV4 + Icmp(12, 0, {0, 0}) + ourRequestV4, prOther},
      {"v4 report about another destination", atIPv4, efIPv4Header,
       outerV4 + Icmp(11, 0, {0, 0}) + Ipv4(ProtoIcmp, "203.0.113.11") + Icmp(8, 0), prNone},
      {"v4 report about another request", atIPv4, efIPv4Header,
       outerV4 + Icmp(11, 0, {0, 0}) + Ipv4(ProtoIcmp, DestV4) + Icmp(8, 0, OtherSequence), prNone},
      {"v4 report about a UDP datagram", atIPv4, efIPv4Header,
       outerV4 + Icmp(11, 0, {0, 0}) + Ipv4(ProtoUdp, DestV4) + Icmp(8, 0), prNone},
      {"v4 report quoting only an IP header", atIPv4, efIPv4Header,
       outerV4 + Icmp(11, 0, {0, 0}) + Ipv4(ProtoIcmp, DestV4), prNone},
      {"v4 redirect is no answer", atIPv4, efIPv4Header, outerV4 + Icmp(5, 1, {0, 0}) + ourRequestV4, prNone},
      {"v4 own echo request seen on loopback", atIPv4, efIPv4Header, outerV4 + Icmp(8, 0), prNone},
      {"v4 header length past the end", atIPv4, efIPv4Header, TBytes{0x4F, 0, 0, 0} + TBytes(20, 0), prNone},
      {"v4 header length below 20", atIPv4, efIPv4Header, TBytes{0x44} + TBytes(27, 0), prNone},
      {"v4 empty", atIPv4, efIPv4Header, {}, prNone},
      // IPv4 from a datagram socket, ICMP header first
      {"v4 datagram echo reply", atIPv4, efICMP, Icmp(0, 0) + Data, prSuccess},
      {"v4 datagram short", atIPv4, efICMP, TBytes{0, 0, 0, 0, 0x12, 0x34, 0}, prNone},
      // IPv6 (ICMPv6 header first for both socket kinds)
      {"v6 echo reply", atIPv6, efICMP, Icmp(129, 0) + Data, prSuccess},
      {"v6 reply, other sequence", atIPv6, efICMP, Icmp(129, 0, OtherSequence), prNone},
      {"v6 hop limit exceeded", atIPv6, efICMP, Icmp(3, 0, {0, 0}) + ourRequestV6, prExpired},
      {"v6 reassembly time exceeded", atIPv6, efICMP, Icmp(3, 1, {0, 0}) + ourRequestV6, prOther},
      {"v6 admin prohibited", atIPv6, efICMP, Icmp(1, 1, {0, 0}) + ourRequestV6, prOther},
      {"v6 packet too big", atIPv6, efICMP, Icmp(2, 0, {0, 0}) + ourRequestV6, prOther},
      {"v6 report about another destination", atIPv6, efICMP,
       Icmp(3, 0, {0, 0}) + Ipv6(ProtoIcmp6, "2001:db8:113::11") + Icmp(128, 0), prNone},
      {"v6 report about another ident", atIPv6, efICMP,
       Icmp(3, 0, {0, 0}) + Ipv6(ProtoIcmp6, DestV6) + Icmp(128, 0, OtherIdent), prNone},
      {"v6 report about a UDP datagram", atIPv6, efICMP,
       Icmp(3, 0, {0, 0}) + Ipv6(ProtoUdp, DestV6) + Icmp(128, 0), prNone},
      {"v6 report cut inside the quoted header", atIPv6, efICMP,
       Icmp(3, 0, {0, 0}) + TBytes(ourRequestV6.begin(), ourRequestV6.begin() + 44), prNone},
      {"v6 neighbour solicitation", atIPv6, efICMP, Icmp(135, 0) + Data, prNone},
      {"v6 own echo request", atIPv6, efICMP, Icmp(128, 0) + Data, prNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyMessage(c.Family, c.Framing, c.Message, Ours,
                              TIPAddr::Create(std::string(c.Family == atIPv6 ? DestV6 : DestV4))),
              c.Expected)
        << c.Name;
  }
}

TEST(EchoPacket, QueuedErrorsMustQuoteThisSequence) {
  struct QueuedCase {
    const char* Name;
    TAddrType Family;
    uint8_t Type, Code;
    TBytes Quoted;
    TPingResult Expected;
  };
  const QueuedCase cases[] = {
      {"v4 in transit", atIPv4, 11, 0, Icmp(8, 0) + Data, prExpired},
      {"v4 unreachable", atIPv4, 3, 3, Icmp(8, 0), prOther},
      {"v4 other sequence", atIPv4, 11, 0, Icmp(8, 0, OtherSequence), prNone},
      {"v4 quote too short", atIPv4, 11, 0, TBytes{8, 0, 0, 0, 0x12, 0x34, 0}, prNone},
      {"v4 quote of an ICMPv6 request", atIPv4, 11, 0, Icmp(128, 0), prNone},
      {"v6 in transit", atIPv6, 3, 0, Icmp(128, 0) + Data, prExpired},
      {"v6 no route", atIPv6, 1, 0, Icmp(128, 0), prOther},
      {"v6 other ident", atIPv6, 3, 0, Icmp(128, 0, OtherIdent), prNone},
  };
  for (const QueuedCase& c : cases)
    EXPECT_EQ(ClassifyQueuedError(c.Family, c.Type, c.Code, c.Quoted, Ours), c.Expected) << c.Name;
}

TEST(EchoPacket, RequestCarriesIdentSequenceAndTheThirtyTwoBytes) {
  for (TAddrType family : {atIPv4, atIPv6}) {
    const TEchoRequest request = BuildEchoRequest(family, Ours);
    SCOPED_TRACE(family == atIPv6 ? "IPv6" : "IPv4");
    EXPECT_EQ(request[0], family == atIPv6 ? 128 : 8);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(TBytes(request.begin() + 4, request.begin() + 8), TBytes({0x12, 0x34, 0x00, 0x42}));
    EXPECT_EQ(std::string(request.begin() + 8, request.end()), "abcdefghijklmnopqrstuvwabcdefghi");
  }
  // A correct IPv4 checksum makes the ones' complement sum of the message all ones.
  const TEchoRequest v4 = BuildEchoRequest(atIPv4, Ours);
  uint32_t sum = 0;
  for (size_t i = 0; i < v4.size(); i += 2) sum += static_cast<uint32_t>(v4[i] << 8 | v4[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  EXPECT_EQ(sum, 0xFFFFu);
}

}  // namespace
}  // namespace orbitrace
