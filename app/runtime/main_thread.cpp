#include "app/runtime/main_thread.h"

#include <algorithm>
#include <cstdint>

#include <QObject>
#include <QThread>
#include <QTimer>

namespace korvel::app {

MainThread::MainThread() : context_(std::make_unique<QObject>()) {}

MainThread::~MainThread() = default;

void MainThread::post(Job job) {
    QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

std::uint64_t MainThread::schedule(TimePoint deadline, Job job) {
    auto armed = std::make_shared<std::atomic<bool>>(true);
    std::uint64_t id;
    {
        std::lock_guard guard(lock_);
        id = nextId_++;
        timers_.emplace(id, armed);
    }
    post([this, id, deadline, armed, job = std::move(job)]() mutable {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        QTimer::singleShot(static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, INT32_MAX)), context_.get(),
                           [this, id, armed, job = std::move(job)] {
                               {
                                   std::lock_guard guard(lock_);
                                   timers_.erase(id);
                               }
                               if (armed->exchange(false)) job();
                           });
    });
    return id;
}

void MainThread::cancelTimer(std::uint64_t id) {
    std::lock_guard guard(lock_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->store(false);
    timers_.erase(it);
}

bool MainThread::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace korvel::app
