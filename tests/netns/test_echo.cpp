// The echo service against real routers and targets in the network-namespace testbed,
// for both families and both kinds of ICMP socket.

#include "IPUtil.Linux.EchoSocket.h"
#include "IPUtil.Linux.Privilege.h"
#include "IPUtil.Linux.h"
#include "Testbed.h"
#include "common/NetnsSkip.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace {

// Results by name in failure messages (a one-byte enumeration prints as a character).
void PrintTo(TPingResult Result, std::ostream* Out) {
  static const char* const Names[] = {"prNone", "prSuccess", "prExpired", "prOther"};
  *Out << (Result <= prOther ? Names[Result] : "?");
}

namespace {

using TClock = std::chrono::steady_clock;

constexpr uint32_t kNoRTT = 0xDEADBEEF;  // what an untouched RTT still holds
constexpr uint32_t kTraceTimeOut = 1000;
constexpr uint32_t kShortTimeOut = 300;
// A waiting call ends no earlier than its time-out and not much later.
constexpr int64_t kTimeOutSlackMs = 400;
constexpr uint32_t kResponderDelayMs = 200;  // tests/testbed/scenarios/delayed.conf
constexpr uint32_t kDelaySlackMs = 150;
constexpr int kWidePingGroupRangeStatus = 0;
const char* const kWidePingGroupRange = "sysctl -q -w net.ipv4.ping_group_range='0 2147483647'";

struct TVariant {
  TAddrType Family;
  const char* Socket;  // the value of ORBITRACE_ICMP_SOCKET
};

void PrintTo(const TVariant& Variant, std::ostream* Out) {
  *Out << (Variant.Family == atIPv6 ? "IPv6" : "IPv4") << " over " << Variant.Socket << " socket";
}

std::string VariantName(const ::testing::TestParamInfo<TVariant>& Info) {
  return std::string(Info.param.Family == atIPv6 ? "IPv6" : "IPv4") + "_" + Info.param.Socket;
}

const std::vector<TVariant> kVariants = {
    {atIPv4, "dgram"}, {atIPv4, "raw"}, {atIPv6, "dgram"}, {atIPv6, "raw"}};

// Hop 1 to 3 are the routers, 4 the target.
TIPAddr Hop(TAddrType Family, int Number) {
  const auto& Hops = Family == atIPv6 ? kTestbedHopV6 : kTestbedHopV4;
  return TIPAddr::Create(std::string(Hops.at(static_cast<size_t>(Number - 1))));
}

int64_t MsSince(TClock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

// A probe's expected outcome: Hop 0 means no answer (RTT and Source untouched).
struct TProbeCase {
  uint8_t TTL;
  uint32_t TimeOut;
  TPingResult Expected;
  int Hop;
};

// Sets the socket kind for the variant: datagram sockets need a ping_group_range that
// holds root's group inside the host namespace; raw sockets need nothing more.
class EchoTest : public TestbedTest, public ::testing::WithParamInterface<TVariant> {
protected:
  using TestbedTest::TestbedTest;

  void SetUp() override {
    TestbedTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    if (std::string(GetParam().Socket) == "dgram") {
      ASSERT_EQ(RunInHost(kWidePingGroupRange), kWidePingGroupRangeStatus);
    }
    setenv(kEchoSocketEnv, GetParam().Socket, 1);
  }

  void TearDown() override {
    unsetenv(kEchoSocketEnv);
    TestbedTest::TearDown();
  }

  // Sends every probe of Cases to the target and checks result, Source, RTT and time.
  void RunProbes(const std::vector<TProbeCase>& Cases) {
    ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
    const TAddrType Family = GetParam().Family;
    for (const TProbeCase& C : Cases) {
      SCOPED_TRACE("TTL " + std::to_string(C.TTL) + ", time-out " + std::to_string(C.TimeOut));
      TPlatformPing Ping;
      uint32_t Rtt = kNoRTT;
      TIPAddr Source = TIPAddr::Create(std::string("192.0.2.99"));
      const TIPAddr Before = Source;
      const auto Start = TClock::now();
      EXPECT_EQ(Ping.SendEcho(Hop(Family, 4), C.TimeOut, C.TTL, Rtt, Source), C.Expected);
      const int64_t Elapsed = MsSince(Start);
      if (C.Hop == 0) {
        EXPECT_EQ(Rtt, kNoRTT);
        EXPECT_TRUE(Source == Before) << Source.ToString();
        EXPECT_GE(Elapsed, C.TimeOut);
        EXPECT_LT(Elapsed, C.TimeOut + kTimeOutSlackMs);
      } else {
        EXPECT_EQ(Source.ToString(), Hop(Family, C.Hop).ToString());
        EXPECT_LE(Rtt, Elapsed);
        EXPECT_LT(Elapsed, C.TimeOut);
      }
    }
  }
};

// ---- every router answers ---------------------------------------------------------

class EchoAllAnswer : public EchoTest {
protected:
  EchoAllAnswer() : EchoTest("all-answer") {}
};

TEST_P(EchoAllAnswer, EachTTLReachesItsHop) {
  RunProbes({
      {1, kTraceTimeOut, prExpired, 1},
      {2, kTraceTimeOut, prExpired, 2},
      {3, kTraceTimeOut, prExpired, 3},
      {4, kTraceTimeOut, prSuccess, 4},
      {64, kTraceTimeOut, prSuccess, 4},
      {255, kTraceTimeOut, prSuccess, 4},
  });
}

TEST_P(EchoAllAnswer, ShortcutsSendWithTTL64) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  const TIPAddr Target = Hop(GetParam().Family, 4);
  TPlatformPing Ping;
  uint32_t Rtt = kNoRTT;
  EXPECT_TRUE(Ping.SendEcho(Target, kTraceTimeOut, Rtt));
  EXPECT_LT(Rtt, kTraceTimeOut);
  Rtt = kNoRTT;
  EXPECT_TRUE(Target.SendEcho(kTraceTimeOut, Rtt));
  EXPECT_LT(Rtt, kTraceTimeOut);
  EXPECT_TRUE(Target.SendEcho(kTraceTimeOut));
}

TEST_P(EchoAllAnswer, UnroutableAndUnsendableDestinations) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  // r1 has no route beyond the testbed and says so. A link-local destination goes out
  // with scope identifier 0: a raw socket asks the link for fe80::1, which nobody
  // holds, and gets nothing, in time (a datagram socket refuses it: see below).
  struct Case {
    const char* Dest;
    TAddrType Family;
    TPingResult Expected;
    const char* Source;
    const char* Socket = nullptr;  // only with this kind, when set
  };
  const Case Cases[] = {
      {"198.51.100.200", atIPv4, prOther, "192.0.2.2"},
      {"2001:db8:ffff::1", atIPv6, prOther, "2001:db8:1::2"},
      {"fe80::1", atIPv6, prNone, nullptr, "raw"},
  };
  for (const Case& C : Cases) {
    if (C.Family != GetParam().Family)
      continue;
    if (C.Socket != nullptr && std::string(C.Socket) != GetParam().Socket)
      continue;
    SCOPED_TRACE(C.Dest);
    TPlatformPing Ping;
    uint32_t Rtt = kNoRTT;
    TIPAddr Source;
    const auto Start = TClock::now();
    EXPECT_EQ(Ping.SendEcho(TIPAddr::Create(std::string(C.Dest)), kTraceTimeOut, 64, Rtt, Source),
              C.Expected);
    EXPECT_LT(MsSince(Start), kTraceTimeOut + kTimeOutSlackMs);
    if (C.Source != nullptr) {
      EXPECT_EQ(Source.ToString(), C.Source);
    } else {
      EXPECT_EQ(Rtt, kNoRTT);
    }
  }
}

