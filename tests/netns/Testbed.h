#pragma once

// GoogleTest access to the network-namespace testbed (tests/testbed/): bring a
// scenario up for one test, enter its host namespace, run commands there, tear down.
// Tests that send probes check InHostNamespace() first and refuse to send otherwise.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace orbitrace {

inline constexpr const char* kTestbedHostNamespace = "ortb-host";

// The route from the host, the same in every scenario: kTestbedHopV4[ttl - 1] answers
// a probe of that TTL (routers for TTL 1 to 3, the target from TTL 4 on).
inline constexpr std::array<const char*, 4> kTestbedHopV4 = {"192.0.2.2", "198.51.100.2", "198.51.100.6",
                                                             "203.0.113.10"};
inline constexpr std::array<const char*, 4> kTestbedHopV6 = {"2001:db8:1::2", "2001:db8:12::2",
                                                             "2001:db8:23::2", "2001:db8:113::10"};
// The ecmp scenario's second path, through r2b: its flows meet r2b at TTL 2 and r3's
// address on r2b's link at TTL 3; the flows through r2 see kTestbedHopV4/V6.
inline constexpr std::array<const char*, 4> kTestbedTwinHopV4 = {"192.0.2.2", "198.51.100.10",
                                                                 "198.51.100.14", "203.0.113.10"};
inline constexpr std::array<const char*, 4> kTestbedTwinHopV6 = {"2001:db8:1::2", "2001:db8:14::2",
                                                                 "2001:db8:43::2", "2001:db8:113::10"};

// Why the testbed cannot be used by this process (not root, no `ip netns`, no nft,
// no network namespaces), or empty text when it can.
std::string TestbedUnavailableReason();

// True when the calling thread's network namespace is the testbed's host namespace.
bool InHostNamespace();

// Runs a shell command inside the host namespace (`ip netns exec`); returns its exit
// status and, when Output is given, what it printed (stdout and stderr).
int RunInHost(const std::string& Command, std::string* Output = nullptr);

// Moves the calling thread into the host namespace; back to where it was on
// destruction. Throws std::runtime_error when it cannot.
class TTestbedNamespaceGuard {
public:
  TTestbedNamespaceGuard();
  ~TTestbedNamespaceGuard();
  TTestbedNamespaceGuard(const TTestbedNamespaceGuard&) = delete;
  TTestbedNamespaceGuard& operator=(const TTestbedNamespaceGuard&) = delete;

private:
  int FOriginal;
};

// One scenario, up for the life of the object. Holds the testbed lock meanwhile, so
// tests of several processes (ctest -j) take turns. Throws std::runtime_error with the
// script's output when the scenario cannot be brought up.
class TTestbedScenario {
public:
  explicit TTestbedScenario(const std::string& Name);
  ~TTestbedScenario();
  TTestbedScenario(const TTestbedScenario&) = delete;
  TTestbedScenario& operator=(const TTestbedScenario&) = delete;

private:
  int FLock;
};

// Fixture: SetUp skips with the reason when the testbed is unavailable (fails instead
// under ORBITRACE_REQUIRE_NETNS_TESTS=1, see common/NetnsSkip.h), otherwise brings
// the scenario up and moves the test's thread into the host namespace; TearDown undoes
// both. Threads a test starts must enter the namespace themselves (the guard above).
class TestbedTest : public ::testing::Test {
protected:
  explicit TestbedTest(std::string Scenario) : FScenarioName(std::move(Scenario)) {}
  void SetUp() override;
  void TearDown() override;

private:
  std::string FScenarioName;
  std::unique_ptr<TTestbedScenario> FScenario;
  std::unique_ptr<TTestbedNamespaceGuard> FInside;
};

}  // namespace orbitrace
