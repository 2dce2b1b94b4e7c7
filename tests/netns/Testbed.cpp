#include "Testbed.h"

#include "common/NetnsSkip.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace orbitrace {

namespace {

constexpr const char* LockFile = "/run/lock/orbitrace-testbed.lock";
// Other suites (the end-to-end traces) hold the testbed for minutes; stay below the
// 300 s that ctest gives one test.
constexpr unsigned LockWaitSeconds = 240;

std::string ShellQuote(const std::string& Text) {
  std::string quoted = "'";
  for (char c : Text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int RunCommand(const std::string& Command, std::string* Output) {
  FILE* pipe = popen((Command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 512> chunk;
  std::string text;
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) text.append(chunk.data(), n);
  const int status = pclose(pipe);
  if (Output != nullptr) *Output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Script() { return ShellQuote(ORTB_TESTBED_SCRIPT); }

// Whether this process may create a network namespace at all, tried in a child.
bool CanUnshareNetwork() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Errno(const std::string& What) { return What + ": " + std::strerror(errno); }

// A blocking wait, so that the kernel hands the lock over as soon as it is free (polling
// loses the race to a process that takes it again at once); an alarm bounds the wait.
bool LockWithin(int Fd, unsigned Seconds) {
  struct sigaction interrupt {}, previous {};
  interrupt.sa_handler = [](int) {};
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;  // no SA_RESTART: the alarm must end the wait
  sigaction(SIGALRM, &interrupt, &previous);
  alarm(Seconds);
  const bool locked = flock(Fd, LOCK_EX) == 0;
  alarm(0);
  sigaction(SIGALRM, &previous, nullptr);
  return locked;
}

}  // namespace

std::string TestbedUnavailableReason() {
  if (geteuid() != 0) return "the network-namespace testbed needs root (run the netns tests as root, as CI does)";
  if (RunCommand("ip netns list", nullptr) != 0) return "`ip netns` is not available (install iproute2)";
  if (RunCommand("nft --version", nullptr) != 0) return "nft is not available (install nftables)";
  if (!CanUnshareNetwork()) return "this process may not create network namespaces (no CAP_SYS_ADMIN)";
  return {};
}

bool InHostNamespace() {
  struct stat mine {}, host {};
  if (stat("/proc/thread-self/ns/net", &mine) != 0) return false;
  if (stat((std::string("/run/netns/") + TestbedHostNamespace).c_str(), &host) != 0) return false;
  return mine.st_dev == host.st_dev && mine.st_ino == host.st_ino;
}

int RunInHost(const std::string& Command, std::string* Output) {
  return RunCommand(std::string("ip netns exec ") + TestbedHostNamespace + " sh -c " +
                        ShellQuote(Command),
                    Output);
}

TTestbedNamespaceGuard::TTestbedNamespaceGuard()
    : FOriginal(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  if (FOriginal < 0) throw std::runtime_error(Errno("opening this thread's network namespace"));
  const std::string path = std::string("/run/netns/") + TestbedHostNamespace;
  const int host = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool entered = host >= 0 && setns(host, CLONE_NEWNET) == 0;
  const std::string failure = entered ? std::string() : Errno("entering " + path);
  if (host >= 0) close(host);
  if (!entered) {
    close(FOriginal);
    throw std::runtime_error(failure);
  }
}

TTestbedNamespaceGuard::~TTestbedNamespaceGuard() {
  // Leaving cannot fail for a namespace we came from; if it did, the thread must not
  // go on as if it were home.
  if (setns(FOriginal, CLONE_NEWNET) != 0) std::abort();
  close(FOriginal);
}

TTestbedScenario::TTestbedScenario(const std::string& Name)
    : FLock(open(LockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (FLock < 0) throw std::runtime_error(Errno(std::string("opening ") + LockFile));
  if (!LockWithin(FLock, LockWaitSeconds)) {
    close(FLock);
    throw std::runtime_error(std::string("another testbed user held ") + LockFile + " for " +
                             std::to_string(LockWaitSeconds) + " s");
  }
  std::string output;
  const int status = RunCommand("ORTB_LOCKED=1 ORTB_ECHO_RESPONDER=" +
                                    ShellQuote(ORTB_ECHO_RESPONDER) + " " + Script() + " up " +
                                    ShellQuote(Name),
                                &output);
  if (status != 0) {
    close(FLock);
    throw std::runtime_error("testbed.sh up " + Name + " failed (" + std::to_string(status) +
                             "): " + output);
  }
}

TTestbedScenario::~TTestbedScenario() {
  RunCommand("ORTB_LOCKED=1 " + Script() + " down", nullptr);
  close(FLock);  // releases the lock
}

void TestbedTest::SetUp() {
  const std::string reason = TestbedUnavailableReason();
  if (!reason.empty()) ORBITRACE_NETNS_SKIP(reason);
  FScenario = std::make_unique<TTestbedScenario>(FScenarioName);
  FInside = std::make_unique<TTestbedNamespaceGuard>();
  ASSERT_TRUE(InHostNamespace()) << "entered a namespace that is not " << TestbedHostNamespace;
}

void TestbedTest::TearDown() {
  FInside.reset();
  FScenario.reset();
}

}  // namespace orbitrace
