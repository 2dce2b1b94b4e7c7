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
  static const char* const names[] = {"prNone", "prSuccess", "prExpired", "prOther"};
  *Out << (Result <= prOther ? names[Result] : "?");
}

namespace {

using TClock = std::chrono::steady_clock;

constexpr uint32_t NoRTT = 0xDEADBEEF;  // what an untouched RTT still holds
constexpr uint32_t TraceTimeOut = 1000;
constexpr uint32_t ShortTimeOut = 300;
// A waiting call ends no earlier than its time-out and not much later.
constexpr int64_t TimeOutSlackMs = 400;
constexpr uint32_t ResponderDelayMs = 200;  // tests/testbed/scenarios/delayed.conf
constexpr uint32_t DelaySlackMs = 150;
constexpr int WidePingGroupRangeStatus = 0;
const char* const WidePingGroupRange = "sysctl -q -w net.ipv4.ping_group_range='0 2147483647'";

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

const std::vector<TVariant> Variants = {
    {atIPv4, "dgram"}, {atIPv4, "raw"}, {atIPv6, "dgram"}, {atIPv6, "raw"}};

// Hop 1 to 3 are the routers, 4 the target.
TIPAddr Hop(TAddrType Family, int Number) {
  const auto& hops = Family == atIPv6 ? TestbedHopV6 : TestbedHopV4;
  return TIPAddr::Create(std::string(hops.at(static_cast<size_t>(Number - 1))));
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
    if (IsSkipped() || HasFatalFailure()) return;
    if (std::string(GetParam().Socket) == "dgram") {
      ASSERT_EQ(RunInHost(WidePingGroupRange), WidePingGroupRangeStatus);
    }
    setenv(EchoSocketEnv, GetParam().Socket, 1);
  }

  void TearDown() override {
    unsetenv(EchoSocketEnv);
    TestbedTest::TearDown();
  }

