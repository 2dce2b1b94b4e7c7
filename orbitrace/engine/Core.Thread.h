#pragma once

// A small worker-thread base: created suspended, started once, stop request by flag,
// free-on-terminate, an end-of-run notification on the owner's thread, and synchronous
// hand-over of calls to the owner's thread while the worker waits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orbitrace {

// The thread that owns workers (the window's event loop, or the command line's loop).
// Workers reach it only through Post; it serves the posted calls in order.
class TOwnerThread {
public:
  virtual ~TOwnerThread() = default;
  // Queues Call to run on the owner's thread. Safe from any thread.
  virtual void Post(std::function<void()> Call) = 0;
  // On the owner's thread: runs the queued calls, waiting up to Timeout for the first.
  virtual void ServePosted(std::chrono::milliseconds Timeout) = 0;
  virtual bool IsOwnerThread() const = 0;
};

// A plain call queue for owners without an event loop of their own: the command line
// and the tests. The thread that creates it is its owner's thread.
class TCallLoop : public TOwnerThread {
public:
  TCallLoop();
  void Post(std::function<void()> Call) override;
  void ServePosted(std::chrono::milliseconds Timeout) override;
  bool IsOwnerThread() const override { return std::this_thread::get_id() == FOwnerId; }

  // Serves posted calls until Done() is true (Done is tested on this thread, between
  // calls) or Timeout passes; true when Done() became true.
  bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout);

private:
  const std::thread::id FOwnerId;
  std::mutex FMutex;
  std::condition_variable FPosted;
  std::deque<std::function<void()>> FQueue;
};

class TThread;
using TNotifyEvent = std::function<void(TThread* Sender)>;

class TThread {
public:
  // Created suspended: the body runs only after Start. Owner must outlive the thread.
  explicit TThread(TOwnerThread& Owner);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Runs the body once on a new thread. With FreeOnTerminate the object deletes itself
  // on its own thread after OnTerminate, so the caller must not touch it afterwards.
  void Start();
  // Asks the body to stop; the body looks at Terminated() where it chooses to.
  void Terminate() noexcept { FTerminated.store(true); }
  bool Terminated() const noexcept { return FTerminated.load(); }

  bool FreeOnTerminate() const noexcept { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool Value) noexcept { FFreeOnTerminate.store(Value); }
  const TNotifyEvent& OnTerminate() const noexcept { return FOnTerminate; }
  void SetOnTerminate(TNotifyEvent Value) { FOnTerminate = std::move(Value); }

  // Waits for the body to end. On the owner's thread it goes on serving the worker's
  // hand-overs meanwhile, or the two would wait for each other. Not with FreeOnTerminate.
  void WaitFor();
  bool Finished() const noexcept { return FFinished.load(); }

  // The error that escaped the body and ended the run, kept so that the owner can show
  // it (from OnTerminate, or after WaitFor). Empty message when the run ended normally.
  std::exception_ptr FatalException() const { return FFatalException; }
  const std::string& FatalError() const noexcept { return FFatalError; }

protected:
  virtual void Execute() = 0;
  // Runs Call on the owner's thread and returns when it has returned; an exception of
  // Call comes back to the worker.
  void Synchronize(const std::function<void()>& Call);
  TOwnerThread& Owner() const noexcept { return FOwner; }
  // Every derived destructor calls this first, so that a running body never sees its
  // members destroyed under it.
  void StopAndWait();

private:
  void Run();

  TOwnerThread& FOwner;
  std::thread FThread;
  std::mutex FThreadMutex;  // guards FThread between Start and the worker's own detach
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  TNotifyEvent FOnTerminate;
  std::exception_ptr FFatalException;
  std::string FFatalError;
};

// The message of an exception, for a person.
std::string ExceptionMessage(const std::exception_ptr& Error);

}  // namespace orbitrace