// A destination that no request can reach from here fails every TTL alike: the send
// raises at once, naming the address and why, instead of passing for silence.
TEST_P(EchoAllAnswer, UnsendableDestinationsRaiseNamingTheAddress) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  struct Case {
    const char* Dest;
    TAddrType Family;
    int Error;
    const char* Socket = nullptr;  // only with this kind, when set
  };
  const Case Cases[] = {
      {"192.0.2.3", atIPv4, EACCES},            // the host's subnet's broadcast address
      {"::ffff:192.0.2.65", atIPv6, EINVAL},    // IPv4-mapped
      {"::ffff:203.0.113.10", atIPv6, EINVAL},  // even where the IPv4 target answers
      {"fe80::1", atIPv6, EINVAL, "dgram"},     // link-local, no interface to send it on
  };
  for (const Case& C : Cases) {
    if (C.Family != GetParam().Family)
      continue;
    if (C.Socket != nullptr && std::string(C.Socket) != GetParam().Socket)
      continue;
    SCOPED_TRACE(C.Dest);
    const TIPAddr Dest = TIPAddr::Create(std::string(C.Dest));
    TPlatformPing Ping;
    uint32_t Rtt = kNoRTT;
    TIPAddr Source;
    const auto Start = TClock::now();
    try {
      Ping.SendEcho(Dest, kTraceTimeOut, 1, Rtt, Source);
      ADD_FAILURE() << "no error";
    } catch (const EOSError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Error) << E.what();
      EXPECT_NE(std::string(E.what()).find("to " + Dest.ToString() + ":"), std::string::npos) << E.what();
    }
    EXPECT_LT(MsSince(Start), kTimeOutSlackMs);  // no time-out waited for
    EXPECT_EQ(Rtt, kNoRTT);
  }
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoAllAnswer, ::testing::ValuesIn(kVariants), VariantName);

