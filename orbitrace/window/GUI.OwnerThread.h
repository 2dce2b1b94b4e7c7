#pragma once

// The user-interface thread as the owner of the engine's workers: their hand-overs run
// from Qt's event loop, and WaitFor on this thread serves them without running the
// rest of the loop (no input, no timers), so nothing re-enters the window meanwhile.

#include "Core.Thread.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orbitrace {

class TQtOwnerThread : public QObject, public TOwnerThread {
  Q_OBJECT

public:
  // The thread that creates it (the one running QApplication::exec) is the owner.
  TQtOwnerThread();

  void Post(std::function<void()> Call) override;
  void ServePosted(std::chrono::milliseconds Timeout) override;
  bool IsOwnerThread() const override { return std::this_thread::get_id() == FOwnerId; }

  // From here on posted calls are kept but never run: a worker still running when the
  // program shuts down waits in its hand-over until the process ends.
  void Close();

  // The one owner of the program's workers. It is never destroyed, since a worker that
  // outlives the window may still post to it while the process exits.
  static TQtOwnerThread& Instance();

private:
  void ServeQueued();

  const std::thread::id FOwnerId;
  std::mutex FMutex;
  std::condition_variable FPosted;
  std::deque<std::function<void()>> FQueue;
  bool FWakeQueued = false;  // a ServeQueued is on its way through the event loop
  bool FClosed = false;
};

}  // namespace orbitrace
