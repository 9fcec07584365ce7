/*
 * Runs jobs on a thread with a Qt event loop by queuing them to a context object that lives in
 * that thread. A timer is an entry in a locked map plus a single-shot Qt timer, which share an
 * atomic flag that decides whether the job may still run. The owned-thread variant moves the
 * context to its new thread and tears down through that same queue.
 */
#include "app/runtime/qt_executor.h"

#include <algorithm>
#include <cstdint>

#include <QObject>
#include <QThread>
#include <QTimer>

namespace korvel::app {

QtExecutor::QtExecutor() : context_(std::make_unique<QObject>()) {}

QtExecutor::~QtExecutor() { closeDoor(); }

void QtExecutor::post(Job job) { QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection); }

std::uint64_t QtExecutor::schedule(TimePoint deadline, Job job) {
    auto armed = std::make_shared<std::atomic<bool>>(true);
    std::uint64_t id;
    {
        std::lock_guard guard(lock_);
        id = nextId_++;
        timers_.emplace(id, armed);
    }
    // Posted because a Qt timer has to be started in the thread of its context object. The map
    // entry already exists by now, so a cancel that arrives before this step still finds it.
    post([this, id, deadline, armed, job = std::move(job)]() mutable {
        // Rounded up so that the wait is not cut short: 1.2 ms left asks for 2 ms. A deadline
        // already past gives a negative count, which the clamp turns into 0.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        QTimer::singleShot(static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, INT32_MAX)), context_.get(),
                           [this, id, armed, job = std::move(job)] {
                               {
                                   std::lock_guard guard(lock_);
                                   timers_.erase(id);
                               }
                               // Runs outside the lock, since the job may itself schedule or
                               // cancel a timer, which takes it again.
                               if (armed->exchange(false)) job();
                           });
    });
    return id;
}

void QtExecutor::cancelTimer(std::uint64_t id) {
    std::lock_guard guard(lock_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The Qt timer is not stopped; it still fires, finds the flag false and skips the job.
    it->second->store(false);
    timers_.erase(it);
}

bool QtExecutor::isCurrent() const { return QThread::currentThread() == context_->thread(); }

QtThread::QtThread(const std::string& name) : thread_(std::make_unique<QThread>()) {
    thread_->setObjectName(QString::fromStdString(name.substr(0, 15)));
    // Has to happen here, as Qt lets an object be pushed only from the thread it currently lives
    // in.
    context_->moveToThread(thread_.get());
    thread_->start();
}

QtThread::~QtThread() { stop(); }

void QtThread::stop() {
    std::call_once(stopped_, [this] {
        // Whatever lives in the thread is freed there, then the loop ends. The context
        // stays: work posted to it later waits unrun and is freed with it.
        QMetaObject::invokeMethod(
            context_.get(),
            [this] {
                if (atExit_) atExit_();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        thread_->wait();
    });
}

}  // namespace korvel::app