  // Sends every probe of Cases to the target and checks result, Source, RTT and time.
  void RunProbes(const std::vector<TProbeCase>& Cases) {
    ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
    const TAddrType family = GetParam().Family;
    for (const TProbeCase& c : Cases) {
      SCOPED_TRACE("TTL " + std::to_string(c.TTL) + ", time-out " + std::to_string(c.TimeOut));
      TPlatformPing ping;
      uint32_t rtt = NoRTT;
      TIPAddr source = TIPAddr::Create(std::string("192.0.2.99"));
      const TIPAddr before = source;
      const auto start = TClock::now();
      EXPECT_EQ(ping.SendEcho(Hop(family, 4), c.TimeOut, c.TTL, rtt, source), c.Expected);
      const int64_t elapsed = MsSince(start);
      if (c.Hop == 0) {
        EXPECT_EQ(rtt, NoRTT);
        EXPECT_TRUE(source == before) << source.ToString();
        EXPECT_GE(elapsed, c.TimeOut);
        EXPECT_LT(elapsed, c.TimeOut + TimeOutSlackMs);
      } else {
        EXPECT_EQ(source.ToString(), Hop(family, c.Hop).ToString());
        EXPECT_LE(rtt, elapsed);
        EXPECT_LT(elapsed, c.TimeOut);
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
      {1, TraceTimeOut, prExpired, 1},
      {2, TraceTimeOut, prExpired, 2},
      {3, TraceTimeOut, prExpired, 3},
      {4, TraceTimeOut, prSuccess, 4},
      {64, TraceTimeOut, prSuccess, 4},
      {255, TraceTimeOut, prSuccess, 4},
  });
}

TEST_P(EchoAllAnswer, ShortcutsSendWithTTL64) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  const TIPAddr target = Hop(GetParam().Family, 4);
  TPlatformPing ping;
  uint32_t rtt = NoRTT;
  EXPECT_TRUE(ping.SendEcho(target, TraceTimeOut, rtt));
  EXPECT_LT(rtt, TraceTimeOut);
  rtt = NoRTT;
  EXPECT_TRUE(target.SendEcho(TraceTimeOut, rtt));
  EXPECT_LT(rtt, TraceTimeOut);
  EXPECT_TRUE(target.SendEcho(TraceTimeOut));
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
  const Case cases[] = {
      {"198.51.100.200", atIPv4, prOther, "192.0.2.2"},
      {"2001:db8:ffff::1", atIPv6, prOther, "2001:db8:1::2"},
      {"fe80::1", atIPv6, prNone, nullptr, "raw"},
  };
  for (const Case& c : cases) {
    if (c.Family != GetParam().Family) continue;
    if (c.Socket != nullptr && std::string(c.Socket) != GetParam().Socket) continue;
    SCOPED_TRACE(c.Dest);
    TPlatformPing ping;
    uint32_t rtt = NoRTT;
    TIPAddr source;
    const auto start = TClock::now();
    EXPECT_EQ(ping.SendEcho(TIPAddr::Create(std::string(c.Dest)), TraceTimeOut, 64, rtt, source),
              c.Expected);
    EXPECT_LT(MsSince(start), TraceTimeOut + TimeOutSlackMs);
    if (c.Source != nullptr) {
      EXPECT_EQ(source.ToString(), c.Source);
    } else {
      EXPECT_EQ(rtt, NoRTT);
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
  const Case cases[] = {
      {"192.0.2.3", atIPv4, EACCES},            // the host's subnet's broadcast address
      {"::ffff:192.0.2.65", atIPv6, EINVAL},    // IPv4-mapped
      {"::ffff:203.0.113.10", atIPv6, EINVAL},  // even where the IPv4 target answers
      {"fe80::1", atIPv6, EINVAL, "dgram"},     // link-local, no interface to send it on
  };
  for (const Case& c : cases) {
    if (c.Family != GetParam().Family) continue;
    if (c.Socket != nullptr && std::string(c.Socket) != GetParam().Socket) continue;
    SCOPED_TRACE(c.Dest);
    const TIPAddr dest = TIPAddr::Create(std::string(c.Dest));
    TPlatformPing ping;
    uint32_t rtt = NoRTT;
    TIPAddr source;
    const auto start = TClock::now();
    try {
      ping.SendEcho(dest, TraceTimeOut, 1, rtt, source);
      ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Error) << e.what();
      EXPECT_NE(std::string(e.what()).find("to " + dest.ToString() + ":"), std::string::npos) << e.what();
    }
    EXPECT_LT(MsSince(start), TimeOutSlackMs);  // no time-out waited for
    EXPECT_EQ(rtt, NoRTT);
  }
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoAllAnswer, ::testing::ValuesIn(Variants), VariantName);

// ---- a router that stays silent ---------------------------------------------------

class EchoSilentRouter : public EchoTest {
protected:
  EchoSilentRouter() : EchoTest("silent-router") {}
};

TEST_P(EchoSilentRouter, SilentHopGivesNothingOthersAnswer) {
  RunProbes({
      {1, TraceTimeOut, prExpired, 1},
      {2, ShortTimeOut, prNone, 0},
      {3, TraceTimeOut, prExpired, 3},
      {64, TraceTimeOut, prSuccess, 4},
  });
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoSilentRouter, ::testing::ValuesIn(Variants), VariantName);

// ---- a router that reports the target unreachable ---------------------------------

class EchoReject : public EchoTest {
protected:
  EchoReject() : EchoTest("reject") {}
};

// r2 checks the TTL before its firewall sees the packet, so TTL 2 still expires there.
TEST_P(EchoReject, RejectingRouterGivesOther) {
  RunProbes({
      {1, TraceTimeOut, prExpired, 1},
      {2, TraceTimeOut, prExpired, 2},
      {3, TraceTimeOut, prOther, 2},
      {64, TraceTimeOut, prOther, 2},
  });
}

TEST_P(EchoReject, ThreeArgumentFormIsFalseButWritesRTT) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  TPlatformPing ping;
  uint32_t rtt = NoRTT;
  EXPECT_FALSE(ping.SendEcho(Hop(GetParam().Family, 4), TraceTimeOut, rtt));
  EXPECT_LT(rtt, TraceTimeOut);
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoReject, ::testing::ValuesIn(Variants), VariantName);

// ---- a target that never answers --------------------------------------------------

class EchoSilentTarget : public EchoTest {
protected:
  EchoSilentTarget() : EchoTest("silent-target") {}
};

TEST_P(EchoSilentTarget, NothingWithinTimeOutLeavesOutputsUntouched) {
  RunProbes({
      {3, TraceTimeOut, prExpired, 3},
      {64, ShortTimeOut, prNone, 0},
      {64, 0, prNone, 0},
  });
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoSilentTarget, ::testing::ValuesIn(Variants), VariantName);

// ---- a target that answers late ---------------------------------------------------

class EchoDelayed : public EchoTest {
protected:
  EchoDelayed() : EchoTest("delayed") {}
};

TEST_P(EchoDelayed, RTTIsTheResponderDelay) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  TPlatformPing ping;
  uint32_t rtt = NoRTT;
  TIPAddr source;
  ASSERT_EQ(ping.SendEcho(Hop(GetParam().Family, 4), TraceTimeOut, 64, rtt, source), prSuccess);
  EXPECT_GE(rtt, ResponderDelayMs);
  EXPECT_LT(rtt, ResponderDelayMs + DelaySlackMs);
}

