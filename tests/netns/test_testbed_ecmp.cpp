// The ecmp scenario's balancing, seen with plain UDP sockets: r1 must spread flows of
// different source ports over r2 and r2b and keep each flow on its path, whatever
// socket sends it. The product's own flow tests rely on this.

#include "Testbed.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

namespace orbitrace {
namespace {

constexpr int kReplyWaitMs = 1000;
constexpr uint16_t kTargetPort = 33434;
constexpr uint16_t kFirstSourcePort = 40000;
// With a random hash seed, 16 flows all take one of two paths once in 2^15 runs.
constexpr int kFlows = 16;
constexpr int kRepeats = 20;
constexpr uint8_t kIcmpTimeExceeded = 11;
constexpr uint8_t kIcmp6TimeExceeded = 3;

struct TFamilyCase {
  int Family;
  const char* Name;
  const std::array<const char*, 4>& ViaR2;
  const std::array<const char*, 4>& ViaR2b;
};

const TFamilyCase kFamilies[] = {
    {AF_INET, "IPv4", kTestbedHopV4, kTestbedTwinHopV4},
    {AF_INET6, "IPv6", kTestbedHopV6, kTestbedTwinHopV6},
};

class TSocket {
public:
  explicit TSocket(int Family) : FFd(socket(Family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (FFd < 0)
      throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  ~TSocket() { close(FFd); }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int Fd() const { return FFd; }

private:
  int FFd;
};

void Check(int Status, const char* What) {
  if (Status < 0)
    throw std::runtime_error(std::string(What) + ": " + std::strerror(errno));
}

void SetInt(int Fd, int Level, int Name, int Value, const char* What) {
  Check(setsockopt(Fd, Level, Name, &Value, sizeof(Value)), What);
}

// Binds to SourcePort and connects to the route's far end on kTargetPort.
void BindAndConnect(const TFamilyCase& Case, int Fd, uint16_t SourcePort) {
  const char* Target = Case.ViaR2.back();
  if (Case.Family == AF_INET) {
    sockaddr_in Local{}, Remote{};
    Local.sin_family = Remote.sin_family = AF_INET;
    Local.sin_port = htons(SourcePort);
    Remote.sin_port = htons(kTargetPort);
    inet_pton(AF_INET, Target, &Remote.sin_addr);
    Check(bind(Fd, reinterpret_cast<sockaddr*>(&Local), sizeof(Local)), "bind");
    Check(connect(Fd, reinterpret_cast<sockaddr*>(&Remote), sizeof(Remote)), "connect");
  } else {
    sockaddr_in6 Local{}, Remote{};
    Local.sin6_family = Remote.sin6_family = AF_INET6;
    Local.sin6_port = htons(SourcePort);
    Remote.sin6_port = htons(kTargetPort);
    inet_pton(AF_INET6, Target, &Remote.sin6_addr);
    Check(bind(Fd, reinterpret_cast<sockaddr*>(&Local), sizeof(Local)), "bind");
    Check(connect(Fd, reinterpret_cast<sockaddr*>(&Remote), sizeof(Remote)), "connect");
  }
}

// The offender of the time-exceeded report queued on Fd, or "" when the first report
// is of another kind.
std::string ReadExpiry(const TFamilyCase& Case, int Fd) {
  char Data[64];
  alignas(cmsghdr) char Control[512];
  iovec Io{Data, sizeof(Data)};
  msghdr Message{};
  Message.msg_iov = &Io;
  Message.msg_iovlen = 1;
  Message.msg_control = Control;
  Message.msg_controllen = sizeof(Control);
  Check(static_cast<int>(recvmsg(Fd, &Message, MSG_ERRQUEUE)), "recvmsg");
  const bool V4 = Case.Family == AF_INET;
  for (cmsghdr* Header = CMSG_FIRSTHDR(&Message); Header; Header = CMSG_NXTHDR(&Message, Header)) {
    const bool Report = V4 ? Header->cmsg_level == IPPROTO_IP && Header->cmsg_type == IP_RECVERR
                           : Header->cmsg_level == IPPROTO_IPV6 && Header->cmsg_type == IPV6_RECVERR;
    if (!Report)
      continue;
    sock_extended_err Error;
    std::memcpy(&Error, CMSG_DATA(Header), sizeof(Error));
    const bool Expired = V4 ? Error.ee_origin == SO_EE_ORIGIN_ICMP && Error.ee_type == kIcmpTimeExceeded
                            : Error.ee_origin == SO_EE_ORIGIN_ICMP6 && Error.ee_type == kIcmp6TimeExceeded;
    if (!Expired)
      return "";
    // The offender's address follows the report in the same control message.
    const auto* Offender = reinterpret_cast<const unsigned char*>(CMSG_DATA(Header)) + sizeof(Error);
    char Text[INET6_ADDRSTRLEN] = {};
    if (V4) {
      sockaddr_in Address;
      std::memcpy(&Address, Offender, sizeof(Address));
      inet_ntop(AF_INET, &Address.sin_addr, Text, sizeof(Text));
    } else {
      sockaddr_in6 Address;
      std::memcpy(&Address, Offender, sizeof(Address));
      inet_ntop(AF_INET6, &Address.sin6_addr, Text, sizeof(Text));
    }
    return Text;
  }
  return "";
}

// The router that reports a datagram from SourcePort expired at Ttl, or "" when none
// did within kReplyWaitMs. A fresh socket each time: the path must follow the ports,
// not the socket that sent them.
std::string ExpiredAt(const TFamilyCase& Case, uint16_t SourcePort, int Ttl) {
  TSocket Socket(Case.Family);
  const int Fd = Socket.Fd();
  const bool V4 = Case.Family == AF_INET;
  SetInt(Fd, SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR");
  SetInt(Fd, V4 ? IPPROTO_IP : IPPROTO_IPV6, V4 ? IP_RECVERR : IPV6_RECVERR, 1, "RECVERR");
  SetInt(Fd, V4 ? IPPROTO_IP : IPPROTO_IPV6, V4 ? IP_TTL : IPV6_UNICAST_HOPS, Ttl, "TTL");
  BindAndConnect(Case, Fd, SourcePort);
  const char Payload[8] = {};
  Check(static_cast<int>(send(Fd, Payload, sizeof(Payload), 0)), "send");
  pollfd Wait{Fd, 0, 0};  // an error queue is signalled by POLLERR, always polled for
  Check(poll(&Wait, 1, kReplyWaitMs), "poll");
  return (Wait.revents & POLLERR) ? ReadExpiry(Case, Fd) : "";
}

class EcmpTestbed : public TestbedTest {
protected:
  EcmpTestbed() : TestbedTest("ecmp") {}
};

TEST_F(EcmpTestbed, FlowsOfDifferentPortsReachBothRoutersEachOnOnePath) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send outside the testbed";
  for (const auto& Case : kFamilies) {
    SCOPED_TRACE(Case.Name);
    std::set<std::string> Seen;
    for (int Flow = 0; Flow < kFlows; ++Flow) {
      const auto Port = static_cast<uint16_t>(kFirstSourcePort + Flow);
      const std::string Second = ExpiredAt(Case, Port, 2);
      const std::string Third = ExpiredAt(Case, Port, 3);
      Seen.insert(Second);
      // r3 reports from the link the flow came in on, so TTL 3 tells the path too.
      if (Second == Case.ViaR2[1]) {
        EXPECT_EQ(Third, Case.ViaR2[2]) << "source port " << Port;
      } else if (Second == Case.ViaR2b[1]) {
        EXPECT_EQ(Third, Case.ViaR2b[2]) << "source port " << Port;
      }
    }
    EXPECT_EQ(Seen, (std::set<std::string>{Case.ViaR2[1], Case.ViaR2b[1]}));
  }
}

TEST_F(EcmpTestbed, OneFlowKeepsOneRouter) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send outside the testbed";
  const uint16_t Port = kFirstSourcePort + kFlows;
  for (const auto& Case : kFamilies) {
    SCOPED_TRACE(Case.Name);
    const std::string First = ExpiredAt(Case, Port, 2);
    EXPECT_TRUE(First == Case.ViaR2[1] || First == Case.ViaR2b[1]) << "TTL 2 answered by '" << First << "'";
    for (int Repeat = 1; Repeat < kRepeats; ++Repeat)
      EXPECT_EQ(ExpiredAt(Case, Port, 2), First) << "probe " << Repeat + 1 << " of " << kRepeats;
  }
}

}  // namespace
}  // namespace orbitrace
