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

constexpr const char* kLockFile = "/run/lock/orbitrace-testbed.lock";
// Other suites (the end-to-end traces) hold the testbed for minutes; stay below the
// 300 s that ctest gives one test.
constexpr unsigned kLockWaitSeconds = 240;

std::string ShellQuote(const std::string& Text) {
  std::string Quoted = "'";
  for (char C : Text)
    Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

int RunCommand(const std::string& Command, std::string* Output) {
  FILE* Pipe = popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr)
    return -1;
  std::array<char, 512> Chunk;
  std::string Text;
  while (size_t N = std::fread(Chunk.data(), 1, Chunk.size(), Pipe))
    Text.append(Chunk.data(), N);
  const int Status = pclose(Pipe);
  if (Output != nullptr)
    *Output = Text;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::string Script() {
  return ShellQuote(ORTB_TESTBED_SCRIPT);
}

// Whether this process may create a network namespace at all, tried in a child.
bool CanUnshareNetwork() {
  const pid_t Child = fork();
  if (Child < 0)
    return false;
  if (Child == 0)
    _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
  int Status = 0;
  waitpid(Child, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

std::string Errno(const std::string& What) {
  return What + ": " + std::strerror(errno);
}

// A blocking wait, so that the kernel hands the lock over as soon as it is free (polling
// loses the race to a process that takes it again at once); an alarm bounds the wait.
bool LockWithin(int Fd, unsigned Seconds) {
  struct sigaction Interrupt {
  }, Previous{};
  Interrupt.sa_handler = [](int) {};
  sigemptyset(&Interrupt.sa_mask);
  Interrupt.sa_flags = 0;  // no SA_RESTART: the alarm must end the wait
  sigaction(SIGALRM, &Interrupt, &Previous);
  alarm(Seconds);
  const bool Locked = flock(Fd, LOCK_EX) == 0;
  alarm(0);
  sigaction(SIGALRM, &Previous, nullptr);
  return Locked;
}

}  // namespace

std::string TestbedUnavailableReason() {
  if (geteuid() != 0)
    return "the network-namespace testbed needs root (run the netns tests as root, as CI does)";
  if (RunCommand("ip netns list", nullptr) != 0)
    return "`ip netns` is not available (install iproute2)";
  if (RunCommand("nft --version", nullptr) != 0)
    return "nft is not available (install nftables)";
  if (!CanUnshareNetwork())
    return "this process may not create network namespaces (no CAP_SYS_ADMIN)";
  return {};
}

bool InHostNamespace() {
  struct stat Mine {
  }, Host{};
  if (stat("/proc/thread-self/ns/net", &Mine) != 0)
    return false;
  if (stat((std::string("/run/netns/") + kTestbedHostNamespace).c_str(), &Host) != 0)
    return false;
  return Mine.st_dev == Host.st_dev && Mine.st_ino == Host.st_ino;
}

int RunInHost(const std::string& Command, std::string* Output) {
  return RunCommand(std::string("ip netns exec ") + kTestbedHostNamespace + " sh -c " + ShellQuote(Command),
                    Output);
}

TTestbedNamespaceGuard::TTestbedNamespaceGuard()
    : FOriginal(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  if (FOriginal < 0)
    throw std::runtime_error(Errno("opening this thread's network namespace"));
  const std::string Path = std::string("/run/netns/") + kTestbedHostNamespace;
  const int Host = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool Entered = Host >= 0 && setns(Host, CLONE_NEWNET) == 0;
  const std::string Failure = Entered ? std::string() : Errno("entering " + Path);
  if (Host >= 0)
    close(Host);
  if (!Entered) {
    close(FOriginal);
    throw std::runtime_error(Failure);
  }
}

TTestbedNamespaceGuard::~TTestbedNamespaceGuard() {
  // Leaving cannot fail for a namespace we came from; if it did, the thread must not
  // go on as if it were home.
  if (setns(FOriginal, CLONE_NEWNET) != 0)
    std::abort();
  close(FOriginal);
}

TTestbedScenario::TTestbedScenario(const std::string& Name)
    : FLock(open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (FLock < 0)
    throw std::runtime_error(Errno(std::string("opening ") + kLockFile));
  if (!LockWithin(FLock, kLockWaitSeconds)) {
    close(FLock);
    throw std::runtime_error(std::string("another testbed user held ") + kLockFile + " for " +
                             std::to_string(kLockWaitSeconds) + " s");
  }
  std::string Output;
  const int Status = RunCommand("ORTB_LOCKED=1 ORTB_ECHO_RESPONDER=" + ShellQuote(ORTB_ECHO_RESPONDER) + " " +
                                    Script() + " up " + ShellQuote(Name),
                                &Output);
  if (Status != 0) {
    close(FLock);
    throw std::runtime_error("testbed.sh up " + Name + " failed (" + std::to_string(Status) + "): " + Output);
  }
}

TTestbedScenario::~TTestbedScenario() {
  RunCommand("ORTB_LOCKED=1 " + Script() + " down", nullptr);
  close(FLock);  // releases the lock
}

void TestbedTest::SetUp() {
  const std::string Reason = TestbedUnavailableReason();
  if (!Reason.empty())
    ORBITRACE_NETNS_SKIP(Reason);
  FScenario = std::make_unique<TTestbedScenario>(FScenarioName);
  FInside = std::make_unique<TTestbedNamespaceGuard>();
  ASSERT_TRUE(InHostNamespace()) << "entered a namespace that is not " << kTestbedHostNamespace;
}

void TestbedTest::TearDown() {
  FInside.reset();
  FScenario.reset();
}

}  // namespace orbitrace
