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

constexpr auto ExitWait = std::chrono::seconds(2);

// Running means present and not a zombie waiting to be reaped.
bool Running(pid_t Pid) {
  std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string pid, comm, state;
  return stat >> pid >> comm >> state && state != "Z";
}

TEST(Testbed, DownRemovesNamespacesAndResponder) {
  const std::string reason = TestbedUnavailableReason();
  if (!reason.empty()) ORBITRACE_NETNS_SKIP(reason);
  pid_t responder = 0;
  {
    TTestbedScenario scenario("delayed");
    std::ifstream pidFile("/run/orbitrace-testbed/responder.pid");
    ASSERT_TRUE(pidFile >> responder) << "no responder pid recorded";
    ASSERT_TRUE(Running(responder));
    EXPECT_EQ(RunInHost("true"), 0);
  }
  const auto giveUp = std::chrono::steady_clock::now() + ExitWait;
  while (Running(responder) && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Running(responder)) << "responder " << responder << " outlived its scenario";
  EXPECT_NE(access((std::string("/run/netns/") + TestbedHostNamespace).c_str(), F_OK), 0);
  EXPECT_NE(RunInHost("true"), 0);
}

}  // namespace
}  // namespace orbitrace
