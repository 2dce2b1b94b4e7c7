// UDP and TCP probes against the testbed, sent as an ordinary user (uid 65534, no
// capability, ping sockets refused): every route shape, both families, flows at once.
// Each scenario's probes run in a child that gives up root first; the child prints
// what went wrong and exits with the number of failures.

#include "IPUtil.Linux.ErrorQueue.h"
#include "IPUtil.Linux.ProbeSocket.h"
#include "IPUtil.Linux.RawReports.h"
#include "IPUtil.Linux.TransportPacket.h"
#include "IPUtil.Linux.TransportProbe.h"
#include "IPUtil.Linux.UdpFlowChannel.h"
#include "IPUtil.Linux.h"
#include "IPUtil.Probe.h"
#include "Testbed.h"
#include "common/NetnsSkip.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace {
namespace {

using TClock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;
constexpr uint32_t kTraceTimeOut = 1000;
constexpr uint32_t kShortTimeOut = 300;
constexpr int64_t kTimeOutSlackMs = 400;
constexpr uint32_t kNoRTT = 0xDEADBEEF;
constexpr size_t kFlows = 8;

const char* ResultName(TPingResult Result) {
  static const char* const Names[] = {"prNone", "prSuccess", "prExpired", "prOther"};
  return Result <= prOther ? Names[Result] : "?";
}

const char* FamilyName(TAddrType Family) {
  return Family == atIPv6 ? "IPv6" : "IPv4";
}

TIPAddr Hop(TAddrType Family, int Number) {
  const auto& Hops = Family == atIPv6 ? kTestbedHopV6 : kTestbedHopV4;
  return TIPAddr::Create(std::string(Hops.at(static_cast<size_t>(Number - 1))));
}

int64_t MsSince(TClock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

// Failures seen in the child, printed as they happen.
struct TChildLog {
  int Failures = 0;
  void Fail(const std::string& What) {
    ++Failures;
    std::fprintf(stderr, "FAILED: %s\n", What.c_str());
  }
  void Check(bool Right, const std::string& What) {
    if (!Right)
      Fail(What);
  }
};

struct TKind {
  const char* Name;
  TProbeSpec Spec;
};

const TKind kUdp{"udp", {pkUDP, 0, false}};
const TKind kClassicUdp{"classic udp", {pkUDP, 0, true}};
const TKind kTcp{"tcp", {pkTCP, 0, false}};
// A port no one listens on, in the scenario whose target listens on 443.
const TKind kTcpClosed{"tcp closed port", {pkTCP, 8443, false}};

// A probe's expected outcome: Hop 0 means no answer within the time-out, kNotSent no
// probe at all (a TTL the kernel refuses), so no wait.
constexpr int kNotSent = -1;
struct TRouteCase {
  uint8_t TTL;
  uint32_t TimeOut;
  TPingResult Expected;
  int Hop;
};

// Sends each case to the target and checks result, source, RTT and time.
void RunRoute(TChildLog& Log, const TKind& Kind, TAddrType Family, const std::vector<TRouteCase>& Cases) {
  const auto Probe = CreatePlatformProbe(Kind.Spec);
  for (const TRouteCase& C : Cases) {
    const std::string Where =
        std::string(Kind.Name) + " " + FamilyName(Family) + " TTL " + std::to_string(C.TTL);
    uint32_t RttUs = kNoRTT;
    TIPAddr Source = TIPAddr::Create(std::string("192.0.2.99"));
    const TIPAddr Before = Source;
    const auto Start = TClock::now();
    TPingResult Result = prNone;
    try {
      Result = Probe->SendEchoUs(Hop(Family, 4), C.TimeOut, C.TTL, RttUs, Source);
    } catch (const std::exception& E) {
      Log.Fail(Where + ": " + E.what());
      continue;
    }
    const int64_t Elapsed = MsSince(Start);
    Log.Check(Result == C.Expected,
              Where + ": " + ResultName(Result) + ", expected " + ResultName(C.Expected));
    if (C.Hop <= 0) {
      Log.Check(RttUs == kNoRTT && Source == Before, Where + ": outputs written without an answer");
      const int64_t Least = C.Hop == kNotSent ? 0 : C.TimeOut;
      const int64_t Most = C.Hop == kNotSent ? kTimeOutSlackMs : C.TimeOut + kTimeOutSlackMs;
      Log.Check(Elapsed >= Least && Elapsed < Most, Where + ": took " + std::to_string(Elapsed) + " ms");
    } else {
      Log.Check(Source == Hop(Family, C.Hop), Where + ": from " + Source.ToString());
      Log.Check(RttUs <= Elapsed * 1000 + 1000,
                Where + ": RTT " + std::to_string(RttUs) + " us in " + std::to_string(Elapsed) + " ms");
      Log.Check(Elapsed < C.TimeOut, Where + ": took " + std::to_string(Elapsed) + " ms");
    }
  }
}

// Every flow of one call gets the same result (and unreachable kind), from the same hop,
// within one time-out.
void RunFlows(TChildLog& Log, const TKind& Kind, TAddrType Family, uint32_t TimeOut, TPingResult Expected,
              int ExpectedHop, TUnreachable ExpectedKind = TUnreachable::None) {
  const std::string Where = std::string(Kind.Name) + " " + FamilyName(Family) + " flows";
  const auto Probe = CreatePlatformProbe(Kind.Spec);
  std::array<TFlowAnswer, kFlows> Answers;
  const auto Start = TClock::now();
  Probe->SendFlowsUs(Hop(Family, 4), TimeOut, 64, Answers);
  const int64_t Elapsed = MsSince(Start);
  for (size_t I = 0; I < Answers.size(); ++I) {
    const std::string Flow = Where + " #" + std::to_string(I);
    Log.Check(Answers[I].Result == Expected, Flow + ": " + ResultName(Answers[I].Result));
    Log.Check(Answers[I].Unreachable == ExpectedKind,
              Flow + ": unreachable kind " + std::to_string(static_cast<int>(Answers[I].Unreachable)));
    if (ExpectedHop != 0)
      Log.Check(
          Answers[I].Source == Hop(Family, ExpectedHop) && Answers[I].RttUs <= Elapsed * 1000 + 1000,
          Flow + ": from " + Answers[I].Source.ToString() + ", RTT " + std::to_string(Answers[I].RttUs));
  }
  // One wait for all: an answered call ends early, a silent one after one time-out.
  const bool InTime =
      ExpectedHop != 0 ? Elapsed < TimeOut : Elapsed >= TimeOut && Elapsed < TimeOut + kTimeOutSlackMs;
  Log.Check(InTime, Where + ": took " + std::to_string(Elapsed) + " ms");
}

// Gives up root for good: uid and gid nobody, no groups, and so no capability.
bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0 && geteuid() == kNobody;
}

// Runs Body in a child as nobody, inside the host namespace; its failures fail the test.
// With WholeReports, the child first opens the raw sockets that read whole reports, as
// a program given the raw-socket capability does at start.
void AsOrdinaryUser(const std::function<void(TChildLog&)>& Body, bool WholeReports = false) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  ASSERT_EQ(RunInHost("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
  std::fflush(nullptr);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    TChildLog Log;
    if (WholeReports)
      OpenRawReportSockets();
    if (!InHostNamespace() || !BecomeNobody())
      _exit(100);
    try {
      Body(Log);
    } catch (const std::exception& E) {
      Log.Fail(E.what());
    }
    std::fflush(nullptr);
    _exit(std::min(Log.Failures, 99));
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << "failures in the child (100: could not become nobody); see above";
}

class TransportProbeTest : public TestbedTest {
protected:
  using TestbedTest::TestbedTest;
};

// ---- every router answers; the target's ports are closed ---------------------------

class TransportAllAnswer : public TransportProbeTest {
protected:
  TransportAllAnswer() : TransportProbeTest("all-answer") {}
};

TEST_F(TransportAllAnswer, EachTTLReachesItsHopWithEveryKind) {
  AsOrdinaryUser([](TChildLog& Log) {
    for (const TAddrType Family : {atIPv4, atIPv6}) {
      Log.Check(!IcmpEchoAllowed(Family), std::string(FamilyName(Family)) + ": ICMP reported allowed");
      // Port unreachable (UDP) and RST (TCP) from the target both end the route.
      for (const TKind& Kind : {kUdp, kClassicUdp, kTcp})
        RunRoute(
            Log, Kind, Family,
            {{1, kTraceTimeOut, prExpired, 1},
             {2, kTraceTimeOut, prExpired, 2},
             {3, kTraceTimeOut, prExpired, 3},
             {4, kTraceTimeOut, prSuccess, 4},
             {64, kTraceTimeOut, prSuccess, 4},
             {0, kShortTimeOut, Family == atIPv4 ? prNone : prExpired, Family == atIPv4 ? kNotSent : 1}});
      for (const TKind& Kind : {kUdp, kClassicUdp, kTcp})
        RunFlows(Log, Kind, Family, kTraceTimeOut, prSuccess, 4);
    }
  });
}

// The engine sends every TTL from its own thread at once: on one UDP flow they share a
// socket, and each must still get its own hop's answer.
TEST_F(TransportAllAnswer, ConcurrentTTLsOnOneFlowEachGetTheirOwnAnswer) {
  AsOrdinaryUser([](TChildLog& Log) {
    constexpr int kRounds = 5;
    for (const TAddrType Family : {atIPv4, atIPv6}) {
      for (int Round = 0; Round < kRounds; ++Round) {
        std::array<TPingResult, 4> Results{};
        std::array<TIPAddr, 4> Sources{};
        std::vector<std::thread> Threads;
        for (int TTL = 1; TTL <= 4; ++TTL)
          Threads.emplace_back([&, TTL] {
            try {
              TTransportPing Probe(kUdp.Spec);
              uint32_t RttUs = 0;
              Results[TTL - 1] = Probe.SendEchoUs(Hop(Family, 4), kTraceTimeOut, static_cast<uint8_t>(TTL),
                                                  RttUs, Sources[TTL - 1]);
            } catch (const std::exception& E) {
              std::fprintf(stderr, "TTL %d: %s\n", TTL, E.what());
            }
          });
        for (std::thread& T : Threads)
          T.join();
        for (int TTL = 1; TTL <= 4; ++TTL)
          Log.Check(
              Results[TTL - 1] == (TTL == 4 ? prSuccess : prExpired) && Sources[TTL - 1] == Hop(Family, TTL),
              std::string(FamilyName(Family)) + " round " + std::to_string(Round) + " TTL " +
                  std::to_string(TTL) + ": " + ResultName(Results[TTL - 1]) + " from " +
                  Sources[TTL - 1].ToString());
      }
    }
  });
}

// A flow's source port is the same in every call; different flows differ.
TEST_F(TransportAllAnswer, UdpFlowsKeepTheirSourcePorts) {
  AsOrdinaryUser([](TChildLog& Log) {
    for (const TAddrType Family : {atIPv4, atIPv6}) {
      const TIPAddr Target = Hop(Family, 4);
      TTransportPing Probe(kUdp.Spec);
      std::array<TFlowAnswer, kFlows> Answers;
      Probe.SendFlowsUs(Target, kTraceTimeOut, 64, Answers);
      std::vector<uint16_t> Ports;
      for (size_t Flow = 0; Flow < kFlows; ++Flow)
        Ports.push_back(
            TUdpFlowChannel::Shared(Target, kDefaultUdpPort, static_cast<int>(Flow))->SourcePort());
      Probe.SendFlowsUs(Target, kTraceTimeOut, 3, Answers);
      for (size_t Flow = 0; Flow < kFlows; ++Flow) {
        const uint16_t Again =
            TUdpFlowChannel::Shared(Target, kDefaultUdpPort, static_cast<int>(Flow))->SourcePort();
        Log.Check(Again == Ports[Flow] && Again != 0, "flow " + std::to_string(Flow) + " changed port");
        for (size_t Other = 0; Other < Flow; ++Other)
          Log.Check(Ports[Other] != Ports[Flow], "flows share a source port");
      }
    }
  });
}

// A destination no probe can reach from here fails every TTL alike, at once.
TEST_F(TransportAllAnswer, UnsendableDestinationsRaiseNamingTheAddress) {
  AsOrdinaryUser([](TChildLog& Log) {
    struct Case {
      const char* Dest;
      int Error;
    };
    const Case Cases[] = {
        {"192.0.2.3", EACCES},            // the host's subnet's broadcast address
        {"::ffff:203.0.113.10", EINVAL},  // IPv4-mapped
        {"fe80::1", EINVAL},              // link-local, no interface to send it on
    };
    for (const TKind& Kind : {kUdp, kClassicUdp, kTcp})
      for (const Case& C : Cases) {
        const std::string Where = std::string(Kind.Name) + " to " + C.Dest;
        const TIPAddr Dest = TIPAddr::Create(std::string(C.Dest));
        const auto Probe = CreatePlatformProbe(Kind.Spec);
        uint32_t RttUs = kNoRTT;
        TIPAddr Source;
        const auto Start = TClock::now();
        try {
          Probe->SendEchoUs(Dest, kTraceTimeOut, 1, RttUs, Source);
          Log.Fail(Where + ": no error");
        } catch (const EOSError& E) {
          Log.Check(E.ErrorCode() == C.Error, Where + ": " + E.what());
          Log.Check(std::string(E.what()).find("to " + Dest.ToString() + ":") != std::string::npos,
                    Where + ": " + E.what());
        }
        Log.Check(MsSince(Start) < kTimeOutSlackMs && RttUs == kNoRTT, Where + ": waited or wrote RTT");
      }
  });
}

// ---- a router that stays silent ---------------------------------------------------

class TransportSilentRouter : public TransportProbeTest {
protected:
  TransportSilentRouter() : TransportProbeTest("silent-router") {}
};

TEST_F(TransportSilentRouter, SilentHopGivesNothingOthersAnswer) {
  AsOrdinaryUser([](TChildLog& Log) {
    for (const TAddrType Family : {atIPv4, atIPv6})
      for (const TKind& Kind : {kUdp, kClassicUdp, kTcp})
        RunRoute(Log, Kind, Family,
                 {{1, kTraceTimeOut, prExpired, 1},
                  {2, kShortTimeOut, prNone, 0},
                  {3, kTraceTimeOut, prExpired, 3},
                  {64, kTraceTimeOut, prSuccess, 4}});
  });
}

// ---- a router that reports the target unreachable ---------------------------------

class TransportReject : public TransportProbeTest {
protected:
  TransportReject() : TransportProbeTest("reject") {}
};

// r2 rejects with host unreachable (IPv4) and administratively prohibited (IPv6); each
// flow's answer says which.
TEST_F(TransportReject, RejectingRouterGivesOther) {
  AsOrdinaryUser([](TChildLog& Log) {
    for (const TAddrType Family : {atIPv4, atIPv6}) {
      for (const TKind& Kind : {kUdp, kClassicUdp, kTcp})
        RunRoute(Log, Kind, Family,
                 {{1, kTraceTimeOut, prExpired, 1},
                  {2, kTraceTimeOut, prExpired, 2},
                  {3, kTraceTimeOut, prOther, 2},
                  {64, kTraceTimeOut, prOther, 2}});
      const TUnreachable Said = Family == atIPv6 ? TUnreachable::Prohibited : TUnreachable::Host;
      for (const TKind& Kind : {kUdp, kClassicUdp, kTcp})
        RunFlows(Log, Kind, Family, kTraceTimeOut, prOther, 2, Said);
    }
  });
}

// A reader that looks late does not lengthen the RTT: each report is timed by the
// kernel's stamp of its arrival, on the clock the send time was taken on, so a probe
// read 200 ms after its answer came still shows the link's few milliseconds.
TEST_F(TransportAllAnswer, AnswersReadLateKeepTheirArrivalTime) {
  constexpr auto kReadLate = std::chrono::milliseconds(200);
  // The testbed's links answer in well under a millisecond; a busy machine may add some.
  constexpr uint32_t kMostRttUs = 50000;
  AsOrdinaryUser([&](TChildLog& Log) {
    // As the programs do first thing: the kernel starts stamping arrivals a moment after
    // the first socket of the system asks, and the very first answer would otherwise be
    // stamped only when it is read.
    KeepArrivalStampsOn();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const TAddrType Family : {atIPv4, atIPv6}) {
      const struct {
        uint8_t TTL;
        TPingResult Expected;
        int Hop;
      } Probes[] = {{1, prExpired, 1}, {64, prSuccess, 4}};
      for (const auto& P : Probes) {
        const std::string Where = std::string(FamilyName(Family)) + " TTL " + std::to_string(P.TTL);
        const auto Channel = std::make_shared<TUdpFlowChannel>(Hop(Family, 4), kDefaultUdpPort);
        const std::optional<uint16_t> Number = Channel->Send(P.TTL);
        if (!Number) {
          Log.Fail(Where + ": not sent");
          continue;
        }
        std::this_thread::sleep_for(kReadLate);
        const TFlowAnswer Answer = Channel->Await(*Number, TProbeClock::now() + std::chrono::seconds(1));
        Log.Check(Answer.Result == P.Expected && Answer.Source == Hop(Family, P.Hop),
                  Where + ": " + ResultName(Answer.Result) + " from " + Answer.Source.ToString());
        Log.Check(Answer.RttUs < kMostRttUs,
                  Where + ": RTT " + std::to_string(Answer.RttUs) + " us for an answer read 200 ms late");
      }
    }
  });
}

// ---- a router on the way answers UDP with port unreachable ---------------------------

class TransportPortReject : public TransportProbeTest {
protected:
  TransportPortReject() : TransportProbeTest("port-reject") {}
};

// r2 rejects UDP to the target with port unreachable, as a firewall on the way may: the
// report is r2's and ends the route there as unreachable, not as the target's answer.
// TCP passes and reaches the target.
TEST_F(TransportPortReject, ARoutersPortUnreachableIsThatRouter) {
  AsOrdinaryUser([](TChildLog& Log) {
    for (const TAddrType Family : {atIPv4, atIPv6}) {
      for (const TKind& Kind : {kUdp, kClassicUdp}) {
        RunRoute(Log, Kind, Family,
                 {{1, kTraceTimeOut, prExpired, 1},
                  {2, kTraceTimeOut, prExpired, 2},
                  {3, kTraceTimeOut, prOther, 2},
                  {64, kTraceTimeOut, prOther, 2}});
        RunFlows(Log, Kind, Family, kTraceTimeOut, prOther, 2, TUnreachable::Port);
      }
      RunRoute(Log, kTcp, Family, {{64, kTraceTimeOut, prSuccess, 4}});
    }
  });
}

// ---- a target that answers nothing ------------------------------------------------

class TransportSilentTarget : public TransportProbeTest {
protected:
  TransportSilentTarget() : TransportProbeTest("silent-target") {}
};

TEST_F(TransportSilentTarget, NothingWithinTimeOutAndFlowsWaitOnce) {
  AsOrdinaryUser([](TChildLog& Log) {
    for (const TAddrType Family : {atIPv4, atIPv6})
      for (const TKind& Kind : {kUdp, kClassicUdp, kTcp}) {
        RunRoute(Log, Kind, Family,
                 {{3, kTraceTimeOut, prExpired, 3}, {64, kShortTimeOut, prNone, 0}, {64, 0, prNone, 0}});
        RunFlows(Log, Kind, Family, kShortTimeOut, prNone, 0);
      }
  });
}

// ---- a target that listens on a TCP port ------------------------------------------

class TransportTcpListener : public TransportProbeTest {
protected:
  TransportTcpListener() : TransportProbeTest("tcp-listener") {}
};

TEST_F(TransportTcpListener, OpenAndClosedPortsBothEndTheRouteAndLeaveNoTimeWait) {
  AsOrdinaryUser([](TChildLog& Log) {
    for (const TAddrType Family : {atIPv4, atIPv6})
      for (const TKind& Kind : {kTcp, kTcpClosed}) {
        RunRoute(Log, Kind, Family,
                 {{2, kTraceTimeOut, prExpired, 2},
                  {4, kTraceTimeOut, prSuccess, 4},
                  {64, kTraceTimeOut, prSuccess, 4},
                  {64, kTraceTimeOut, prSuccess, 4}});
        RunFlows(Log, Kind, Family, kTraceTimeOut, prSuccess, 4);
      }
  });
  // The open port's handshakes completed and were reset, not closed into TIME_WAIT.
  std::string Output;
  ASSERT_EQ(RunInHost("ss -Htan state time-wait", &Output), 0);
  EXPECT_EQ(Output, "");
  ASSERT_EQ(RunInHost("cat /run/orbitrace-testbed/tcp-listener.out", &Output), 0);
  EXPECT_EQ(Output, "ready\n");
}

// ---- reports forged by a router ---------------------------------------------------

// The host's and the target's addresses, which a forged report's quote names.
const char* HostAddress(TAddrType Family) {
  return Family == atIPv6 ? "2001:db8:1::1" : "192.0.2.1";
}

// A raw ICMP/ICMPv6 socket inside ortb-r1, opened as root before the probes' child gives
// up root: the child forges r1's reports with it. Empty when it cannot be opened.
TOwnedFd OpenForgerSocket(TAddrType Family) {
  TOwnedFd Fd;
  std::thread Opener([&] {
    const int Router = open("/run/netns/ortb-r1", O_RDONLY | O_CLOEXEC);
    if (Router < 0)
      return;
    if (setns(Router, CLONE_NEWNET) == 0)
      Fd = TOwnedFd(Family == atIPv6 ? socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6)
                                     : socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    close(Router);
  });
  Opener.join();
  return Fd;
}

uint16_t InternetChecksum(const std::vector<uint8_t>& Bytes) {
  uint32_t Sum = 0;
  for (size_t I = 0; I < Bytes.size(); I += 2)
    Sum += static_cast<uint32_t>(Bytes[I] << 8 | (I + 1 < Bytes.size() ? Bytes[I + 1] : 0));
  while (Sum >> 16)
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<uint16_t>(~Sum);
}

void PutU16(std::vector<uint8_t>& Bytes, size_t At, uint16_t Value) {
  Bytes[At] = static_cast<uint8_t>(Value >> 8);
  Bytes[At + 1] = static_cast<uint8_t>(Value);
}

// Sends the host, from r1, a time-exceeded report quoting a UDP probe of the flow from
// SourcePort to the target: with Payload's bytes, or (none) cut to the UDP header, whose
// checksum is then Checksum.
bool ForgeTimeExceeded(int Fd, TAddrType Family, uint16_t SourcePort,
                       const std::optional<TUdpProbePayload>& Payload, uint16_t Checksum = 0) {
  const bool V6 = Family == atIPv6;
  const size_t IpSize = V6 ? 40 : 20;
  const size_t PayloadSize = Payload ? Payload->size() : 0;
  std::vector<uint8_t> Packet(8 + IpSize + 8 + PayloadSize, 0);
  Packet[0] = V6 ? 3 : 11;  // time exceeded in transit (code 0)
  const size_t Ip = 8;
  const size_t Udp = Ip + IpSize;
  const uint16_t UdpLength = static_cast<uint16_t>(8 + kUdpProbePayloadSize);
  const TIPAddr Host = TIPAddr::Create(std::string(HostAddress(Family)));
  const TIPAddr Target = Hop(Family, 4);
  if (V6) {
    Packet[Ip] = 0x60;
    PutU16(Packet, Ip + 4, UdpLength);
    Packet[Ip + 6] = IPPROTO_UDP;
    Packet[Ip + 7] = 1;
    std::memcpy(&Packet[Ip + 8], Host.V6Addr.Byte, 16);
    std::memcpy(&Packet[Ip + 24], Target.V6Addr.Byte, 16);
  } else {
    Packet[Ip] = 0x45;
    PutU16(Packet, Ip + 2, static_cast<uint16_t>(20 + UdpLength));
    Packet[Ip + 8] = 1;
    Packet[Ip + 9] = IPPROTO_UDP;
    std::memcpy(&Packet[Ip + 12], &Host.V4Addr, 4);
    std::memcpy(&Packet[Ip + 16], &Target.V4Addr, 4);
    PutU16(Packet, Ip + 10,
           InternetChecksum(std::vector<uint8_t>(Packet.begin() + Ip, Packet.begin() + Udp)));
  }
  PutU16(Packet, Udp, SourcePort);
  PutU16(Packet, Udp + 2, kDefaultUdpPort);
  PutU16(Packet, Udp + 4, UdpLength);
  PutU16(Packet, Udp + 6, Checksum);
  if (Payload)
    std::copy(Payload->begin(), Payload->end(), Packet.begin() + static_cast<std::ptrdiff_t>(Udp + 8));
  if (!V6)
    PutU16(Packet, 2, InternetChecksum(Packet));  // the kernel sums ICMPv6 itself
  sockaddr_storage To{};
  const socklen_t ToSize = SocketAddress(Host, 0, To);
  return sendto(Fd, Packet.data(), Packet.size(), 0, reinterpret_cast<const sockaddr*>(&To), ToSize) ==
         static_cast<ssize_t>(Packet.size());
}

constexpr auto kForgedSettle = std::chrono::milliseconds(50);

class TransportForgedReports : public TransportProbeTest {
protected:
  TransportForgedReports() : TransportProbeTest("silent-router") {}
};

// r1 forges reports for the next probes of a flow before they are sent (a kept flow's
// socket lives across rounds): the next round's probes must get their own hop's answer,
// not r1's. r2 is silent here, so TTL 3 is the hop whose answer is checked.
TEST_F(TransportForgedReports, ReportsQueuedBeforeTheSendAreNotTaken) {
  std::array<TOwnedFd, 2> Forgers{OpenForgerSocket(atIPv4), OpenForgerSocket(atIPv6)};
  ASSERT_TRUE(Forgers[0].Valid() && Forgers[1].Valid());
  AsOrdinaryUser([&](TChildLog& Log) {
    constexpr int kGuesses = 16;
    for (const TAddrType Family : {atIPv4, atIPv6}) {
      const int Forger = Forgers[Family == atIPv6 ? 1 : 0].Get();
      const std::string Where = FamilyName(Family);
      const auto Channel = TUdpFlowChannel::Shared(Hop(Family, 4), kDefaultUdpPort, 0);
      const std::optional<uint16_t> First = Channel->Send(1);
      Log.Check(First.has_value(), Where + ": first probe not sent");
      if (!First)
        continue;
      const TFlowAnswer FirstAnswer = Channel->Await(*First, TProbeClock::now() + std::chrono::seconds(1));
      Log.Check(FirstAnswer.Result == prExpired && FirstAnswer.Source == Hop(Family, 1),
                Where + ": TTL 1 answered by " + FirstAnswer.Source.ToString());
      // Numbers around the one seen, as a forger that watched the wire would guess.
      for (int Guess = 1; Guess <= kGuesses; ++Guess)
        Log.Check(
            ForgeTimeExceeded(Forger, Family, Channel->SourcePort(),
                              BuildUdpProbePayload(Channel->Flow(), static_cast<uint16_t>(*First + Guess))),
            Where + ": forging failed");
      std::this_thread::sleep_for(kForgedSettle);
      const std::optional<uint16_t> Next = Channel->Send(3);
      if (!Next) {
        Log.Fail(Where + ": TTL 3 not sent");
        continue;
      }
      const TFlowAnswer Answer = Channel->Await(*Next, TProbeClock::now() + std::chrono::seconds(1));
      Log.Check(Answer.Result == prExpired && Answer.Source == Hop(Family, 3),
                Where + ": TTL 3 " + ResultName(Answer.Result) + " from " + Answer.Source.ToString());
    }
  });
}

// A report cut to the IP and UDP headers cannot name its probe: a kept flow drops it
// rather than give it to whichever probe waits (here the silent hop 2, after r1 answered
// TTL 1 in full). A socket that has sent a single probe is named by its ports alone.
TEST_F(TransportForgedReports, ShortReportsGoOnlyToTheProbeTheirPortsName) {
  std::array<TOwnedFd, 2> Forgers{OpenForgerSocket(atIPv4), OpenForgerSocket(atIPv6)};
  ASSERT_TRUE(Forgers[0].Valid() && Forgers[1].Valid());
  AsOrdinaryUser([&](TChildLog& Log) {
    struct Case {
      const char* Name;
      bool EarlierProbe;  // TTL 1 sent and answered on the socket first
      TPingResult Expected;
    };
    const Case Cases[] = {
        {"kept flow", true, prNone},
        {"socket of one probe", false, prExpired},
    };
    for (const TAddrType Family : {atIPv4, atIPv6})
      for (const Case& C : Cases) {
        const int Forger = Forgers[Family == atIPv6 ? 1 : 0].Get();
        const std::string Where = std::string(FamilyName(Family)) + " " + C.Name;
        const auto Channel = std::make_shared<TUdpFlowChannel>(Hop(Family, 4), kDefaultUdpPort);
        if (C.EarlierProbe) {
          const std::optional<uint16_t> First = Channel->Send(1);
          const TFlowAnswer FirstAnswer =
              First ? Channel->Await(*First, TProbeClock::now() + std::chrono::seconds(1)) : TFlowAnswer{};
          Log.Check(FirstAnswer.Result == prExpired, Where + ": TTL 1 unanswered");
        }
        const std::optional<uint16_t> Silent = Channel->Send(2);
        if (!Silent) {
          Log.Fail(Where + ": TTL 2 not sent");
          continue;
        }
        Log.Check(ForgeTimeExceeded(Forger, Family, Channel->SourcePort(), std::nullopt),
                  Where + ": forging failed");
        const TFlowAnswer Answer =
            Channel->Await(*Silent, TProbeClock::now() + std::chrono::milliseconds(kShortTimeOut));
        Log.Check(Answer.Result == C.Expected && (C.Expected == prNone || Answer.Source == Hop(Family, 1)),
                  Where + ": TTL 2 " + ResultName(Answer.Result) + " from " + Answer.Source.ToString());
      }
  });
}

// Where whole reports are read (the program had the raw-socket capability at start), a
// report cut to the UDP header names its probe by the checksum, on a kept flow with
// several probes waiting; a repeat of an answered probe's report is still dropped.
TEST_F(TransportForgedReports, ShortReportsNameTheirProbeByChecksumWhereWholeReportsAreRead) {
  std::array<TOwnedFd, 2> Forgers{OpenForgerSocket(atIPv4), OpenForgerSocket(atIPv6)};
  ASSERT_TRUE(Forgers[0].Valid() && Forgers[1].Valid());
  AsOrdinaryUser(
      [&](TChildLog& Log) {
        for (const TAddrType Family : {atIPv4, atIPv6}) {
          const int Forger = Forgers[Family == atIPv6 ? 1 : 0].Get();
          const std::string Where = FamilyName(Family);
          Log.Check(RawReportSocket(Family) >= 0, Where + ": no raw socket for whole reports");
          const auto Channel = std::make_shared<TUdpFlowChannel>(Hop(Family, 4), kDefaultUdpPort);
          const std::optional<uint16_t> First = Channel->Send(1);
          const TFlowAnswer FirstAnswer =
              First ? Channel->Await(*First, TProbeClock::now() + std::chrono::seconds(1)) : TFlowAnswer{};
          Log.Check(FirstAnswer.Result == prExpired, Where + ": TTL 1 unanswered");
          // r2 is silent: TTL 2 waits beside TTL 3, which r3 answers in full.
          const std::optional<uint16_t> Silent = Channel->Send(2);
          const std::optional<uint16_t> Third = Channel->Send(3);
          if (!First || !Silent || !Third) {
            Log.Fail(Where + ": probes not sent");
            continue;
          }
          Log.Check(ForgeTimeExceeded(Forger, Family, Channel->SourcePort(), std::nullopt, *First),
                    Where + ": forging the repeat failed");
          std::this_thread::sleep_for(kForgedSettle);
          Log.Check(ForgeTimeExceeded(Forger, Family, Channel->SourcePort(), std::nullopt, *Silent),
                    Where + ": forging failed");
          const TFlowAnswer Answer =
              Channel->Await(*Silent, TProbeClock::now() + std::chrono::milliseconds(kShortTimeOut));
          Log.Check(Answer.Result == prExpired && Answer.Source == Hop(Family, 1),
                    Where + ": TTL 2 " + ResultName(Answer.Result) + " from " + Answer.Source.ToString());
          const TFlowAnswer ThirdAnswer =
              Channel->Await(*Third, TProbeClock::now() + std::chrono::milliseconds(kShortTimeOut));
          Log.Check(
              ThirdAnswer.Result == prExpired && ThirdAnswer.Source == Hop(Family, 3),
              Where + ": TTL 3 " + ResultName(ThirdAnswer.Result) + " from " + ThirdAnswer.Source.ToString());
        }
      },
      true);
}

// The checksum that names a probe is the one the kernel put on the wire: a whole report
// of the real r1, read off a raw socket of the test's own, quotes the probe's number.
TEST_F(TransportForgedReports, ProbesLeaveWithTheirNumberAsChecksum) {
  std::array<TOwnedFd, 2> Readers;
  for (const TAddrType Family : {atIPv4, atIPv6}) {
    Readers[Family == atIPv6 ? 1 : 0] =
        TOwnedFd(Family == atIPv6 ? socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6)
                                  : socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    ASSERT_TRUE(Readers[Family == atIPv6 ? 1 : 0].Valid());
  }
  AsOrdinaryUser([&](TChildLog& Log) {
    for (const TAddrType Family : {atIPv4, atIPv6}) {
      const std::string Where = FamilyName(Family);
      const auto Channel = std::make_shared<TUdpFlowChannel>(Hop(Family, 4), kDefaultUdpPort);
      const std::optional<uint16_t> Number = Channel->Send(1);
      const TFlowAnswer Answer =
          Number ? Channel->Await(*Number, TProbeClock::now() + std::chrono::seconds(1)) : TFlowAnswer{};
      Log.Check(Answer.Result == prExpired, Where + ": TTL 1 unanswered");
      TQueuedReport Report;
      TRawUdpReport Udp;
      bool Found = false;
      for (int I = 0;
           I < 16 && !Found && ReadRawUdpReport(Readers[Family == atIPv6 ? 1 : 0].Get(), Family, Report, Udp);
           ++I)
        Found = Udp.Flow.SourcePort == Channel->SourcePort();
      Log.Check(Found && Number && Udp.Checksum == *Number && Report.Offender == Hop(Family, 1) &&
                    Udp.Flow.Dest == Hop(Family, 4) && Udp.Flow.Source == Channel->Flow().Source,
                Where + ": quoted checksum " + std::to_string(Udp.Checksum) + ", probe " +
                    std::to_string(Number.value_or(0)) + ", from " + Udp.Flow.Source.ToString() + " (" +
                    Channel->Flow().Source.ToString() + ")");
    }
  });
}

}  // namespace
}  // namespace orbitrace