// ---- a router that stays silent ---------------------------------------------------

class EchoSilentRouter : public EchoTest {
protected:
  EchoSilentRouter() : EchoTest("silent-router") {}
};

TEST_P(EchoSilentRouter, SilentHopGivesNothingOthersAnswer) {
  RunProbes({
      {1, kTraceTimeOut, prExpired, 1},
      {2, kShortTimeOut, prNone, 0},
      {3, kTraceTimeOut, prExpired, 3},
      {64, kTraceTimeOut, prSuccess, 4},
  });
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoSilentRouter, ::testing::ValuesIn(kVariants), VariantName);

// ---- a router that reports the target unreachable ---------------------------------

class EchoReject : public EchoTest {
protected:
  EchoReject() : EchoTest("reject") {}
};

// r2 checks the TTL before its firewall sees the packet, so TTL 2 still expires there.
TEST_P(EchoReject, RejectingRouterGivesOther) {
  RunProbes({
      {1, kTraceTimeOut, prExpired, 1},
      {2, kTraceTimeOut, prExpired, 2},
      {3, kTraceTimeOut, prOther, 2},
      {64, kTraceTimeOut, prOther, 2},
  });
}

// The flows' form says what r2 reported: host unreachable (IPv4), administratively
// prohibited (IPv6); a router on the way says nothing of the kind.
TEST_P(EchoReject, FlowAnswersSayWhatTheRouterReported) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  const TAddrType Family = GetParam().Family;
  struct Case {
    uint8_t TTL;
    TPingResult Expected;
    int Hop;
    TUnreachable Kind;
  };
  const Case Cases[] = {
      {2, prExpired, 2, TUnreachable::None},
      {3, prOther, 2, Family == atIPv6 ? TUnreachable::Prohibited : TUnreachable::Host},
  };
  TPlatformPing Ping;
  for (const Case& C : Cases) {
    SCOPED_TRACE("TTL " + std::to_string(C.TTL));
    std::array<TFlowAnswer, 2> Answers;
    const auto Start = TClock::now();
    Ping.SendFlowsUs(Hop(Family, 4), kTraceTimeOut, C.TTL, Answers);
    const int64_t Elapsed = MsSince(Start);
    for (const TFlowAnswer& Answer : Answers) {
      EXPECT_EQ(Answer.Result, C.Expected);
      EXPECT_EQ(Answer.Unreachable, C.Kind);
      EXPECT_EQ(Answer.Source, Hop(Family, C.Hop)) << Answer.Source.ToString();
      EXPECT_LE(Answer.RttUs, Elapsed * 1000 + 1000);
    }
  }
}

TEST_P(EchoReject, ThreeArgumentFormIsFalseButWritesRTT) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  TPlatformPing Ping;
  uint32_t Rtt = kNoRTT;
  EXPECT_FALSE(Ping.SendEcho(Hop(GetParam().Family, 4), kTraceTimeOut, Rtt));
  EXPECT_LT(Rtt, kTraceTimeOut);
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoReject, ::testing::ValuesIn(kVariants), VariantName);

// ---- a target that never answers --------------------------------------------------

class EchoSilentTarget : public EchoTest {
protected:
  EchoSilentTarget() : EchoTest("silent-target") {}
};

TEST_P(EchoSilentTarget, NothingWithinTimeOutLeavesOutputsUntouched) {
  RunProbes({
      {3, kTraceTimeOut, prExpired, 3},
      {64, kShortTimeOut, prNone, 0},
      {64, 0, prNone, 0},
  });
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoSilentTarget, ::testing::ValuesIn(kVariants), VariantName);

