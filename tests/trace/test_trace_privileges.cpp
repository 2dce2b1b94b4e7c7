// The tracing programs given cap_net_raw by file capabilities, as an install gives them,
// run by an ordinary user whom net.ipv4.ping_group_range allows no ping socket (the host
// namespace's "1 0"): they trace over the raw sockets opened at start and hold no
// capability while they run. Root keeps tracing the same way.

#include "LoopbackServer.h"
#include "Testbed.h"
#include "common/NetnsSkip.h"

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
// One raw socket per probe that can be in flight, per family: a watch's 11 rounds
// (a 1 s time-out over the least interval of 0.1 s, and one more) of 29 TTLs each.
constexpr int kReservedPerFamily = 11 * 29;
// And one per family that reads whole reports about UDP probes.
constexpr int kWholeReportSockets = 1;
const char* const kNowhere = "http://127.0.0.1:9";

// Copies of both programs with cap_net_raw+ep (unless Capable is false), and the command
// line's network module where the program looks for it, in a directory everyone may
// read, with a home the ordinary user may write to; removed with the object.
class TCapableCopies {
public:
  explicit TCapableCopies(bool Capable = true) {
    char Name[] = "/tmp/orbitrace-caps-XXXXXX";
    if (::mkdtemp(Name) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    FDir = Name;
    fs::permissions(FDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(FDir / "lib/orbitrace");
    fs::create_directory(FDir / "bin");
    for (const char* Program : {ORBITRACE_TRACE_PROGRAM, ORBITRACE_WINDOW_PROGRAM})
      fs::copy_file(Program, FDir / "bin" / fs::path(Program).filename());
    fs::copy_file(ORBITRACE_NET_MODULE, FDir / "lib/orbitrace" / fs::path(ORBITRACE_NET_MODULE).filename());
    fs::create_directory(FDir / "home");
    const std::string Setcap =
        (Capable ? "setcap cap_net_raw+ep " + Trace() + " cap_net_raw+ep " + Window() + " && "
                 : std::string()) +
        "chown " + kNobodyId + ":" + kNobodyId + " " + Home();
    FReady = std::system(Setcap.c_str()) == 0;
  }
  ~TCapableCopies() {
    std::error_code Ignored;
    fs::remove_all(FDir, Ignored);
  }
  TCapableCopies(const TCapableCopies&) = delete;
  TCapableCopies& operator=(const TCapableCopies&) = delete;

  bool Ready() const { return FReady; }
  std::string Trace() const { return (FDir / "bin/orbitrace-trace").string(); }
  std::string Window() const { return (FDir / "bin/orbitrace").string(); }
  std::string Home() const { return (FDir / "home").string(); }

private:
  fs::path FDir;
  bool FReady = false;
};

// A program run in the host namespace, looked at while it runs.
struct TRun {
  std::string Command;
  std::string Marker;      // in its output once it is up
  std::string Setup = "";  // shell steps before it starts
  std::string Then = "";   // shell steps once Marker came ($pid is the program)
  std::string Cleanup = "";
};

// Starts the program, waits (at most 10 s) until its output holds the marker, runs the
// steps that follow, then prints the process's status lines and how many raw ICMP and
// ICMPv6 sockets it holds, stops it and prints its output after a line "--". Returns the
// "name: value" lines before that line.
std::map<std::string, std::string> WhileRunning(const TRun& Run, std::string& Output) {
  const std::string Script = Run.Setup + "out=$(mktemp); mine=$(mktemp); " + Run.Command +
                             " >$out 2>&1 & pid=$!; "
                             "for i in $(seq 100); do grep -q '" +
                             Run.Marker + "' $out && break; sleep 0.1; done; " + Run.Then +
                             "grep -E '^(Uid|CapPrm|CapEff|CapInh|CapAmb|NoNewPrivs):' /proc/$pid/status; "
                             "ls -l /proc/$pid/fd | sed -n 's/.*socket:\\[\\([0-9]*\\)\\]$/\\1/p' >$mine; "
                             "for t in raw raw6; do echo \"$t: $(awk 'NR>1 {print $10}' /proc/$pid/net/$t | "
                             "grep -cxFf $mine)\"; done; "
                             "kill $pid; wait $pid; " +
                             Run.Cleanup + "echo --; cat $out; rm -f $out $mine";
  RunInHost(Script, &Output);
  std::map<std::string, std::string> Fields;
  std::istringstream Lines(Output);
  for (std::string Line; std::getline(Lines, Line) && Line != "--";) {
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos)
      continue;
    std::istringstream Value(Line.substr(Colon + 1));
    Value >> Fields[Line.substr(0, Colon)];
  }
  return Fields;
}

class PrivilegesAllAnswer : public TestbedTest {
protected:
  PrivilegesAllAnswer() : TestbedTest("all-answer") {}
};

TEST_F(PrivilegesAllAnswer, OrdinaryUserTracesWithTheFileCapability) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  ASSERT_EQ(RunInHost("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
  TCapableCopies Copies;
  ASSERT_TRUE(Copies.Ready()) << "setcap or chown failed";
  test::TLoopbackServer Services([](const httplib::Request& Request, httplib::Response& Response) {
    if (Request.path == "/scripts/orbitrace/getgeo.php")
      Response.set_content("[]", "application/json");
    else
      Response.set_content("\x89PNG", "image/png");
  });
  struct Case {
    const char* Target;
    const std::array<const char*, 4>& Hops;
  } Cases[] = {{"203.0.113.10", kTestbedHopV4}, {"2001:db8:113::10", kTestbedHopV6}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Target);
    std::string Output;
    const int Status = RunInHost(std::string(kAsUser) + "env ORBITRACE_GEO_URL=" + Services.BaseUrl() +
                                     " ORBITRACE_MAP_URL=" + Services.BaseUrl() + " timeout 60 " +
                                     Copies.Trace() + " -n --json " + C.Target + " 2>/dev/null",
                                 &Output);
    ASSERT_EQ(Status, 0) << Output;
    const json Doc = json::parse(Output, nullptr, false);
    ASSERT_EQ(Doc["hops"].size(), 4u) << Output;
    for (size_t I = 0; I < 4; ++I)
      EXPECT_EQ(Doc["hops"][I]["address"], C.Hops[I]);
    EXPECT_EQ(Doc["hops"][3]["result"], "success");
  }
}

// No capability and no ping socket allowed: UDP and TCP trace the whole route in both
// families, the default trace falls back to UDP and says so, and only an explicit ICMP
// trace fails, with both remedies.
TEST_F(PrivilegesAllAnswer, NoPrivilegeAtAllTracesWithUdpAndTcp) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to trace outside the testbed";
  ASSERT_EQ(RunInHost("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
  TCapableCopies Copies(false);
  ASSERT_TRUE(Copies.Ready()) << "chown failed";
  test::TLoopbackServer Services([](const httplib::Request&, httplib::Response& Response) {
    Response.set_content("[]", "application/json");
  });
  struct Case {
    const char* Options;
    const char* Target;
    const std::array<const char*, 4>& Hops;
    bool FallsBack;
  } Cases[] = {
      {"", "203.0.113.10", kTestbedHopV4, true},
      {"", "2001:db8:113::10", kTestbedHopV6, true},
      {"-P udp --parallel", "203.0.113.10", kTestbedHopV4, false},
      {"-P tcp", "203.0.113.10", kTestbedHopV4, false},
      {"-P tcp -p 80 --parallel", "2001:db8:113::10", kTestbedHopV6, false},
      {"-P udp --classic", "2001:db8:113::10", kTestbedHopV6, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Options) + " " + C.Target);
    std::string Output;
    const int Status =
        RunInHost(std::string(kAsUser) + "env ORBITRACE_GEO_URL=" + Services.BaseUrl() + " timeout 60 " +
                      Copies.Trace() + " -n --json " + C.Options + " " + C.Target + " 2>&1",
                  &Output);
    ASSERT_EQ(Status, 0) << Output;
    EXPECT_EQ(Output.find("tracing with UDP to port 33434 instead") != std::string::npos, C.FallsBack)
        << Output;
    const json Doc = json::parse(Output.substr(Output.find('{')), nullptr, false);
    EXPECT_EQ(Doc["probe"]["fallback"].is_string(), C.FallsBack) << Output;
    ASSERT_EQ(Doc["hops"].size(), 4u) << Output;
    for (size_t I = 0; I < 4; ++I)
      EXPECT_EQ(Doc["hops"][I]["address"], C.Hops[I]);
    EXPECT_EQ(Doc["hops"][3]["result"], "success");
  }

  std::string Output;
  const int Status = RunInHost(std::string(kAsUser) + "env ORBITRACE_GEO_URL=" + kNowhere + " timeout 60 " +
                                   Copies.Trace() + " -n -P icmp 203.0.113.10 2>&1",
                               &Output);
  EXPECT_EQ(Status, 1) << Output;
  EXPECT_NE(Output.find("ping_group_range"), std::string::npos) << Output;
  EXPECT_NE(Output.find("cap_net_raw"), std::string::npos) << Output;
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
  TCapableCopies Copies;
  ASSERT_TRUE(Copies.Ready()) << "setcap or chown failed";
  struct Case {
    const char* Who;
    std::string Command;
    const char* Uid;
  } Cases[] = {
      {"ordinary user, file capability", std::string(kAsUser) + Copies.Trace(), kNobodyId},
      {"root", ORBITRACE_TRACE_PROGRAM, "0"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Who);
    std::string Output;
    const auto Status =
        WhileRunning({std::string("env ORBITRACE_GEO_URL=") + kNowhere + " ORBITRACE_MAP_URL=" + kNowhere +
                          " " + C.Command + " -n 203.0.113.10",
                      "198.51.100.6"},
                     Output);
    EXPECT_EQ(Status.count("Uid") ? Status.at("Uid") : "", C.Uid) << Output;
    for (const char* Field : {"CapPrm", "CapEff", "CapInh", "CapAmb"})
      EXPECT_EQ(Status.count(Field) ? Status.at(Field) : "", "0000000000000000") << Field << "\n" << Output;
    EXPECT_EQ(Status.count("NoNewPrivs") ? Status.at("NoNewPrivs") : "", "1") << Output;
    EXPECT_EQ(Status.count("raw") ? Status.at("raw") : "",
              std::to_string(kReservedPerFamily + kWholeReportSockets))
        << Output;
    EXPECT_EQ(Status.count("raw6") ? Status.at("raw6") : "",
              std::to_string(kReservedPerFamily + kWholeReportSockets))
        << Output;
    EXPECT_NE(Output.find(" 3  198.51.100.6  "), std::string::npos) << Output;
  }
}

// The window on a virtual display, driven as a user would: the target typed into the
// field, Enter. Returns the process's status lines as WhileRunning does, with
// "expired": the routers' time-exceeded answers that reached the host namespace meanwhile
// (3 when it traced).
std::map<std::string, std::string> TraceInWindow(const TCapableCopies& Copies, std::string& Output) {
  // Time-exceeded messages this namespace received (IcmpMsg InType11).
  const std::string Expired =
      "expired() { awk '/^IcmpMsg:/ { if (!h) { for (i = 2; i <= NF; i++) if ($i == \"InType11\") c = i; h = "
      "1 }"
      " else print (c ? $c : 0) }' /proc/net/snmp; }; ";
  TRun Run;
  Run.Setup =
      Expired +
      "display=$(mktemp); Xvfb -displayfd 3 -ac -nolisten tcp -screen 0 1280x1024x24 3>$display "
      "2>/dev/null & xpid=$!; "
      "for i in $(seq 50); do [ -s $display ] && break; sleep 0.1; done; export DISPLAY=:$(cat $display); ";
  Run.Command = std::string(kAsUser) + "env HOME=" + Copies.Home() + " XDG_RUNTIME_DIR=" + Copies.Home() +
                " XDG_CONFIG_HOME=" + Copies.Home() + " ORBITRACE_TIMING=1 ORBITRACE_GEO_URL=" + kNowhere +
                " ORBITRACE_MAP_URL=" + kNowhere + " " + Copies.Window();
  Run.Marker = "first paint";
  Run.Then =
      "before=$(expired); wid=$(xdotool search --onlyvisible --pid $pid | head -1); "
      "xdotool mousemove --window \"$wid\" 20 20 type --delay 20 203.0.113.10; xdotool key Return; "
      "for i in $(seq 100); do [ $(( $(expired) - before )) -ge 3 ] && break; sleep 0.1; done; "
      "echo \"expired: $(( $(expired) - before ))\"; ";
  Run.Cleanup = "kill $xpid; wait $xpid; rm -f $display; ";
  return WhileRunning(Run, Output);
}

// With the file capability, the window traces while it holds no capability.
TEST_F(PrivilegesSilentTarget, WindowTracesWithoutCapability) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to run the window outside the testbed";
  if (RunInHost("command -v Xvfb && command -v xdotool") != 0)
    ORBITRACE_NETNS_SKIP("needs Xvfb and xdotool");
  ASSERT_EQ(RunInHost("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
  TCapableCopies Copies;
  ASSERT_TRUE(Copies.Ready()) << "setcap or chown failed";
  std::string Output;
  const auto Status = TraceInWindow(Copies, Output);
  ASSERT_NE(Output.find("first paint"), std::string::npos) << Output;
  EXPECT_EQ(Status.count("expired") ? Status.at("expired") : "", "3")
      << "routers' answers to the window's probes\n"
      << Output;
  EXPECT_EQ(Status.count("Uid") ? Status.at("Uid") : "", kNobodyId) << Output;
  for (const char* Field : {"CapPrm", "CapEff", "CapInh", "CapAmb"})
    EXPECT_EQ(Status.count(Field) ? Status.at(Field) : "", "0000000000000000") << Field << "\n" << Output;
  EXPECT_EQ(Status.count("NoNewPrivs") ? Status.at("NoNewPrivs") : "", "1") << Output;
  EXPECT_EQ(Status.count("raw") ? Status.at("raw") : "",
            std::to_string(kReservedPerFamily + kWholeReportSockets))
      << Output;
  EXPECT_EQ(Status.count("raw6") ? Status.at("raw6") : "",
            std::to_string(kReservedPerFamily + kWholeReportSockets))
      << Output;
}

// A fresh install with no capability, for a user allowed no ping socket: the window
// traces with UDP instead of refusing, with no raw socket at all.
TEST_F(PrivilegesSilentTarget, WindowWithNoPrivilegeTracesWithUdp) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to run the window outside the testbed";
  if (RunInHost("command -v Xvfb && command -v xdotool") != 0)
    ORBITRACE_NETNS_SKIP("needs Xvfb and xdotool");
  ASSERT_EQ(RunInHost("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
  TCapableCopies Copies(false);
  ASSERT_TRUE(Copies.Ready()) << "chown failed";
  std::string Output;
  const auto Status = TraceInWindow(Copies, Output);
  ASSERT_NE(Output.find("first paint"), std::string::npos) << Output;
  EXPECT_EQ(Status.count("expired") ? Status.at("expired") : "", "3")
      << "routers' answers to the window's probes\n"
      << Output;
  EXPECT_EQ(Status.count("raw") ? Status.at("raw") : "", "0") << Output;
  EXPECT_EQ(Status.count("raw6") ? Status.at("raw6") : "", "0") << Output;
}

}  // namespace
}  // namespace orbitrace
