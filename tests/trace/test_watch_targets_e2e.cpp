// orbitrace-trace watching several targets at once, and its alerts, end to end on the
// netns testbed: two targets' reports in one JSON array, a name that cannot be looked up
// beside them, the CSV's target column, the line per round and the live table's blocks
// (tmux); the loss alert fired on a lossy target (exit status 3, the line on standard
// error, the JSON handed to --alert-exec's command) and silent on a clean route.
#include "Testbed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orbitrace {
namespace {

using nlohmann::json;

struct TRun {
  int Status;
  std::string Output;
};

// The program in the host namespace; standard error to ErrFile when given, else dropped.
// -n: no reverse lookups, whose wait would only lengthen the run.
TRun Trace(const std::string& Arguments, const std::string& ErrFile = "/dev/null") {
  TRun Run;
  Run.Status =
      RunInHost("timeout 60 " ORBITRACE_TRACE_PROGRAM " -n " + Arguments + " 2>" + ErrFile, &Run.Output);
  return Run;
}

std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

class TempDir {
public:
  TempDir()
      : FPath(std::filesystem::temp_directory_path() / ("orbitrace-targets-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(FPath);
  }
  ~TempDir() { std::filesystem::remove_all(FPath); }
  std::filesystem::path operator/(const std::string& Name) const { return FPath / Name; }

private:
  std::filesystem::path FPath;
};

class SeveralTargets : public TestbedTest {
protected:
  SeveralTargets() : TestbedTest("all-answer") {}
};

TEST_F(SeveralTargets, TwoTargetsGiveAnArrayOfTwoReports) {
  const TRun Run = Trace("--rounds 3 --interval 0.2 --json 203.0.113.10 198.51.100.6");
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  const json Reports = json::parse(Run.Output);
  ASSERT_TRUE(Reports.is_array()) << Run.Output;
  ASSERT_EQ(Reports.size(), 2u);
  struct TWant {
    const char* Target;
    size_t Hops;
  } Wants[] = {{"203.0.113.10", 4}, {"198.51.100.6", 3}};
  for (size_t I = 0; I < 2; ++I) {
    SCOPED_TRACE(Wants[I].Target);
    const json& Report = Reports[I];
    EXPECT_EQ(Report["target"], Wants[I].Target);
    EXPECT_EQ(Report["query"], Wants[I].Target);
    EXPECT_EQ(Report["rounds"], 3);
    EXPECT_TRUE(Report["error"].is_null());
    ASSERT_EQ(Report["hops"].size(), Wants[I].Hops);
    EXPECT_EQ(Report["hops"].back()["address"], Wants[I].Target);
    EXPECT_EQ(Report["hops"].back()["received"], 3);
  }

  // One target keeps the single object it always had.
  const TRun One = Trace("--rounds 2 --interval 0.2 --json 203.0.113.10");
  ASSERT_EQ(One.Status, 0) << One.Output;
  const json Single = json::parse(One.Output);
  ASSERT_TRUE(Single.is_object());
  EXPECT_FALSE(Single.contains("query"));
}

// A name the resolver cannot give fails alone: the others are watched and reported, and
// the exit status says that something failed.
TEST_F(SeveralTargets, ATargetWithoutAnAddressFailsAlone) {
  TempDir Dir;
  const TRun Run =
      Trace("--rounds 2 --interval 0.2 --json 203.0.113.10 nosuch.invalid", (Dir / "err").string());
  EXPECT_EQ(Run.Status, 1);
  const json Reports = json::parse(Run.Output);
  ASSERT_EQ(Reports.size(), 2u) << Run.Output;
  EXPECT_EQ(Reports[0]["rounds"], 2);
  EXPECT_TRUE(Reports[0]["error"].is_null());
  EXPECT_EQ(Reports[1]["query"], "nosuch.invalid");
  EXPECT_TRUE(Reports[1]["target"].is_null());
  EXPECT_EQ(Reports[1]["rounds"], 0);
  ASSERT_TRUE(Reports[1]["error"].is_string());
  EXPECT_NE(ReadFile(Dir / "err").find("orbitrace-trace: nosuch.invalid: "), std::string::npos)
      << ReadFile(Dir / "err");
}

TEST_F(SeveralTargets, TheCsvTableHasATargetColumn) {
  const TRun Run = Trace("--rounds 2 --interval 0.2 --csv 203.0.113.10 192.0.2.2");
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  std::vector<std::string> Lines;
  std::istringstream In(Run.Output);
  for (std::string Line; std::getline(In, Line);)
    Lines.push_back(Line);
  ASSERT_EQ(Lines.size(), 1u + 4 + 1) << Run.Output;  // one header, four hops, one
  EXPECT_NE(Lines[0].find(",accuracy_km,target\r"), std::string::npos) << Lines[0];
  for (size_t I = 1; I <= 4; ++I)
    EXPECT_NE(Lines[I].find(",203.0.113.10\r"), std::string::npos) << Lines[I];
  EXPECT_EQ(Lines[5].rfind("1,192.0.2.2,", 0), 0u) << Lines[5];
  EXPECT_NE(Lines[5].find(",192.0.2.2\r"), std::string::npos) << Lines[5];
}

// Off a terminal the watch's line per round starts with its target, so that the lines of
// several targets can be told apart.
TEST_F(SeveralTargets, ALinePerRoundNamesItsTarget) {
  const TRun Run =
      Trace("--watch --rounds 2 --interval 0.2 203.0.113.10 192.0.2.2 | grep -E '^[0-9.]+ [0-9]+ '");
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  for (const char* Line :
       {"203.0.113.10 1 1:0.0:", "203.0.113.10 2 1:0.0:", "192.0.2.2 1 1:0.0:", "192.0.2.2 2 1:0.0:"})
    EXPECT_NE(("\n" + Run.Output).find(std::string("\n") + Line), std::string::npos) << Line << "\n"
                                                                                     << Run.Output;
}

// tmux with a private server socket, run in the host namespace.
class TTmux {
public:
  TTmux() : FSocket("/tmp/orbitrace-targets-tmux-" + std::to_string(::getpid())) {}
  ~TTmux() { RunInHost(Command("kill-server"), nullptr); }
  std::string Command(const std::string& Arguments) const {
    return "TERM=xterm tmux -u -f /dev/null -S " + FSocket + " " + Arguments;
  }
  std::string Run(const std::string& Arguments) const {
    std::string Output;
    RunInHost(Command(Arguments), &Output);
    return Output;
  }
  std::string Capture() const { return Run("capture-pane -p -t watch"); }
  // Polls the pane (every 100 ms, at most Seconds) until it holds Part.
  bool WaitFor(const std::string& Part, int Seconds) const {
    for (int I = 0; I < Seconds * 10; ++I) {
      if (Capture().find(Part) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

private:
  std::string FSocket;
};

size_t Count(const std::string& Text, const std::string& Part) {
  size_t Found = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
    ++Found;
  return Found;
}

// Three targets in a terminal of 16 rows: a block each in its share of the rows (5 of the
// 15 a frame may take): its heading, the table's heading and header, and its first two
// hops; nothing scrolled.
TEST_F(SeveralTargets, TheLiveTableSharesTheTerminalsRows) {
  if (RunInHost("command -v tmux") != 0)
    GTEST_SKIP() << "tmux is not installed (scripts/apt-packages-tests.txt)";
  TTmux Tmux;
  const std::string Program =
      std::string(ORBITRACE_TRACE_PROGRAM) +
      " -n --watch --interval 0.3 203.0.113.10 198.51.100.6 192.0.2.2; echo EXIT=$?; sleep 60";
  ASSERT_EQ(RunInHost(Tmux.Command("new-session -d -s watch -x 100 -y 16 \"" + Program + "\"")), 0);
  ASSERT_TRUE(Tmux.WaitFor("Rounds: 4 ", 15)) << Tmux.Capture();
  const std::string Live = Tmux.Capture();
  for (const char* Heading : {"== 203.0.113.10: ", "== 198.51.100.6: ", "== 192.0.2.2: "})
    EXPECT_EQ(Count(Live, std::string("\n") + Heading) + (Live.rfind(Heading, 0) == 0), 1u) << Heading << "\n"
                                                                                            << Live;
  EXPECT_EQ(Count(Live, "Hop  Host"), 3u) << Live;
  EXPECT_EQ(Count(Live, "\n  1  192.0.2.2 "), 3u) << Live;
  EXPECT_EQ(Count(Live, "\n  2  198.51.100.2 "), 2u) << Live;
  EXPECT_EQ(Count(Live, "\n  3  198.51.100.6 "), 0u) << "a block took more than its share:\n" << Live;
  EXPECT_EQ(Tmux.Run("display -p -t watch '#{history_size}'"), "0\n") << "the table scrolled:\n" << Live;

  ASSERT_EQ(RunInHost(Tmux.Command("send-keys -t watch C-c")), 0);
  ASSERT_TRUE(Tmux.WaitFor("EXIT=", 15)) << Tmux.Capture();
  EXPECT_NE(Tmux.Capture().find("EXIT=0"), std::string::npos) << Tmux.Capture();
}

// The target drops about half of its replies: over a two-second window of ten rounds
// the loss is above 10 % but for a chance of about one in a hundred per window, and the
// run looks at eleven windows.
class LossAlert : public TestbedTest {
protected:
  LossAlert() : TestbedTest("target-loss") {}
};

TEST_F(LossAlert, FiresWithItsLineItsCommandAndExitStatus3) {
  TempDir Dir;
  const std::string Log = (Dir / "alerts.jsonl").string();
  const TRun Run = Trace("--rounds 20 --interval 0.2 --json --alert 'loss>10%/2s' --alert-exec 'cat >> " +
                             Log + "' 203.0.113.10",
                         (Dir / "err").string());
  EXPECT_EQ(Run.Status, 3) << Run.Output;
  EXPECT_EQ(json::parse(Run.Output)["rounds"], 20);
  const std::string Err = ReadFile(Dir / "err");
  std::smatch Line;
  ASSERT_TRUE(std::regex_search(
      Err, Line, std::regex(R"(alert: firing 203\.0\.113\.10 loss>10%/2s: loss (\d+\.\d)% over 2s\n)")))
      << Err;
  EXPECT_GT(std::stod(Line[1]), 10);
  // Told once: a firing rule is not told again while it holds.
  EXPECT_EQ(Err.find("alert: firing"), Err.rfind("alert: firing")) << Err;

  std::istringstream Alerts(ReadFile(Log));
  std::vector<json> Told;
  for (std::string Text; std::getline(Alerts, Text);)
    Told.push_back(json::parse(Text));
  ASSERT_GE(Told.size(), 1u) << ReadFile(Log);
  EXPECT_EQ(Told[0]["target"], "203.0.113.10");
  EXPECT_EQ(Told[0]["rule"], "loss>10%/2s");
  EXPECT_EQ(Told[0]["state"], "firing");
  EXPECT_TRUE(std::regex_match(Told[0]["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << Told[0]["time"];
  EXPECT_NEAR(Told[0]["value"].get<double>(), std::stod(Line[1]), 0.05);
  EXPECT_GT(Told[0]["value"].get<double>(), 10);
}

class CleanRouteAlert : public TestbedTest {
protected:
  CleanRouteAlert() : TestbedTest("all-answer") {}
};

TEST_F(CleanRouteAlert, StaysSilentAndTheStatusStaysZero) {
  TempDir Dir;
  const std::string Log = (Dir / "alerts.jsonl").string();
  const TRun Run = Trace(
      "--rounds 20 --interval 0.2 --json --alert 'loss>10%/2s' --alert unreachable/1s "
      "--alert-exec 'cat >> " +
          Log + "' 203.0.113.10",
      (Dir / "err").string());
  EXPECT_EQ(Run.Status, 0) << Run.Output;
  EXPECT_EQ(ReadFile(Dir / "err").find("alert:"), std::string::npos) << ReadFile(Dir / "err");
  EXPECT_FALSE(std::filesystem::exists(Log));
}

}  // namespace
}  // namespace orbitrace
