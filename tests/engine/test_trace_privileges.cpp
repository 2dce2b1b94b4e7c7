// The tracing programs given cap_net_raw by file capabilities, as an install gives them,
// run by an ordinary user whom net.ipv4.ping_group_range allows no ping socket (the host
// namespace's "1 0"): they trace over the raw sockets opened at start and hold no
// capability while they run. Root keeps tracing the same way.

#include "LoopbackServer.h"
#include "Testbed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace orbitrace {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The ordinary user: nobody, with no supplementary group.
const char* const kAsUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
constexpr const char* kNobodyId = "65534";
// One raw socket per probe that can be in flight (MaxTtl), per family.
constexpr int kReservedPerFamily = 29;
const char* const kNowhere = "http://127.0.0.1:9";

// Copies of both programs with cap_net_raw+ep in a directory everyone may read, with a
// home the ordinary user may write to; removed with the object.
class TCapableCopies {
public:
  TCapableCopies() {
    char name[] = "/tmp/orbitrace-caps-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    FDir = name;
    fs::permissions(FDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* program : {ORBITRACE_TRACE_PROGRAM, ORBITRACE_WINDOW_PROGRAM})
      fs::copy_file(program, FDir / fs::path(program).filename());
    fs::create_directory(FDir / "home");
    const std::string setcap = "setcap cap_net_raw+ep " + Trace() + " cap_net_raw+ep " + Window() +
                               " && chown " + kNobodyId + ":" + kNobodyId + " " + Home();
    FReady = std::system(setcap.c_str()) == 0;
  }
  ~TCapableCopies() {
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }
  TCapableCopies(const TCapableCopies&) = delete;
  TCapableCopies& operator=(const TCapableCopies&) = delete;

  bool Ready() const { return FReady; }
  std::string Trace() const { return (FDir / "orbitrace-trace").string(); }
  std::string Window() const { return (FDir / "orbitrace").string(); }
  std::string Home() const { return (FDir / "home").string(); }

private:
  fs::path FDir;
  bool FReady = false;
};

// Starts Command in the host namespace, waits (at most 10 s) until its output holds
// Marker, then prints the process's status lines and how many raw ICMP and ICMPv6
// sockets it holds, stops it and prints its output after a line "--".
std::map<std::string, std::string> WhileRunning(const std::string& Command, const std::string& Marker,
                                                std::string& Output) {
  const std::string script =
      "out=$(mktemp); mine=$(mktemp); " + Command + " >$out 2>&1 & pid=$!; "
      "for i in $(seq 100); do grep -q '" + Marker + "' $out && break; sleep 0.1; done; "
      "grep -E '^(Uid|CapPrm|CapEff|CapInh|CapAmb|NoNewPrivs):' /proc/$pid/status; "
      "ls -l /proc/$pid/fd | sed -n 's/.*socket:\\[\\([0-9]*\\)\\]$/\\1/p' >$mine; "
      "for t in raw raw6; do echo \"$t: $(awk 'NR>1 {print $10}' /proc/$pid/net/$t | grep -cxFf $mine)\"; done; "
      "kill $pid; wait $pid; echo --; cat $out; rm -f $out $mine";
  RunInHost(script, &Output);
  std::map<std::string, std::string> fields;
  std::istringstream lines(Output);
  for (std::string line; std::getline(lines, line) && line != "--";) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream value(line.substr(colon + 1));
    value >> fields[line.substr(0, colon)];
  }
  return fields;
}

class PrivilegesAllAnswer : public TestbedTest {
protected:
  PrivilegesAllAnswer() : TestbedTest("all-answer") {}
};

