/*
 * Runs calls posted from any thread on the owner thread. Post queues a call under the mutex, wakes
 * any ServePosted waiting on the condition variable, and sends at most one ServeQueued through
 * Qt's event loop until that one takes the queue. Both routes swap out the whole queue and run it
 * outside the lock. Once Close is called, nothing more is run.
 */
#include "GUI.OwnerThread.h"

#include <QMetaObject>

namespace orbitrace {

TQtOwnerThread::TQtOwnerThread() : FOwnerId(std::this_thread::get_id()) {}

TQtOwnerThread& TQtOwnerThread::Instance() {
  static TQtOwnerThread* const Owner = new TQtOwnerThread();
  return *Owner;
}

void TQtOwnerThread::Post(std::function<void()> Call) {
  std::lock_guard Lock(FMutex);
  FQueue.push_back(std::move(Call));
  FPosted.notify_all();
  // One wake-up through the event loop at a time: it serves everything queued by then.
  if (FWakeQueued || FClosed)
    return;
  FWakeQueued = true;
  QMetaObject::invokeMethod(this, &TQtOwnerThread::ServeQueued, Qt::QueuedConnection);
}

void TQtOwnerThread::ServeQueued() {
  ServePosted(std::chrono::milliseconds(0));
}

void TQtOwnerThread::ServePosted(std::chrono::milliseconds Timeout) {
  std::deque<std::function<void()>> Batch;
  {
    std::unique_lock Lock(FMutex);
    FPosted.wait_for(Lock, Timeout, [this] { return !FQueue.empty() || FClosed; });
    if (FClosed)
      return;
    // The calls run after the lock is released, so a call may Post again without blocking on the
    // non-recursive mutex.
    Batch.swap(FQueue);
    FWakeQueued = false;
  }
  for (auto& Call : Batch)
    Call();
}

void TQtOwnerThread::Close() {
  std::lock_guard Lock(FMutex);
  FClosed = true;
  FPosted.notify_all();
}

}  // namespace orbitrace