TEST_P(EchoDelayed, AnswerAfterTimeOutIsNotWaitedFor) {
  RunProbes({{64, ResponderDelayMs / 2, prNone, 0}});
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
  const Case cases[] = {{64, prSuccess, 4}, {1, prExpired, 1}, {64, prSuccess, 4},
                        {2, prExpired, 2},  {64, prSuccess, 4}, {3, prExpired, 3}};
  constexpr size_t Count = std::size(cases);
  const TAddrType family = GetParam().Family;
  std::vector<TPingResult> results(Count, prNone);
  std::vector<TIPAddr> sources(Count);
  std::vector<uint32_t> rtts(Count, NoRTT);
  std::vector<std::string> failures(Count);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < Count; ++i) {
    threads.emplace_back([&, i] {
      try {
        TTestbedNamespaceGuard inside;
        if (!InHostNamespace()) {
          failures[i] = "thread is not inside the testbed";
          return;
        }
        TPlatformPing ping;
        results[i] = ping.SendEcho(Hop(family, 4), TraceTimeOut, cases[i].TTL, rtts[i], sources[i]);
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < Count; ++i) {
    SCOPED_TRACE("probe " + std::to_string(i) + ", TTL " + std::to_string(cases[i].TTL));
    EXPECT_EQ(failures[i], "");
    EXPECT_EQ(results[i], cases[i].Expected);
    EXPECT_EQ(sources[i].ToString(), Hop(family, cases[i].Hop).ToString());
    if (cases[i].Expected == prSuccess) EXPECT_GE(rtts[i], ResponderDelayMs);
    else EXPECT_LT(rtts[i], ResponderDelayMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoDelayed, ::testing::ValuesIn(Variants), VariantName);

// ---- sockets reserved at start-up, capabilities dropped ---------------------------

class EchoReserved : public TestbedTest {
protected:
  EchoReserved() : TestbedTest("delayed") {}
};

constexpr int ReservedPerFamily = 2;

bool NoCapabilityLeft() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const auto& d : data)
    if (d.permitted != 0 || d.effective != 0 || d.inheritable != 0) return false;
  return prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
}

// In a child (one thread, inside the host namespace, where ping sockets are refused):
// reserves, drops every capability, then probes as a program started with
// cap_net_raw would. Exit status 0 when every probe came back right.
int ChildWithReserve(TAddrType Family) {
  if (!InHostNamespace()) return 20;  // never probe outside the testbed
  unsetenv(EchoSocketEnv);
  if (TEchoSocket::Reserve(Family, ReservedPerFamily) != ReservedPerFamily) return 21;
  try {
    DropPrivileges();
  } catch (const EOSError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 22;
  }
  if (!NoCapabilityLeft()) return 23;
  const int fresh = Family == atIPv6 ? socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)
                                     : socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fresh >= 0) return 24;  // then the probes below would not show that the reserve serves

  // One after the other, each socket lent again after its last answer.
  const TProbeCase sequence[] = {{1, TraceTimeOut, prExpired, 1},
                                 {2, TraceTimeOut, prExpired, 2},
                                 {64, ResponderDelayMs / 2, prNone, 0},
                                 {3, TraceTimeOut, prExpired, 3},
                                 {64, TraceTimeOut, prSuccess, 4}};
  for (const TProbeCase& c : sequence) {
    TPlatformPing ping;
    uint32_t rtt = NoRTT;
    TIPAddr source;
    const TPingResult result = ping.SendEcho(Hop(Family, 4), c.TimeOut, c.TTL, rtt, source);
    const bool right = result == c.Expected && (c.Hop == 0 ? rtt == NoRTT
                                                           : source == Hop(Family, c.Hop));
    if (!right) {
      std::fprintf(stderr, "TTL %d: result %d from %s\n", c.TTL, result, source.ToString().c_str());
      return 25;
    }
  }

  // Twice as many probes as sockets: the second half waits for the first half's.
  constexpr int Probes = 2 * ReservedPerFamily;
  std::vector<TPingResult> results(Probes, prNone);
  std::vector<std::thread> threads;
  const auto start = TClock::now();
  for (int i = 0; i < Probes; ++i)
    threads.emplace_back([&, i] {
      try {
        TPlatformPing ping;
        uint32_t rtt = 0;
        TIPAddr source;
        results[i] = ping.SendEcho(Hop(Family, 4), TraceTimeOut, 64, rtt, source);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "probe %d: %s\n", i, e.what());
      }
    });
  for (std::thread& t : threads) t.join();
  const int64_t elapsed = MsSince(start);
  for (TPingResult result : results)
    if (result != prSuccess) return 26;
  if (elapsed < 2 * ResponderDelayMs) {
    std::fprintf(stderr, "%d probes on %d sockets took only %lld ms\n", Probes, ReservedPerFamily,
                 static_cast<long long>(elapsed));
    return 27;
  }

  // All lent and none given back: an error that says so, once the wait is over.
  try {
    const TEchoSocket first = TEchoSocket::Open(Family);
    const TEchoSocket second = TEchoSocket::Open(Family);
    const TEchoSocket third = TEchoSocket::Open(Family);
    return 28;
  } catch (const EOSError& e) {
    if (e.ErrorCode() != EBUSY) {
      std::fprintf(stderr, "%s\n", e.what());
      return 28;
    }
  }
  return 0;
}