TEST_F(PrivilegesAllAnswer, OrdinaryUserTracesWithTheFileCapability) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  ASSERT_EQ(RunInHost("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
  TCapableCopies copies;
  ASSERT_TRUE(copies.Ready()) << "setcap or chown failed";
  test::TLoopbackServer services([](const httplib::Request& Request, httplib::Response& Response) {
    if (Request.path == "/scripts/orbitrace/getgeo.php") Response.set_content("[]", "application/json");
    else Response.set_content("\x89PNG", "image/png");
  });
  struct Case {
    const char* Target;
    const std::array<const char*, 4>& Hops;
  } cases[] = {{"203.0.113.10", TestbedHopV4}, {"2001:db8:113::10", TestbedHopV6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    std::string output;
    const int status = RunInHost(std::string(kAsUser) + "env ORBITRACE_GEO_URL=" + services.BaseUrl() +
                                     " ORBITRACE_MAP_URL=" + services.BaseUrl() + " timeout 60 " +
                                     copies.Trace() + " -n --json " + c.Target + " 2>/dev/null",
                                 &output);
    ASSERT_EQ(status, 0) << output;
    const json doc = json::parse(output, nullptr, false);
    ASSERT_EQ(doc["hops"].size(), 4u) << output;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(doc["hops"][i]["address"], c.Hops[i]);
    EXPECT_EQ(doc["hops"][3]["result"], "success");
  }
}

class PrivilegesSilentTarget : public TestbedTest {
protected:
  PrivilegesSilentTarget() : TestbedTest("silent-target") {}
};

// While the trace waits on the silent target: no capability is left, no new one can
// come, and the raw sockets it traces with were opened before they went.
TEST_F(PrivilegesSilentTarget, NoCapabilityWhileTracing) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  ASSERT_EQ(RunInHost("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
  TCapableCopies copies;
  ASSERT_TRUE(copies.Ready()) << "setcap or chown failed";
  struct Case {
    const char* Who;
    std::string Command;
    const char* Uid;
  } cases[] = {
      {"ordinary user, file capability", std::string(kAsUser) + copies.Trace(), kNobodyId},
      {"root", ORBITRACE_TRACE_PROGRAM, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Who);
    std::string output;
    const auto status = WhileRunning(std::string("env ORBITRACE_GEO_URL=") + kNowhere + " ORBITRACE_MAP_URL=" +
                                         kNowhere + " " + c.Command + " -n 203.0.113.10",
                                     "198.51.100.6", output);
    EXPECT_EQ(status.count("Uid") ? status.at("Uid") : "", c.Uid) << output;
    for (const char* field : {"CapPrm", "CapEff", "CapInh", "CapAmb"})
      EXPECT_EQ(status.count(field) ? status.at(field) : "", "0000000000000000") << field << "\n" << output;
    EXPECT_EQ(status.count("NoNewPrivs") ? status.at("NoNewPrivs") : "", "1") << output;
    EXPECT_EQ(status.count("raw") ? status.at("raw") : "", std::to_string(kReservedPerFamily)) << output;
    EXPECT_EQ(status.count("raw6") ? status.at("raw6") : "", std::to_string(kReservedPerFamily)) << output;
    EXPECT_NE(output.find(" 3  198.51.100.6  "), std::string::npos) << output;
  }
}

// The window, up on Qt's offscreen platform: the same.
TEST_F(PrivilegesSilentTarget, WindowHoldsNoCapability) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to run the window outside the testbed";
  ASSERT_EQ(RunInHost("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
  TCapableCopies copies;
  ASSERT_TRUE(copies.Ready()) << "setcap or chown failed";
  std::string output;
  const auto status =
      WhileRunning(std::string(kAsUser) + "env HOME=" + copies.Home() + " XDG_RUNTIME_DIR=" + copies.Home() +
                       " XDG_CONFIG_HOME=" + copies.Home() + " QT_QPA_PLATFORM=offscreen ORBITRACE_TIMING=1" +
                       " ORBITRACE_GEO_URL=" + kNowhere + " ORBITRACE_MAP_URL=" + kNowhere + " " + copies.Window(),
                   "first paint", output);
  ASSERT_NE(output.find("first paint"), std::string::npos) << output;
  EXPECT_EQ(status.count("Uid") ? status.at("Uid") : "", kNobodyId) << output;
  for (const char* field : {"CapPrm", "CapEff", "CapInh", "CapAmb"})
    EXPECT_EQ(status.count(field) ? status.at(field) : "", "0000000000000000") << field << "\n" << output;
  EXPECT_EQ(status.count("NoNewPrivs") ? status.at("NoNewPrivs") : "", "1") << output;
  EXPECT_EQ(status.count("raw") ? status.at("raw") : "", std::to_string(kReservedPerFamily)) << output;
  EXPECT_EQ(status.count("raw6") ? status.at("raw6") : "", std::to_string(kReservedPerFamily)) << output;
}

}  // namespace
}  // namespace orbitrace
