// Another thread's writes to the graph, run on the loop's own thread.

#include "platform/audio/pipewire/server_impl.h"

namespace korvel::audio {

void PipeWireServer::Impl::on_loop(const std::function<void()>& work) {
    if (pw_thread_loop_in_thread(loop)) {
        work();
        return;
    }
    // The record lives on this stack frame and only its address is queued, so the function must
    // not return before `done` is set.
    Task task{&work};
    std::unique_lock lock(tasks_mu);
    if (!tasks_taken) {
        // `tasks_mu` is released before the loop is locked: the loop thread holds its lock while
        // `on_task_event` takes `tasks_mu`, so nesting them the other way here could deadlock.
        lock.unlock();
        pw_thread_loop_lock(loop);
        work();
        pw_thread_loop_unlock(loop);
        return;
    }
    tasks.push_back(&task);
    pw_loop_signal_event(pw_thread_loop_get_loop(loop), task_event);
    task_done.wait(lock, [&] { return task.done; });
}

void PipeWireServer::Impl::on_task_event(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
        Task* task = nullptr;
        {
            std::lock_guard lock(self->tasks_mu);
            if (self->tasks.empty()) return;
            task = self->tasks.front();
            self->tasks.pop_front();
        }
        (*task->work)();
        {
            std::lock_guard lock(self->tasks_mu);
            task->done = true;
        }
        self->task_done.notify_all();
    }
}

void PipeWireServer::Impl::stop_tasks() {
    {
        std::lock_guard lock(tasks_mu);
        tasks_taken = false;
    }
    // With the flag cleared no caller queues any more; this drain runs what is already queued,
    // whose callers would otherwise wait forever.
    on_task_event(this, 0);
}

}  // namespace korvel::audio
