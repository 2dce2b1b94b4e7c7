#pragma once

// The netns tests need root, namespaces and a few tools; on a developer's machine
// without them they skip with the reason. Where ORBITRACE_REQUIRE_NETNS_TESTS=1 (as
// scripts/test.sh sets when run as root, as in CI) the same reason fails the test:
// there a skip would let a run pass in which they never ran.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace orbitrace::test {

inline constexpr const char* RequireNetnsTestsEnv = "ORBITRACE_REQUIRE_NETNS_TESTS";

inline bool NetnsTestsRequired() {
  const char* Value = std::getenv(RequireNetnsTestsEnv);
  return Value != nullptr && std::string(Value) == "1";
}

}  // namespace orbitrace::test

// Skips the running test with Reason, or fails it where the netns tests are required.
// Returns from the calling function, as GTEST_SKIP does.
#define ORBITRACE_NETNS_SKIP(Reason)                                                             \
  do {                                                                                           \
    const std::string orbitraceSkipReason = (Reason);                                            \
    if (::orbitrace::test::NetnsTestsRequired()) {                                               \
      GTEST_FAIL() << orbitraceSkipReason << " (and " << ::orbitrace::test::RequireNetnsTestsEnv \
                   << "=1 forbids skipping)";                                                    \
    } else {                                                                                     \
      GTEST_SKIP() << orbitraceSkipReason;                                                       \
    }                                                                                            \
  } while (false)
