#pragma once

// orbitrace-server as a child process for the service tests: its first line of
// standard output, its standard error in a file, signals and its exit status.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orbitrace::test {

inline constexpr auto kMaxWait = std::chrono::seconds(15);

// The daemon as a child process with its standard output on a pipe and its standard
// error in a file; killed and reaped if a test leaves it running.
class TDaemon {
public:
  TDaemon(const std::vector<std::string>& Arguments, const std::string& ErrorFile) {
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    FOut = Pipe[0];
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> Args{ORBITRACE_SERVER_BIN};
    Args.insert(Args.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Argv;
    for (auto& A : Args)
      Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const int Error = posix_spawn(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    if (Error != 0)
      throw std::runtime_error("cannot start " + Args[0]);
  }
  ~TDaemon() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    close(FOut);
  }

  // The first line of standard output, or empty text when none came within kMaxWait.
  std::string FirstLine() {
    std::string Line;
    const auto Deadline = std::chrono::steady_clock::now() + kMaxWait;
    while (std::chrono::steady_clock::now() < Deadline) {
      pollfd P{FOut, POLLIN, 0};
      if (poll(&P, 1, 100) <= 0)
        continue;
      char C;
      if (read(FOut, &C, 1) != 1 || C == '\n')
        return Line;
      Line += C;
    }
    return {};
  }

  // The base URL of its "listening on <url>" first line, or the whole line, "first
  // line: ..." after it, when the line is something else (for the caller's message).
  bool Listening(std::string& BaseUrl) {
    const std::string Prefix = "listening on ";
    const std::string Line = FirstLine();
    const bool Listens = Line.rfind(Prefix, 0) == 0;
    BaseUrl = Listens ? Line.substr(Prefix.size()) : "first line: " + Line;
    return Listens;
  }

  void Signal(int Number) { kill(FPid, Number); }

  // False once the process has ended; its wait status is then in Status.
  bool Running(int& Status) {
    if (FPid > 0 && waitpid(FPid, &Status, WNOHANG) == FPid)
      FPid = -1;
    return FPid > 0;
  }

  // The wait status once the process ended within kMaxWait; -1 when it did not.
  int Wait() {
    const auto Deadline = std::chrono::steady_clock::now() + kMaxWait;
    while (std::chrono::steady_clock::now() < Deadline) {
      int Status = 0;
      if (waitpid(FPid, &Status, WNOHANG) == FPid) {
        FPid = -1;
        return Status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

private:
  pid_t FPid = -1;
  int FOut = -1;
};

}  // namespace orbitrace::test
