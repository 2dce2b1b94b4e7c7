#pragma once

// --alert-exec: a user's command run for each alert, the alert's JSON on its standard
// input. The commands run one at a time off the watch's thread, each for a bounded time,
// so a command that hangs or fails costs the watch nothing.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orbitrace {

// A command that has not exited by then is killed with everything it started.
inline constexpr std::chrono::milliseconds kAlertExecLimit{5000};
// Alerts waiting for their command beyond these are dropped, and said to be.
inline constexpr size_t kMaxAlertsQueued = 64;

// Runs Command with /bin/sh -c in a process group of its own, Input on its standard
// input and its standard output sent to standard error (standard output holds the
// report); kills the group after Limit. Empty when it exited with 0; otherwise what
// went wrong, for a person.
std::string RunAlertCommand(const std::string& Command, const std::string& Input,
                            std::chrono::milliseconds Limit = kAlertExecLimit);

class TAlertExec {
public:
  // Problem: told each failure (from the runner's thread).
  TAlertExec(std::string Command, std::function<void(const std::string&)> Problem);
  // Waits for the commands queued (Finish).
  ~TAlertExec();

  // Queues a run with Input.
  void Post(std::string Input);
  // Waits until every queued command has run or been killed.
  void Finish();

private:
  void Run();

  std::string FCommand;
  std::function<void(const std::string&)> FProblem;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::string> FQueue;
  bool FStopping = false;
  std::thread FThread;
};

}  // namespace orbitrace
