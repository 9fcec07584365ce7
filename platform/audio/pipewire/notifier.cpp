/*
 * Keeps a list of listener registrations and calls them from one thread of its own. `notify`
 * copies the matching registrations into a queue and wakes that thread; `run` takes one copy at a
 * time, looks up its id among the live registrations and makes the call with the mutex released.
 * The list, the queue and the stop flag all sit behind the one mutex.
 */
#include "platform/audio/pipewire/notifier.h"

#include <pthread.h>

#include <algorithm>

namespace korvel::audio {

Notifier::Notifier() {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "korvel-pw-note");
        run();
    });
}

Notifier::~Notifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Notifier::add(ObjectId object, const Address& address, Listener listener, void* client) {
    std::lock_guard lock(mutex_);
    // Each registration gets a fresh id, so a queued copy of a removed one does not match an
    // identical one added later.
    regs_.push_back({next_id_++, object, address, listener, client});
}

bool Notifier::remove(ObjectId object, const Address& address, Listener listener, void* client) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(regs_.begin(), regs_.end(), [&](const Reg& r) {
        return r.object == object && r.address == address && r.fn == listener && r.client == client;
    });
    if (it == regs_.end()) return false;
    regs_.erase(it);
    return true;
}

void Notifier::forget(ObjectId object) {
    std::lock_guard lock(mutex_);
    std::erase_if(regs_, [&](const Reg& r) { return r.object == object; });
}

void Notifier::forget_all_but(ObjectId keep) {
    std::lock_guard lock(mutex_);
    std::erase_if(regs_, [&](const Reg& r) { return r.object != keep; });
}

void Notifier::notify(ObjectId object, const Address& address) {
    {
        std::lock_guard lock(mutex_);
        for (const Reg& r : regs_)
            if (r.object == object && r.address == address) queue_.push_back(r);
    }
    wake_.notify_all();
}

std::size_t Notifier::count() const {
    std::lock_guard lock(mutex_);
    return regs_.size();
}

void Notifier::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping wins over a filled queue: calls still queued at destruction are dropped.
        if (stopping_) return;
        Reg note = queue_.front();
        queue_.pop_front();
        const bool live = std::any_of(regs_.begin(), regs_.end(), [&](const Reg& r) { return r.id == note.id; });
        if (!live) continue;
        // Released for the call, so that a listener may itself add, remove or notify without a
        // deadlock.
        lock.unlock();
        note.fn(note.object, 1, &note.address, note.client);
        lock.lock();
    }
}

}  // namespace korvel::audio
