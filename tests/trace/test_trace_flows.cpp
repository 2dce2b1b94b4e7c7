// orbitrace-trace through equal-cost paths (the testbed's ecmp scenario: r2b beside r2,
// r1 balancing by addresses and ports): one UDP flow keeps one path round after round,
// classic UDP wanders over both, and 16 flows find both routers at once.

#include "LoopbackServer.h"
#include "Testbed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>

namespace orbitrace {
namespace {

using nlohmann::json;

// TTL 2 through each of the parallel routers, by family.
const std::set<std::string> kBothV4 = {"198.51.100.2", "198.51.100.10"};
const std::set<std::string> kBothV6 = {"2001:db8:12::2", "2001:db8:14::2"};

class Flows : public TestbedTest {
protected:
  Flows() : TestbedTest("ecmp") {}

  // Runs the program with Options in the host namespace, places known for none; its JSON
  // document.
  json Run(const std::string& Options) {
    std::string Output;
    const int Status =
        RunInHost(std::string("env ORBITRACE_GEO_URL=") + FServices->BaseUrl() + " timeout 60 " +
                      ORBITRACE_TRACE_PROGRAM + " -n --json " + Options + " 2>/dev/null",
                  &Output);
    EXPECT_EQ(Status, 0) << Options << "\n" << Output;
    return json::parse(Output, nullptr, false);
  }

  // The service listens on the host namespace's loopback: made once the test is there.
  void SetUp() override {
    TestbedTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    FServices =
        std::make_unique<test::TLoopbackServer>([](const httplib::Request&, httplib::Response& Response) {
          Response.set_content("[]", "application/json");
        });
  }
  void TearDown() override {
    FServices.reset();
    TestbedTest::TearDown();
  }

private:
  std::unique_ptr<test::TLoopbackServer> FServices;
};

// The addresses a watch's report lists at TTL 2.
std::set<std::string> WatchResponders(const json& Report) {
  std::set<std::string> Addresses;
  for (const auto& Responder : Report["hops"][1]["responders"])
    Addresses.insert(Responder["address"].get<std::string>());
  return Addresses;
}

TEST_F(Flows, OneFlowKeepsOnePathAndClassicUdpDoesNot) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  struct Case {
    const char* Target;
    const std::set<std::string>& Both;
  } Cases[] = {{"203.0.113.10", kBothV4}, {"2001:db8:113::10", kBothV6}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Target);
    for (const char* Kind : {"-P udp", "-P tcp"}) {
      const std::set<std::string> Steady =
          WatchResponders(Run(std::string(Kind) + " --rounds 20 --interval 0.1 " + C.Target));
      ASSERT_EQ(Steady.size(), 1u) << Kind;
      EXPECT_EQ(C.Both.count(*Steady.begin()), 1u) << *Steady.begin();
    }
    // A port per probe: over 20 rounds the odds that every probe takes one path are 2^-19.
    EXPECT_EQ(WatchResponders(Run(std::string("-P udp --classic --rounds 20 --interval 0.1 ") + C.Target)),
              C.Both);
  }
}

TEST_F(Flows, SixteenFlowsFindBothRouters) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  struct Case {
    const char* Options;
    const char* Target;
    const std::set<std::string>& Both;
    const char* Count;  // what a responder's answers are counted by
    unsigned Answers;   // over both routers: every flow answers in the testbed
  } Cases[] = {
      {"-P udp --flows 16", "203.0.113.10", kBothV4, "flows", 16},
      {"-P tcp --flows 16 --parallel", "2001:db8:113::10", kBothV6, "flows", 16},
      {"-P udp --flows 16 --rounds 3 --interval 0.2", "2001:db8:113::10", kBothV6, "received", 48},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Options);
    const json Report = Run(std::string(C.Options) + " " + C.Target);
    ASSERT_EQ(Report["hops"].size(), 4u) << Report.dump();
    std::set<std::string> Found;
    unsigned Answers = 0;
    for (const auto& Responder : Report["hops"][1]["responders"]) {
      Found.insert(Responder["address"].get<std::string>());
      Answers += Responder[C.Count].get<unsigned>();
    }
    EXPECT_EQ(Found, C.Both) << Report["hops"][1].dump();
    EXPECT_EQ(Answers, C.Answers) << Report["hops"][1].dump();
    EXPECT_EQ(Report["hops"][3]["address"], C.Target);
  }
}

}  // namespace
}  // namespace orbitrace
