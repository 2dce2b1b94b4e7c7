// A name server that never answers, against one that says a name does not exist: the
// name service, the target's lookup and orbitrace-trace tell the two apart. The test
// process moves into a private namespace whose resolver asks a UDP socket on its own
// loopback that reads nothing (see PrivateResolver.h). Needs root.

#include "IPUtil.Linux.h"
#include "Trace.Target.h"
#include "common/NetnsSkip.h"
#include "common/PrivateResolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace orbitrace {
namespace {

constexpr char kHosts[] = "192.0.2.10 known.example\n";
constexpr char kNsswitch[] = "hosts: files dns\n";
constexpr char kResolvConf[] = "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n";
constexpr auto kLookupBound = std::chrono::seconds(5);

// Brings the namespace's loopback up and binds the silent name server on it.
std::string StartSilentNameServer(int& Socket) {
  const int Control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq Request{};
  std::snprintf(Request.ifr_name, sizeof Request.ifr_name, "lo");
  const bool Up = Control >= 0 && ioctl(Control, SIOCGIFFLAGS, &Request) == 0 &&
                  (Request.ifr_flags |= IFF_UP, ioctl(Control, SIOCSIFFLAGS, &Request) == 0);
  if (Control >= 0)
    close(Control);
  if (!Up)
    return "cannot bring lo up";
  Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(53);
  inet_pton(AF_INET, "127.0.0.53", &Address.sin_addr);
  if (Socket < 0 || bind(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0)
    return "cannot bind the silent name server";
  return "";
}

class SilentNameServer : public test::PrivateResolverTest {
protected:
  static void SetUpTestSuite() {
    Preparation() = test::EnterPrivateResolver({kHosts, kNsswitch, kResolvConf});
    if (Preparation().Unavailable.empty() && Preparation().Failure.empty())
      Preparation().Failure = StartSilentNameServer(FServerSocket);
  }
  static inline int FServerSocket = -1;
};

TEST_F(SilentNameServer, TheServiceSaysTheResolverFailed) {
  TPlatformNetIO NetIO;
  std::vector<TIPAddr> List;
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(NetIO.GetIPAddrFromName("silent.example", atIPv4, List));
  EXPECT_LT(std::chrono::steady_clock::now() - Start, kLookupBound);
  EXPECT_TRUE(List.empty());
  EXPECT_EQ(NetIO.LookupFailure(), "the name server did not answer");
  // The hosts file answers before the name server is asked, and the failure goes.
  EXPECT_TRUE(NetIO.GetIPAddrFromName("known.example", atIPv4, List));
  EXPECT_EQ(NetIO.LookupFailure(), "");
}

TEST_F(SilentNameServer, TheTargetsLookupTellsFailureFromUnknown) {
  struct TCase {
    const char* Text;
    TTargetAnswer::TOutcome Outcome;
    const char* Detail;  // the address found, or the failure's reason
  } Cases[] = {
      {"http://known.example/", TTargetAnswer::taFound, "192.0.2.10"},
      {"silent.example:443", TTargetAnswer::taFailed, "the name server did not answer"},
      // No name at all: the resolver refuses it without asking anyone.
      {"http:///", TTargetAnswer::taUnknown, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    const TTargetAnswer Answer = LookUpTarget(C.Text, atIPv4);
    EXPECT_EQ(Answer.Outcome, C.Outcome);
    EXPECT_EQ(Answer.Outcome == TTargetAnswer::taFound ? Answer.Address.ToString() : Answer.Reason, C.Detail);
  }
}

// Runs orbitrace-trace with Arguments; its exit status and standard error.
int RunTrace(const std::string& Arguments, std::string& Errors) {
  const std::string Command = "timeout 20 " ORBITRACE_TRACE_PROGRAM " " + Arguments + " 2>&1 >/dev/null";
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe)
    return -1;
  char Buffer[512];
  Errors.clear();
  while (const size_t Read = std::fread(Buffer, 1, sizeof Buffer, Pipe))
    Errors.append(Buffer, Read);
  const int Status = pclose(Pipe);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST_F(SilentNameServer, TheCommandLineSaysWhichOnStandardError) {
  std::string Errors;
  // A failed lookup is an error (1), not a usage mistake; nothing is probed.
  EXPECT_EQ(RunTrace("silent.example", Errors), 1) << Errors;
  EXPECT_EQ(Errors, "Name lookup failed: the name server did not answer\n");
  EXPECT_EQ(RunTrace("http:///", Errors), 2) << Errors;
  EXPECT_EQ(Errors, "Unknown name: http:///\n");
}

}  // namespace
}  // namespace orbitrace
