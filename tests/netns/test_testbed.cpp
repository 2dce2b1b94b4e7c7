// The testbed itself: a scenario goes away completely, its responder included, so that
// one test's network never leaks into the next.

#include "Testbed.h"
#include "common/NetnsSkip.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace orbitrace {
namespace {

constexpr auto kExitWait = std::chrono::seconds(2);

// Running means present and not a zombie waiting to be reaped.
bool Running(pid_t Pid) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string PidField, Comm, State;
  return Stat >> PidField >> Comm >> State && State != "Z";
}

TEST(Testbed, DownRemovesNamespacesAndResponder) {
  const std::string Reason = TestbedUnavailableReason();
  if (!Reason.empty())
    ORBITRACE_NETNS_SKIP(Reason);
  pid_t Responder = 0;
  {
    TTestbedScenario Scenario("delayed");
    std::ifstream PidFile("/run/orbitrace-testbed/responder.pid");
    ASSERT_TRUE(PidFile >> Responder) << "no responder pid recorded";
    ASSERT_TRUE(Running(Responder));
    EXPECT_EQ(RunInHost("true"), 0);
  }
  const auto GiveUp = std::chrono::steady_clock::now() + kExitWait;
  while (Running(Responder) && std::chrono::steady_clock::now() < GiveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Running(Responder)) << "responder " << Responder << " outlived its scenario";
  EXPECT_NE(access((std::string("/run/netns/") + kTestbedHostNamespace).c_str(), F_OK), 0);
  EXPECT_NE(RunInHost("true"), 0);
}

}  // namespace
}  // namespace orbitrace
