// orbitrace-server --watch scraped by the real Prometheus server, both inside the
// testbed's host namespace: the hop series of the all-answer route reach Prometheus's
// HTTP API; a reload keeps the figures of a target that stays and a bad file leaves
// the watches going; the shipped rules, scrape sample and dashboard load and name only
// series that exist.

#include "Testbed.h"
#include "services/DaemonProcess.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kScrapeWait = 30s;
// Directory of the Prometheus files shipped from the source tree. The dashboard, rules and scrape
// sample are read from here, so the tests check those files and not copies.
const std::string kPackaging = std::string(ORBITRACE_SOURCE_DIR) + "/packaging/prometheus";

// A free loopback port of this namespace (closed again for the child to take).
int FreePort() {
  const int Socket = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof(Address);
  // Binding to port 0 lets the kernel choose a free port. getsockname then writes the chosen port
  // back into Address.
  bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
  getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Size);
  close(Socket);
  return ntohs(Address.sin_port);
}

// A child process with its output in a file; killed and reaped when the test ends.
class TChild {
public:
  // Args is taken by value because posix_spawnp wants non-const char* arguments. Argv points into
  // these strings, so they stay alive for the spawn. The program in Argv[0] is looked up on PATH.
  TChild(std::vector<std::string> Args, const std::string& OutputFile) {
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, OutputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stderr is made a copy of the stdout just opened on OutputFile, so both streams land in one
    // file. The tests print that file when an assertion fails.
    posix_spawn_file_actions_adddup2(&Actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> Argv;
    for (auto& A : Args)
      Argv.push_back(A.data());
    Argv.push_back(nullptr);
    // On a failed spawn FPid is set to -1. Started() then reports false, and the destructor kills
    // nothing.
    if (posix_spawnp(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
  }
  // The child is killed and then reaped, so no zombie remains. Because TChild is a local of the
  // test body, this runs before TearDown removes Dir with the child's files.
  ~TChild() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  bool Started() const { return FPid > 0; }

private:
  pid_t FPid = -1;
};

std::string ReadFile(const fs::path& Path) {
  std::ifstream In(Path);
  // An unreadable or missing file gives an empty string, because the stream fails and the iterator
  // starts at end.
  return std::string(std::istreambuf_iterator<char>(In), {});
}

void WriteFile(const fs::path& Path, const std::string& Text) {
  // The temporary stream is flushed and closed at the end of the statement. The file is therefore
  // complete before any following SIGHUP asks the server to reread it.
  std::ofstream(Path) << Text;
}

// The value of Family's sample whose labels hold Labels, or -1.
double SampleOf(const std::string& Metrics, const std::string& Family, const std::string& Labels) {
  std::istringstream In(Metrics);
  for (std::string Line; std::getline(In, Line);)
    if (Line.rfind(Family + "{", 0) == 0 && Line.find(Labels) != std::string::npos)
      return std::stod(Line.substr(Line.rfind(' ') + 1));
  return -1;
}

class MonitorPrometheusTest : public TestbedTest {
protected:
  // The testbed is brought up with the "all-answer" scenario in TestbedTest::SetUp.
  MonitorPrometheusTest() : TestbedTest("all-answer") {}
  void SetUp() override {
    TestbedTest::SetUp();
    // A skipped SetUp returns before Dir is set, so TearDown finds Dir empty and removes nothing.
    if (IsSkipped())
      return;
    // Every child is spawned from this thread, so it inherits the host namespace the base SetUp
    // entered, and all loopback addresses below are that namespace's.
    ASSERT_TRUE(InHostNamespace());
    // The pid in the name keeps concurrent runs apart. remove_all clears what an earlier run with
    // the same pid left behind.
    Dir = fs::temp_directory_path() / ("orbitrace-monitor-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override {
    if (!Dir.empty())
      fs::remove_all(Dir);
    TestbedTest::TearDown();
  }
  // The server watching WatchText, listening on a loopback port of the host namespace.
  std::unique_ptr<test::TDaemon> StartServer(const std::string& WatchText, std::string& BaseUrl) {
    WriteFile(Dir / "watch.yml", WatchText);
    auto Server = std::make_unique<test::TDaemon>(
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--data", ORBITRACE_TEST_DATA_DIR, "--watch",
                                 (Dir / "watch.yml").string()},
        (Dir / "server.err").string());
    if (!Server->Listening(BaseUrl))
      ADD_FAILURE() << BaseUrl << "\n" << ReadFile(Dir / "server.err");
    return Server;
  }
  std::string Scrape(const std::string& BaseUrl) {
    httplib::Client Client(BaseUrl);
    // Any failure, whether no connection, a timeout or a status other than 200, yields an empty
    // string. SampleOf then gives -1, which the polling loops treat as "not yet".
    Client.set_read_timeout(5, 0);
    const auto Reply = Client.Get("/metrics");
    return Reply && Reply->status == 200 ? Reply->body : std::string();
  }
  fs::path Dir;
};

TEST_F(MonitorPrometheusTest, PrometheusScrapesTheHopSeries) {
  std::string BaseUrl;
  const auto Server = StartServer("targets:\n  - target: 203.0.113.10\n    interval: 500ms\n", BaseUrl);
  ASSERT_EQ(BaseUrl.rfind("http://127.0.0.1:", 0), 0u) << BaseUrl;
  const std::string ServerAddress = BaseUrl.substr(std::string("http://").size());

  const int PromPort = FreePort();
  // Scraping and evaluating every second lets the hop series show up well within kScrapeWait.
  WriteFile(Dir / "prometheus.yml",
            "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
            "scrape_configs:\n  - job_name: orbitrace\n    static_configs:\n"
            "      - targets: ['" +
                ServerAddress + "']\n");
  // The TSDB is kept inside Dir, so TearDown removes it with the rest.
  TChild Prometheus({"prometheus", "--config.file=" + (Dir / "prometheus.yml").string(),
                     "--storage.tsdb.path=" + (Dir / "tsdb").string(),
                     "--web.listen-address=127.0.0.1:" + std::to_string(PromPort)},
                    (Dir / "prometheus.log").string());
  // Started() only says that posix_spawnp succeeded, which it does not when no prometheus binary
  // is on PATH.
  ASSERT_TRUE(Prometheus.Started()) << "prometheus (Debian's package) is not installed";

  // Until Prometheus has scraped the four hops of the route, bounded in time.
  httplib::Client Client("127.0.0.1", PromPort);
  // Short timeouts let the loop retry quickly while Prometheus is still starting and refusing
  // connections.
  Client.set_connection_timeout(1, 0);
  Client.set_read_timeout(2, 0);
  std::set<std::string> Ttls;
  std::map<std::string, std::string> Responders;
  const auto Deadline = std::chrono::steady_clock::now() + kScrapeWait;
  // Ttls is rebuilt from each answer, so the loop ends only when a single query shows all four
  // TTLs with a received count above zero, or when the deadline passes.
  while (Ttls.size() < 4 && std::chrono::steady_clock::now() < Deadline) {
    std::this_thread::sleep_for(500ms);
    const auto Reply = Client.Get("/api/v1/query?query=orbitrace_hop_received_total");
    if (!Reply || Reply->status != 200)
      continue;
    // The Prometheus API returns each instant value as [timestamp, "number as string"]. That is
    // why value[1] is read as a string and converted with stod.
    const auto Answer = nlohmann::json::parse(Reply->body);
    Ttls.clear();
    for (const auto& Series : Answer["data"]["result"])
      if (Series["metric"]["target"] == "203.0.113.10" &&
          std::stod(Series["value"][1].get<std::string>()) > 0) {
        Ttls.insert(Series["metric"]["ttl"].get<std::string>());
        Responders[Series["metric"]["ttl"]] = Series["metric"]["responder"];
      }
  }
  ASSERT_EQ(Ttls, (std::set<std::string>{"1", "2", "3", "4"})) << ReadFile(Dir / "prometheus.log");
  // TTL I+1 must have been answered by the I-th testbed hop address.
  for (size_t I = 0; I < kTestbedHopV4.size(); ++I)
    EXPECT_EQ(Responders[std::to_string(I + 1)], kTestbedHopV4[I]);

  // The dashboard names only families the server serves.
  const std::string Metrics = Scrape(BaseUrl);
  std::set<std::string> Served;
  // Each "# TYPE orbitrace_… " line names one family the server serves. The capture group collects
  // those names.
  const std::regex Type("# TYPE (orbitrace_[a-z_]+) ");
  for (auto It = std::sregex_iterator(Metrics.begin(), Metrics.end(), Type); It != std::sregex_iterator();
       ++It)
    Served.insert((*It)[1]);
  const auto Dashboard = nlohmann::json::parse(ReadFile(kPackaging + "/orbitrace-dashboard.json"));
  std::set<std::string> Named;
  const std::regex Name("orbitrace_[a-z_]+");
  // Each string in the dashboard is searched for metric names, and arrays and objects are walked
  // recursively. The is_structured check is needed because nlohmann::json iterates a scalar as one
  // element, itself, which would recurse without end.
  std::function<void(const nlohmann::json&)> Walk = [&](const nlohmann::json& Node) {
    if (Node.is_string()) {
      const std::string Text = Node.get<std::string>();
      for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Name); It != std::sregex_iterator(); ++It)
        Named.insert(It->str());
    }
    for (const auto& Child : Node)
      if (Node.is_structured())
        Walk(Child);
  };
  Walk(Dashboard);
  // Requiring at least five names stops a walk that found nothing from passing the check below
  // without testing anything.
  EXPECT_GE(Named.size(), 5u);
  for (const std::string& Family : Named)
    EXPECT_TRUE(Served.count(Family)) << Family << " is not served";
  EXPECT_TRUE(Served.count("orbitrace_hop_received_total"));
}

TEST_F(MonitorPrometheusTest, ReloadKeepsATargetThatStaysAndABadFileChangesNothing) {
  std::string BaseUrl;
  // The same item text is reused in every rewrite, so the kept target's spec, and with it its key,
  // stays the same across reloads.
  const std::string Kept = "  - target: 203.0.113.10\n    interval: 500ms\n";
  const auto Server = StartServer(
      "targets:\n" + Kept + "  - target: 198.51.100.6\n    protocol: udp\n    interval: 500ms\n", BaseUrl);
  const std::string Rounds = "orbitrace_watch_rounds_total";
  // This waits for at least four counted rounds of the kept target, about 2 s at 500 ms, so that a
  // reset counter would show as a drop.
  double Before = -1;
  for (const auto Deadline = std::chrono::steady_clock::now() + 10s;
       Before < 4 && std::chrono::steady_clock::now() < Deadline; std::this_thread::sleep_for(250ms))
    Before = SampleOf(Scrape(BaseUrl), Rounds, "target=\"203.0.113.10\"");
  ASSERT_GE(Before, 4);

  // One target dropped: the other goes on counting from where it was.
  WriteFile(Dir / "watch.yml", "targets:\n" + Kept);
  Server->Signal(SIGHUP);
  // Gone starts at 0 so that the loop runs at least once. It stops once the dropped target has no
  // rounds line left (-1).
  double Gone = 0;
  for (const auto Deadline = std::chrono::steady_clock::now() + 10s;
       Gone >= 0 && std::chrono::steady_clock::now() < Deadline; std::this_thread::sleep_for(250ms))
    Gone = SampleOf(Scrape(BaseUrl), Rounds, "target=\"198.51.100.6\"");
  EXPECT_EQ(Gone, -1) << "the dropped target still has series";
  const double AfterReload = SampleOf(Scrape(BaseUrl), Rounds, "target=\"203.0.113.10\"");
  // A restarted watch would count again from 0, so a value at least Before shows the figures were
  // kept.
  EXPECT_GE(AfterReload, Before);

  // A bad file: refused with its line, the watch goes on.
  WriteFile(Dir / "watch.yml", "targets:\n" + Kept + "    protocol: sctp\n");
  Server->Signal(SIGHUP);
  bool Refused = false;
  for (const auto Deadline = std::chrono::steady_clock::now() + 10s;
       !Refused && std::chrono::steady_clock::now() < Deadline; std::this_thread::sleep_for(250ms))
    Refused =
        ReadFile(Dir / "server.err").find("line 4: protocol wants icmp, udp or tcp") != std::string::npos;
  EXPECT_TRUE(Refused) << ReadFile(Dir / "server.err");
  // One second is about two 500 ms rounds. The counter must have grown, showing the refused reload
  // left the running watch in place.
  std::this_thread::sleep_for(1s);
  EXPECT_GT(SampleOf(Scrape(BaseUrl), Rounds, "target=\"203.0.113.10\""), AfterReload);

  Server->Signal(SIGTERM);
  const int Status = Server->Wait();
  // After SIGTERM the server must exit on its own with status 0, not by a signal.
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

TEST(MonitorFiles, ABadWatchFileStopsTheServerWithItsLine) {
  const fs::path File =
      fs::temp_directory_path() / ("orbitrace-bad-watch-" + std::to_string(getpid()) + ".yml");
  WriteFile(File, "targets:\n  - target: 203.0.113.10\n    flows: 40\n");
  const fs::path Err = File.string() + ".err";
  test::TDaemon Server({"--listen", "127.0.0.1:0", "--watch", File.string()}, Err.string());
  EXPECT_EQ(Server.FirstLine(), "");  // never listens
  const int Status = Server.Wait();
  // Exit status 2 marks a bad watch file at start. A bad file on reload, in the test above, keeps
  // the server running instead.
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 2) << Status;
  EXPECT_NE(ReadFile(Err).find(File.string() + ": line 3: flows wants a number from 1 to 32"),
            std::string::npos)
      << ReadFile(Err);
  // This test has no fixture Dir, so it removes its two files itself.
  fs::remove(File);
  fs::remove(Err);
}

TEST(MonitorFiles, PromtoolAcceptsTheRulesAndTheScrapeSample) {
  // std::system runs `command -v` through sh, which fails when promtool is not on PATH.
  if (std::system("command -v promtool >/dev/null") != 0)
    GTEST_SKIP() << "promtool (Debian's prometheus package) is not installed";
  // std::system returns the wait status, which is 0 only when promtool exited with 0.
  EXPECT_EQ(std::system(("promtool check rules " + kPackaging + "/orbitrace-rules.yml").c_str()), 0);
  EXPECT_EQ(std::system(("promtool check config " + kPackaging + "/prometheus.yml").c_str()), 0);
}

}  // namespace
}  // namespace orbitrace
