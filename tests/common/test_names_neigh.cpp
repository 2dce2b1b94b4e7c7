// The neighbour lookup on a link of its own: two network namespaces joined by a veth
// pair, with documentation addresses. The lookups run on a thread that has entered the
// first namespace and checked that it is there, so nothing is ever sent on the
// machine's own links. Needs root.

#include "IPUtil.Cross.h"
#include "IPUtil.Linux.h"
#include "common/NetnsSkip.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace {
namespace {

using std::chrono::milliseconds;

struct TPipeClose {
  void operator()(FILE* Pipe) const noexcept { pclose(Pipe); }
};

// The output of a command, or empty text when it fails.
std::string Capture(const std::string& Command) {
  std::unique_ptr<FILE, TPipeClose> Pipe(popen(Command.c_str(), "r"));
  if (!Pipe)
    return "";
  std::string Output;
  char Buffer[512];
  while (fgets(Buffer, sizeof Buffer, Pipe.get()) != nullptr)
    Output += Buffer;
  return Output;
}

bool RunQuietly(const std::string& Command) {
  return std::system((Command + " >/dev/null 2>&1").c_str()) == 0;
}

// The n-th blank-separated word of Text (0-based), or empty text.
std::string Word(const std::string& Text, size_t Index) {
  std::istringstream In(Text);
  std::string Item;
  for (size_t I = 0; I <= Index; ++I)
    if (!(In >> Item))
      return "";
  return Item;
}

class NeighbourLink : public testing::Test {
protected:
  // Why the link cannot be made here (no root, no `ip netns`), or the step that failed.
  static inline std::string Unavailable = "link not prepared";
  static inline std::string Failure;
  static inline std::string NsA, NsB, IfA, IfB;
  static inline std::string PeerMac, PeerLinkLocal;

  static void SetUpTestSuite() {
    if (geteuid() != 0) {
      Unavailable = "needs root to make network namespaces";
      return;
    }
    if (!RunQuietly("ip netns list")) {
      Unavailable = "`ip netns` is not available (install iproute2)";
      return;
    }
    Unavailable.clear();
    const std::string Id = std::to_string(getpid());
    NsA = "ortn-" + Id + "-a";
    NsB = "ortn-" + Id + "-b";
    IfA = "ortn-a" + Id;
    IfB = "ortn-b" + Id;
    const std::string A = "ip -n " + NsA + " ", B = "ip -n " + NsB + " ";
    // Without duplicate address detection the addresses, link-local ones included,
    // are usable as soon as the link is up.
    const std::string NoDadA = "ip netns exec " + NsA + " sysctl -qw net.ipv6.conf." + IfA + ".accept_dad=0";
    const std::string NoDadB = "ip netns exec " + NsB + " sysctl -qw net.ipv6.conf." + IfB + ".accept_dad=0";
    const std::string Steps[] = {
        "ip netns add " + NsA,
        "ip netns add " + NsB,
        A + "link add " + IfA + " type veth peer name " + IfB + " netns " + NsB,
        NoDadA,
        NoDadB,
        A + "addr add 192.0.2.1/24 dev " + IfA,
        A + "addr add 2001:db8::1/64 dev " + IfA + " nodad",
        B + "addr add 192.0.2.2/24 dev " + IfB,
        B + "addr add 2001:db8::2/64 dev " + IfB + " nodad",
        A + "link set lo up",
        B + "link set lo up",
        A + "link set " + IfA + " up",
        B + "link set " + IfB + " up",
        A + "route add 203.0.113.0/24 via 192.0.2.2",
        A + "-6 route add 2001:db8:1::/64 via 2001:db8::2",
    };
    for (const std::string& Step : Steps) {
      if (!RunQuietly(Step)) {
        Failure = "cannot build the test link: " + Step;
        return;
      }
    }
    PeerMac = Word(Capture(B + "-br link show dev " + IfB), 2);
    const std::string LinkLocal = Word(Capture(B + "-6 -br addr show dev " + IfB + " scope link"), 2);
    PeerLinkLocal = LinkLocal.substr(0, LinkLocal.find('/'));
    if (PeerMac.empty() || PeerLinkLocal.empty()) {
      Failure = "cannot read the peer's addresses with ip";
    }
  }