// ---- a target that answers late ---------------------------------------------------

class EchoDelayed : public EchoTest {
protected:
  EchoDelayed() : EchoTest("delayed") {}
};

TEST_P(EchoDelayed, RTTIsTheResponderDelay) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  TPlatformPing Ping;
  uint32_t Rtt = kNoRTT;
  TIPAddr Source;
  ASSERT_EQ(Ping.SendEcho(Hop(GetParam().Family, 4), kTraceTimeOut, 64, Rtt, Source), prSuccess);
  EXPECT_GE(Rtt, kResponderDelayMs);
  EXPECT_LT(Rtt, kResponderDelayMs + kDelaySlackMs);
}

// The watch's times: the same delay, to the microsecond rather than in whole milliseconds
// multiplied (three probes all landing on a whole millisecond would be one in a billion).
// Nothing is written without an answer.
TEST_P(EchoDelayed, MicrosecondRTTIsTheResponderDelayToTheMicrosecond) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  TPlatformPing Ping;
  bool SubMillisecond = false;
  for (int I = 0; I < 3; ++I) {
    uint32_t RttUs = kNoRTT;
    TIPAddr Source;
    ASSERT_EQ(Ping.SendEchoUs(Hop(GetParam().Family, 4), kTraceTimeOut, 64, RttUs, Source), prSuccess);
    EXPECT_GE(RttUs, kResponderDelayMs * 1000);
    EXPECT_LT(RttUs, (kResponderDelayMs + kDelaySlackMs) * 1000);
    EXPECT_EQ(Source, Hop(GetParam().Family, 4));
    SubMillisecond = SubMillisecond || RttUs % 1000 != 0;
  }
  EXPECT_TRUE(SubMillisecond);
  uint32_t RttUs = kNoRTT;
  TIPAddr Source;
  EXPECT_EQ(Ping.SendEchoUs(Hop(GetParam().Family, 4), kResponderDelayMs / 2, 64, RttUs, Source), prNone);
  EXPECT_EQ(RttUs, kNoRTT);
}

TEST_P(EchoDelayed, AnswerAfterTimeOutIsNotWaitedFor) {
  RunProbes({{64, kResponderDelayMs / 2, prNone, 0}});
}

