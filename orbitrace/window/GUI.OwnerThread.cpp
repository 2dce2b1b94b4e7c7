#include "GUI.OwnerThread.h"

#include <QMetaObject>

namespace orbitrace {

TQtOwnerThread::TQtOwnerThread() : FOwnerId(std::this_thread::get_id()) {}

TQtOwnerThread& TQtOwnerThread::Instance() {
  static TQtOwnerThread* const owner = new TQtOwnerThread();
  return *owner;
}

void TQtOwnerThread::Post(std::function<void()> Call) {
  std::lock_guard lock(FMutex);
  FQueue.push_back(std::move(Call));
  FPosted.notify_all();
  // One wake-up through the event loop at a time: it serves everything queued by then.
  if (FWakeQueued || FClosed) return;
  FWakeQueued = true;
  QMetaObject::invokeMethod(this, &TQtOwnerThread::ServeQueued, Qt::QueuedConnection);
}

void TQtOwnerThread::ServeQueued() { ServePosted(std::chrono::milliseconds(0)); }

void TQtOwnerThread::ServePosted(std::chrono::milliseconds Timeout) {
  std::deque<std::function<void()>> batch;
  {
    std::unique_lock lock(FMutex);
    FPosted.wait_for(lock, Timeout, [this] { return !FQueue.empty() || FClosed; });
    if (FClosed) return;
    batch.swap(FQueue);
    FWakeQueued = false;
  }
  for (auto& call : batch) call();
}

void TQtOwnerThread::Close() {
  std::lock_guard lock(FMutex);
  FClosed = true;
  FPosted.notify_all();
}

}  // namespace orbitrace
