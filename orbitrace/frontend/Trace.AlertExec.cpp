/*
 * Runs a user's command once for each posted alert on a thread of its own, with the alert text on
 * the command's standard input. Post adds the text to a bounded queue, and Run takes items one at
 * a time and hands each to RunAlertCommand. RunAlertCommand writes the input to an anonymous file,
 * spawns /bin/sh -c in a new process group, and polls for the child's exit until the limit. After
 * the limit it kills the whole group. Finish sets the stop flag and joins the thread, and Run
 * empties the queue before it returns.
 */
#include "Trace.AlertExec.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orbitrace {

namespace {

// How often the wait loop checks whether the command has exited, so a command can be killed up to
// about one step after its limit.
constexpr std::chrono::milliseconds kPollStep{10};

// A descriptor closed on every path.
struct TFd {
  // -1 means no descriptor, and the destructor closes only a real one, so the parent's memfd is
  // closed once the child holds its own copy on standard input.
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0)
      ::close(Fd);
  }
};

// Input in an anonymous file, read from its start: the command may read it or not, and
// the writer never blocks on a pipe nor gets SIGPIPE.
int InputFile(const std::string& Input) {
  // MFD_CLOEXEC keeps this descriptor out of the command; only the copy that dup2 puts on standard
  // input reaches it, because that copy does not carry the flag.
  const int Fd = ::memfd_create("orbitrace-alert", MFD_CLOEXEC);
  if (Fd < 0)
    return -1;
  size_t Done = 0;
  while (Done < Input.size()) {
    const ssize_t Written = ::write(Fd, Input.data() + Done, Input.size() - Done);
    // A write cut short by a signal is retried; a failure or a zero-byte write gives up and
    // returns -1, with errno saying why.
    if (Written < 0 && errno == EINTR)
      continue;
    if (Written <= 0) {
      ::close(Fd);
      return -1;
    }
    Done += static_cast<size_t>(Written);
  }
  ::lseek(Fd, 0, SEEK_SET);
  // The offset was set back to the start just above, and the child's standard input shares that
  // offset, so the command reads the whole alert.
  return Fd;
}

// Empty for an exit with status 0, which RunAlertCommand returns as success; otherwise a short
// phrase that the caller puts after "the command".
std::string ExitText(int Status) {
  if (WIFEXITED(Status))
    return WEXITSTATUS(Status) == 0 ? "" : "exited with status " + std::to_string(WEXITSTATUS(Status));
  if (WIFSIGNALED(Status))
    return std::string("ended by signal ") + std::to_string(WTERMSIG(Status));
  return "ended abnormally";
}

}  // namespace

std::string RunAlertCommand(const std::string& Command, const std::string& Input,
                            std::chrono::milliseconds Limit) {
  TFd In{InputFile(Input)};
  if (In.Fd < 0)
    return std::string("cannot hand the alert to the command: ") + std::strerror(errno);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The command's standard input becomes the memfd, and its standard output becomes our standard
  // error.
  posix_spawn_file_actions_adddup2(&Actions, In.Fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  sigset_t Defaults, Empty;
  sigemptyset(&Empty);
  sigemptyset(&Defaults);
  // Ignored signals stay ignored across exec, so these three are set back to default in the child,
  // and the empty mask keeps it from inheriting signals blocked here.
  sigaddset(&Defaults, SIGPIPE);
  sigaddset(&Defaults, SIGINT);
  sigaddset(&Defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&Attributes, &Defaults);
  posix_spawnattr_setsigmask(&Attributes, &Empty);
  // Group 0 makes the child a group leader whose group id is its own pid, so kill(-Child) below
  // reaches whatever it started that stays in the group.
  posix_spawnattr_setpgroup(&Attributes, 0);
  posix_spawnattr_setflags(&Attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const char* Argv[] = {"/bin/sh", "-c", Command.c_str(), nullptr};
  pid_t Child = -1;
  const int Error =
      posix_spawn(&Child, "/bin/sh", &Actions, &Attributes, const_cast<char* const*>(Argv), environ);
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
  if (Error != 0)
    return std::string("cannot start /bin/sh: ") + std::strerror(Error);

  int Status = 0;
  const auto Deadline = std::chrono::steady_clock::now() + Limit;
  for (;;) {
    // With WNOHANG the call returns 0 while the child still runs; an interrupted wait just loops,
    // and the deadline is checked after each poll.
    const pid_t Done = ::waitpid(Child, &Status, WNOHANG);
    if (Done == Child)
      return ExitText(Status);
    if (Done < 0 && errno != EINTR)
      return std::string("cannot wait for the command: ") + std::strerror(errno);
    if (std::chrono::steady_clock::now() >= Deadline)
      break;
    std::this_thread::sleep_for(kPollStep);
  }
  ::kill(-Child, SIGKILL);
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  return "killed after " + std::to_string(Limit.count()) + " ms without exiting";
}

// FThread is declared after the other fields, so they are all constructed before Run starts on the
// new thread.
TAlertExec::TAlertExec(std::string Command, std::function<void(const std::string&)> Problem)
    : FCommand(std::move(Command)), FProblem(std::move(Problem)), FThread([this] { Run(); }) {}

TAlertExec::~TAlertExec() {
  Finish();
}

void TAlertExec::Post(std::string Input) {
  {
    std::lock_guard Lock(FMutex);
    // Past kMaxAlertsQueued the alert is dropped and reported after the lock is released, on the
    // thread that posted it.
    if (FQueue.size() < kMaxAlertsQueued) {
      FQueue.push_back(std::move(Input));
      FChanged.notify_all();
      return;
    }
  }
  FProblem("--alert-exec: " + std::to_string(kMaxAlertsQueued) +
           " alerts wait for the command already; one dropped");
}

void TAlertExec::Finish() {
  {
    std::lock_guard Lock(FMutex);
    // Run empties the queue before it returns, so Finish waits for every posted command; the
    // joinable check makes a second call, as from the destructor, do nothing more.
    FStopping = true;
    FChanged.notify_all();
  }
  if (FThread.joinable())
    FThread.join();
}

void TAlertExec::Run() {
  for (;;) {
    std::string Input;
    {
      std::unique_lock Lock(FMutex);
      // The command runs outside the lock, so Post never waits on it; Run returns only when
      // stopping is set and the queue is empty.
      FChanged.wait(Lock, [this] { return FStopping || !FQueue.empty(); });
      if (FQueue.empty())
        return;
      Input = std::move(FQueue.front());
      FQueue.pop_front();
    }
    if (const std::string Problem = RunAlertCommand(FCommand, Input); !Problem.empty())
      FProblem("--alert-exec: the command " + Problem);
  }
}

}  // namespace orbitrace