// Several probes in flight at once from separate threads: with raw sockets each sees
// the others' answers, and must take only its own.
TEST_P(EchoDelayed, ConcurrentProbesEachGetTheirOwnAnswer) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  struct Case {
    uint8_t TTL;
    TPingResult Expected;
    int Hop;
  };
  const Case Cases[] = {{64, prSuccess, 4}, {1, prExpired, 1},  {64, prSuccess, 4},
                        {2, prExpired, 2},  {64, prSuccess, 4}, {3, prExpired, 3}};
  constexpr size_t kCount = std::size(Cases);
  const TAddrType Family = GetParam().Family;
  std::vector<TPingResult> Results(kCount, prNone);
  std::vector<TIPAddr> Sources(kCount);
  std::vector<uint32_t> Rtts(kCount, kNoRTT);
  std::vector<std::string> Failures(kCount);
  std::vector<std::thread> Threads;
  for (size_t I = 0; I < kCount; ++I) {
    Threads.emplace_back([&, I] {
      try {
        TTestbedNamespaceGuard Inside;
        if (!InHostNamespace()) {
          Failures[I] = "thread is not inside the testbed";
          return;
        }
        TPlatformPing Ping;
        Results[I] = Ping.SendEcho(Hop(Family, 4), kTraceTimeOut, Cases[I].TTL, Rtts[I], Sources[I]);
      } catch (const std::exception& E) {
        Failures[I] = E.what();
      }
    });
  }
  for (std::thread& T : Threads)
    T.join();
  for (size_t I = 0; I < kCount; ++I) {
    SCOPED_TRACE("probe " + std::to_string(I) + ", TTL " + std::to_string(Cases[I].TTL));
    EXPECT_EQ(Failures[I], "");
    EXPECT_EQ(Results[I], Cases[I].Expected);
    EXPECT_EQ(Sources[I].ToString(), Hop(Family, Cases[I].Hop).ToString());
    if (Cases[I].Expected == prSuccess)
      EXPECT_GE(Rtts[I], kResponderDelayMs);
    else
      EXPECT_LT(Rtts[I], kResponderDelayMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoDelayed, ::testing::ValuesIn(kVariants), VariantName);

// ---- sockets reserved at start-up, capabilities dropped ---------------------------

class EchoReserved : public TestbedTest {
protected:
  EchoReserved() : TestbedTest("delayed") {}
};

constexpr int kReservedPerFamily = 2;

bool NoCapabilityLeft() {
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Data[2] = {};
  if (syscall(SYS_capget, &Header, Data) != 0)
    return false;
  for (const auto& D : Data)
    if (D.permitted != 0 || D.effective != 0 || D.inheritable != 0)
      return false;
  return prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
}

// In a child (one thread, inside the host namespace, where ping sockets are refused):
// reserves, drops every capability, then probes as a program started with
// cap_net_raw would. Exit status 0 when every probe came back right.
int ChildWithReserve(TAddrType Family) {
  if (!InHostNamespace())
    return 20;  // never probe outside the testbed
  unsetenv(kEchoSocketEnv);
  if (TEchoSocket::Reserve(Family, kReservedPerFamily) != kReservedPerFamily)
    return 21;
  try {
    DropPrivileges();
  } catch (const EOSError& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 22;
  }
  if (!NoCapabilityLeft())
    return 23;
  const int Fresh =
      Family == atIPv6 ? socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6) : socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (Fresh >= 0)
    return 24;  // then the probes below would not show that the reserve serves

  // One after the other, each socket lent again after its last answer.
  const TProbeCase Sequence[] = {{1, kTraceTimeOut, prExpired, 1},
                                 {2, kTraceTimeOut, prExpired, 2},
                                 {64, kResponderDelayMs / 2, prNone, 0},
                                 {3, kTraceTimeOut, prExpired, 3},
                                 {64, kTraceTimeOut, prSuccess, 4}};
  for (const TProbeCase& C : Sequence) {
    TPlatformPing Ping;
    uint32_t Rtt = kNoRTT;
    TIPAddr Source;
    const TPingResult Result = Ping.SendEcho(Hop(Family, 4), C.TimeOut, C.TTL, Rtt, Source);
    const bool Right = Result == C.Expected && (C.Hop == 0 ? Rtt == kNoRTT : Source == Hop(Family, C.Hop));
    if (!Right) {
      std::fprintf(stderr, "TTL %d: result %d from %s\n", C.TTL, Result, Source.ToString().c_str());
      return 25;
    }
  }

  // Twice as many probes as sockets: the second half waits for the first half's.
  constexpr int kProbes = 2 * kReservedPerFamily;
  std::vector<TPingResult> Results(kProbes, prNone);
  std::vector<std::thread> Threads;
  const auto Start = TClock::now();
  for (int I = 0; I < kProbes; ++I)
    Threads.emplace_back([&, I] {
      try {
        TPlatformPing Ping;
        uint32_t Rtt = 0;
        TIPAddr Source;
        Results[I] = Ping.SendEcho(Hop(Family, 4), kTraceTimeOut, 64, Rtt, Source);
      } catch (const std::exception& E) {
        std::fprintf(stderr, "probe %d: %s\n", I, E.what());
      }
    });
  for (std::thread& T : Threads)
    T.join();
  const int64_t Elapsed = MsSince(Start);
  for (TPingResult Result : Results)
    if (Result != prSuccess)
      return 26;
  if (Elapsed < 2 * kResponderDelayMs) {
    std::fprintf(stderr, "%d probes on %d sockets took only %lld ms\n", kProbes, kReservedPerFamily,
                 static_cast<long long>(Elapsed));
    return 27;
  }

  // All lent and none given back: an error that says so, once the wait is over.
  try {
    const TEchoSocket First = TEchoSocket::Open(Family);
    const TEchoSocket Second = TEchoSocket::Open(Family);
    const TEchoSocket Third = TEchoSocket::Open(Family);
    return 28;
  } catch (const EOSError& E) {
    if (E.ErrorCode() != EBUSY) {
      std::fprintf(stderr, "%s\n", E.what());
      return 28;
    }
  }
  return 0;
}

