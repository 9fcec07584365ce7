#pragma once
// Listener registrations and the thread that calls them: a change is queued under the
// caller's lock (after the value changed) and delivered later on the notification
// thread, never inline. A notification whose registration was removed before its
// turn is dropped.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "platform/audio/listener_registration.h"
#include "platform/audio/types.h"

namespace korvel::audio {

class Notifier {
public:
    Notifier();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Any thread.
    void add(ObjectId object, const Address& address, Listener listener, void* client);
    // Any thread. False when no such registration exists.
    bool remove(ObjectId object, const Address& address, Listener listener, void* client);
    // Any thread. Forgets every registration on `object`.
    void forget(ObjectId object);
    // Any thread. Forgets every registration but those on `keep`.
    void forget_all_but(ObjectId keep);
    // Any thread. Queues one call of each listener registered on (object, address).
    void notify(ObjectId object, const Address& address);
    // Any thread. Registrations alive now.
    std::size_t count() const;

private:
    using Reg = ListenerRegistration;
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::list<Reg> regs_;        // guarded by mutex_
    std::deque<Reg> queue_;      // guarded by mutex_
    std::uint64_t next_id_ = 1;  // guarded by mutex_
    bool stopping_ = false;      // guarded by mutex_
    std::thread thread_;
};

}  // namespace korvel::audio