TEST_F(EchoReserved, ReservedRawSocketsServeWithoutCapabilities) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  ASSERT_EQ(RunInHost("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
  for (TAddrType family : {atIPv4, atIPv6}) {
    SCOPED_TRACE(family == atIPv6 ? "IPv6" : "IPv4");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(ChildWithReserve(family));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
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
    unsetenv(EchoSocketEnv);
    TestbedTest::TearDown();
  }
};

TEST_F(EchoSocketLadder, DatagramWhenTheGroupMayRawOtherwise) {
  struct Case {
    const char* Range;  // net.ipv4.ping_group_range in the host namespace
    const char* Forced;  // ORBITRACE_ICMP_SOCKET, or nullptr
    bool Throws;
    TEchoSocketKind Kind;
  };
  const Case cases[] = {
      {"1 0", nullptr, false, eskRaw},
      {"0 2147483647", nullptr, false, eskDatagram},
      {"0 2147483647", "raw", false, eskRaw},
      {"1 0", "dgram", true, eskDatagram},
      {"0 2147483647", "icmp", true, eskDatagram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("range ") + c.Range + ", forced " + (c.Forced ? c.Forced : "-"));
    ASSERT_EQ(RunInHost(std::string("sysctl -q -w net.ipv4.ping_group_range='") + c.Range + "'"), 0);
    if (c.Forced != nullptr) setenv(EchoSocketEnv, c.Forced, 1);
    else unsetenv(EchoSocketEnv);
    for (TAddrType family : {atIPv4, atIPv6}) {
      if (c.Throws) {
        EXPECT_THROW(TEchoSocket::Open(family), EOSError);
      } else {
        EXPECT_EQ(TEchoSocket::Open(family).Kind(), c.Kind);
      }
    }
  }
}

// ---- neither socket allowed -------------------------------------------------------

// Drops CAP_NET_RAW from this process's effective, permitted and inheritable sets.
bool DropNetRaw() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const uint32_t bit = 1u << CAP_NET_RAW;  // below 32: in the first word
  for (auto& d : data) {
    d.effective &= ~bit;
    d.permitted &= ~bit;
    d.inheritable &= ~bit;
  }
  return syscall(SYS_capset, &header, data) == 0;
}

// In a child: a fresh network namespace (ping_group_range "1 0", no interfaces) and no
// CAP_NET_RAW. Exit status 0 when SendEcho raised EOSError that names both remedies
// and left RTT and Source untouched.
int ChildWithoutIcmp(const char* Dest) {
  if (unshare(CLONE_NEWNET) != 0 || !DropNetRaw()) return 10;
  try {
    TPlatformPing ping;
    uint32_t rtt = NoRTT;
    TIPAddr source;
    const TIPAddr before = source;
    try {
      ping.SendEcho(TIPAddr::Create(std::string(Dest)), 100, 1, rtt, source);
    } catch (const EOSError& e) {
      const std::string text = e.what();
      const bool helpful = text.find("setcap cap_net_raw+ep") != std::string::npos &&
                           text.find("net.ipv4.ping_group_range") != std::string::npos;
      if (!helpful) std::fprintf(stderr, "unhelpful message: %s\n", e.what());
      return helpful && rtt == NoRTT && source == before ? 0 : 11;
    }
    return 12;
  } catch (...) {
    return 13;
  }
}

TEST(EchoWithoutPermission, RaisesOSErrorNamingBothRemedies) {
  if (geteuid() != 0) ORBITRACE_NETNS_SKIP("needs root to make a namespace and drop CAP_NET_RAW in it");
  for (const char* dest : {"192.0.2.1", "2001:db8::1"}) {
    SCOPED_TRACE(dest);
    unsetenv(EchoSocketEnv);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(ChildWithoutIcmp(dest));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: set-up failed, 11: message or outputs wrong, "
                                         "12: no error, 13: another error";
  }
}

}  // namespace
}  // namespace orbitrace
