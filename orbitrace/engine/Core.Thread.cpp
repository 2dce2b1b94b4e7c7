#include "Core.Thread.h"

#include <memory>
#include <stdexcept>

namespace orbitrace {

namespace {

// How long an owner waits for posted calls before it looks at the worker again.
constexpr std::chrono::milliseconds kWaitForPoll{20};

}  // namespace

std::string ExceptionMessage(const std::exception_ptr& Error) {
  if (!Error)
    return {};
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return E.what()[0] != '\0' ? E.what() : "Unknown error";
  } catch (...) {
    return "Unknown error";
  }
}

// ---- TCallLoop -------------------------------------------------------------------

TCallLoop::TCallLoop() : FOwnerId(std::this_thread::get_id()) {}

void TCallLoop::Post(std::function<void()> Call) {
  // Notified under the lock: once the call is taken the owner may end and free the
  // loop, and a worker must not touch it after that.
  std::lock_guard Lock(FMutex);
  FQueue.push_back(std::move(Call));
  FPosted.notify_all();
}

void TCallLoop::ServePosted(std::chrono::milliseconds Timeout) {
  std::deque<std::function<void()>> Batch;
  {
    std::unique_lock Lock(FMutex);
    FPosted.wait_for(Lock, Timeout, [this] { return !FQueue.empty(); });
    Batch.swap(FQueue);
  }
  for (auto& Call : Batch)
    Call();
}

bool TCallLoop::RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    const auto Now = std::chrono::steady_clock::now();
    if (Now >= Deadline)
      return false;
    ServePosted(std::min<std::chrono::milliseconds>(
        kWaitForPoll, std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Now) +
                          std::chrono::milliseconds(1)));
  }
  return true;
}

// ---- TThread ---------------------------------------------------------------------

TThread::TThread(TOwnerThread& Owner) : FOwner(Owner) {}

TThread::~TThread() {
  StopAndWait();
}

void TThread::Start() {
  if (FStarted.exchange(true))
    throw std::logic_error("Thread already started");
  std::lock_guard Lock(FThreadMutex);
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  // Wait until Start has stored FThread, which the end of this run may detach.
  { std::lock_guard Lock(FThreadMutex); }
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      FFatalException = std::current_exception();
      FFatalError = ExceptionMessage(FFatalException);
    }
  }
  if (FOnTerminate) {
    try {
      Synchronize([this] { FOnTerminate(this); });
    } catch (...) {
      // The owner's handler failed; the run is over all the same.
    }
  }
  if (FreeOnTerminate()) {
    {
      std::lock_guard Lock(FThreadMutex);
      FThread.detach();
    }
    FFinished.store(true);
    delete this;
    return;
  }
  FFinished.store(true);
  // Wakes an owner that waits for this run in WaitFor.
  FOwner.Post([] {});
}

void TThread::Synchronize(const std::function<void()>& Call) {
  if (FOwner.IsOwnerThread()) {
    Call();
    return;
  }
  struct THandOver {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;
  };
  auto HandOver = std::make_shared<THandOver>();
  FOwner.Post([HandOver, &Call] {
    try {
      Call();
    } catch (...) {
      HandOver->Error = std::current_exception();
    }
    {
      std::lock_guard Lock(HandOver->Mutex);
      HandOver->Finished = true;
    }
    HandOver->Done.notify_all();
  });
  std::unique_lock Lock(HandOver->Mutex);
  HandOver->Done.wait(Lock, [&] { return HandOver->Finished; });
  if (HandOver->Error)
    std::rethrow_exception(HandOver->Error);
}

void TThread::WaitFor() {
  if (!FStarted.load())
    return;
  {
    std::lock_guard Lock(FThreadMutex);
    if (std::this_thread::get_id() == FThread.get_id())
      return;
  }
  if (FOwner.IsOwnerThread()) {
    while (!Finished())
      FOwner.ServePosted(kWaitForPoll);
  }
  // Joined outside the lock: the worker takes it once at its start.
  std::thread Worker;
  {
    std::lock_guard Lock(FThreadMutex);
    Worker = std::move(FThread);
  }
  if (Worker.joinable())
    Worker.join();
}

void TThread::StopAndWait() {
  if (!FStarted.load())
    return;
  {
    std::lock_guard Lock(FThreadMutex);
    if (!FThread.joinable() || std::this_thread::get_id() == FThread.get_id())
      return;
  }
  Terminate();
  WaitFor();
}

}  // namespace orbitrace