  static void TearDownTestSuite() {
    // Deleting a namespace deletes its end of the veth pair, and with it the other.
    if (!NsA.empty())
      RunQuietly("ip netns del " + NsA);
    if (!NsB.empty())
      RunQuietly("ip netns del " + NsB);
  }

  void SetUp() override {
    if (!Failure.empty())
      FAIL() << Failure;
    if (!Unavailable.empty())
      ORBITRACE_NETNS_SKIP(Unavailable);
  }

  // Runs Body on a thread inside namespace NsA. Body runs only once the thread's
  // network namespace is verified to be that one; otherwise the reason is returned.
  template <typename TBody>
  static std::string InNamespaceA(TBody Body) {
    std::string Error;
    std::thread Worker([&] {
      const std::string Path = "/run/netns/" + NsA;
      const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
      if (Fd < 0) {
        Error = "cannot open " + Path;
        return;
      }
      const bool Joined = setns(Fd, CLONE_NEWNET) == 0;
      struct stat Want {
      }, Have{};
      const bool Same = fstat(Fd, &Want) == 0 && stat("/proc/thread-self/ns/net", &Have) == 0 &&
                        Want.st_dev == Have.st_dev && Want.st_ino == Have.st_ino;
      close(Fd);
      if (!Joined || !Same) {
        Error = "the lookup thread is not inside " + NsA;
        return;
      }
      Body();
    });
    Worker.join();
    return Error;
  }
};

TEST_F(NeighbourLink, LookupsOnTheLink) {
  struct Case {
    std::string What;
    std::string Addr;
    bool Expected;
    milliseconds Within;
    bool Shortcut;  // through TIPAddr::GetHWAddr
  };
  // Unanswered on-link addresses wait about a second; addresses that are not
  // neighbours answer without waiting.
  const Case Cases[] = {
      {"IPv4 peer", "192.0.2.2", true, milliseconds(1000), false},
      {"IPv6 peer", "2001:db8::2", true, milliseconds(1000), false},
      {"IPv6 link-local peer", PeerLinkLocal, true, milliseconds(1000), false},
      {"IPv4 peer, known now, by the shortcut", "192.0.2.2", true, milliseconds(100), true},
      {"IPv4 address nobody holds", "192.0.2.3", false, milliseconds(1500), false},
      {"IPv6 address nobody holds", "2001:db8::3", false, milliseconds(1500), false},
      {"IPv4 behind a gateway", "203.0.113.5", false, milliseconds(100), false},
      {"IPv6 behind a gateway", "2001:db8:1::5", false, milliseconds(100), false},
      {"no route at all", "198.51.100.1", false, milliseconds(100), true},
  };
  const THWAddr PeerHW = THWAddr::Create(PeerMac);
  ASSERT_NE(PeerHW, kZeroHWAddr) << PeerMac;

  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What + " " + C.Addr);
    const TIPAddr Addr = TIPAddr::Create(C.Addr);
    THWAddr HWAddr = kBroadcastHWAddr;
    bool Result = !C.Expected;
    milliseconds Took{};
    const std::string Error = InNamespaceA([&] {
      const auto Start = std::chrono::steady_clock::now();
      if (C.Shortcut) {
        Result = Addr.GetHWAddr(HWAddr);
      } else {
        TPlatformNetIO NetIO;
        Result = NetIO.GetHWAddrFromIPAddr(Addr, HWAddr);
      }
      Took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - Start);
    });
    ASSERT_EQ(Error, "");
    EXPECT_EQ(Result, C.Expected);
    EXPECT_EQ(HWAddr, C.Expected ? PeerHW : kZeroHWAddr);
    EXPECT_LE(Took.count(), C.Within.count());
  }
}

}  // namespace
}  // namespace orbitrace