TEST_F(EchoReserved, ReservedRawSocketsServeWithoutCapabilities) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  ASSERT_EQ(RunInHost("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
  for (TAddrType Family : {atIPv4, atIPv6}) {
    SCOPED_TRACE(Family == atIPv6 ? "IPv6" : "IPv4");
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0)
      _exit(ChildWithReserve(Family));
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0)
        << "20: outside the testbed, 21: reserve short, 22: drop failed, 23: capability "
           "left, 24: raw socket still allowed, 25: a sequential probe wrong, 26: a parallel "
           "probe wrong, 27: parallel probes shared a socket, 28: no EBUSY with all lent";
  }
}

// ---- which socket the ladder opens ------------------------------------------------

class EchoSocketLadder : public TestbedTest {
protected:
  EchoSocketLadder() : TestbedTest("all-answer") {}
  void TearDown() override {
    unsetenv(kEchoSocketEnv);
    TestbedTest::TearDown();
  }
};

TEST_F(EchoSocketLadder, DatagramWhenTheGroupMayRawOtherwise) {
  struct Case {
    const char* Range;   // net.ipv4.ping_group_range in the host namespace
    const char* Forced;  // ORBITRACE_ICMP_SOCKET, or nullptr
    bool Throws;
    TEchoSocketKind Kind;
  };
  const Case Cases[] = {
      {"1 0", nullptr, false, eskRaw},
      {"0 2147483647", nullptr, false, eskDatagram},
      {"0 2147483647", "raw", false, eskRaw},
      {"1 0", "dgram", true, eskDatagram},
      {"0 2147483647", "icmp", true, eskDatagram},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string("range ") + C.Range + ", forced " + (C.Forced ? C.Forced : "-"));
    ASSERT_EQ(RunInHost(std::string("sysctl -q -w net.ipv4.ping_group_range='") + C.Range + "'"), 0);
    if (C.Forced != nullptr)
      setenv(kEchoSocketEnv, C.Forced, 1);
    else
      unsetenv(kEchoSocketEnv);
    for (TAddrType Family : {atIPv4, atIPv6}) {
      if (C.Throws) {
        EXPECT_THROW(TEchoSocket::Open(Family), EOSError);
      } else {
        EXPECT_EQ(TEchoSocket::Open(Family).Kind(), C.Kind);
      }
    }
  }
}

// ---- neither socket allowed -------------------------------------------------------

// Drops CAP_NET_RAW from this process's effective, permitted and inheritable sets.
bool DropNetRaw() {
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Data[2] = {};
  if (syscall(SYS_capget, &Header, Data) != 0)
    return false;
  const uint32_t Bit = 1u << CAP_NET_RAW;  // below 32: in the first word
  for (auto& D : Data) {
    D.effective &= ~Bit;
    D.permitted &= ~Bit;
    D.inheritable &= ~Bit;
  }
  return syscall(SYS_capset, &Header, Data) == 0;
}

// In a child: a fresh network namespace (ping_group_range "1 0", no interfaces) and no
// CAP_NET_RAW. Exit status 0 when SendEcho raised EOSError that names both remedies
// and left RTT and Source untouched.
int ChildWithoutIcmp(const char* Dest) {
  if (unshare(CLONE_NEWNET) != 0 || !DropNetRaw())
    return 10;
  try {
    TPlatformPing Ping;
    uint32_t Rtt = kNoRTT;
    TIPAddr Source;
    const TIPAddr Before = Source;
    try {
      Ping.SendEcho(TIPAddr::Create(std::string(Dest)), 100, 1, Rtt, Source);
    } catch (const EOSError& E) {
      const std::string Text = E.what();
      const bool Helpful = Text.find("setcap cap_net_raw+ep") != std::string::npos &&
                           Text.find("net.ipv4.ping_group_range") != std::string::npos;
      if (!Helpful)
        std::fprintf(stderr, "unhelpful message: %s\n", E.what());
      return Helpful && Rtt == kNoRTT && Source == Before ? 0 : 11;
    }
    return 12;
  } catch (...) {
    return 13;
  }
}

TEST(EchoWithoutPermission, RaisesOSErrorNamingBothRemedies) {
  if (geteuid() != 0)
    ORBITRACE_NETNS_SKIP("needs root to make a namespace and drop CAP_NET_RAW in it");
  for (const char* Dest : {"192.0.2.1", "2001:db8::1"}) {
    SCOPED_TRACE(Dest);
    unsetenv(kEchoSocketEnv);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0)
      _exit(ChildWithoutIcmp(Dest));
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "10: set-up failed, 11: message or outputs wrong, "
                                         "12: no error, 13: another error";
  }
}

}  // namespace
}  // namespace orbitrace
