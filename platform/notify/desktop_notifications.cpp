/*
 * Shows and closes desktop notices over D-Bus and hears what became of them. Calls from any thread
 * become jobs on the bus thread, which alone uses the bus once it has started. A Notify answer
 * goes to `deliver` with the caller's `done`; the server's signals go through `toOwner`, which
 * first looks whether the object still lives. `connect` adds both signal matches before the thread
 * starts, and destruction clears the owner pointer before it ends the thread.
 */
#include "platform/notify/desktop_notifications.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/notify/bus_loop.h"

namespace korvel::platform::notify {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// In microseconds, so 25 seconds; past it sd-bus calls `notifyReply` with an error message, and
// the wait ends like a refused call.
constexpr std::uint64_t kCallTimeoutUs = 25'000'000;  // a server that never answers
constexpr std::size_t kMaxQueued = 256;               // jobs waiting for the bus thread

// Takes either sign: sd-bus calls return a negative errno, sd_bus_message_get_errno a positive
// one, so -5 and 5 give the same text.
std::string reason(int r, const sd_bus_error* e) {
    if (e && e->message) return e->message;
    return std::strerror(r < 0 ? -r : r);
}

// Who hears the answers: the owner while it lives, on the caller's thread.
struct Owner {
    // Set, read and cleared on the caller's thread, so it needs no lock. Jobs share the Owner and
    // may outlast the Loop.
    DesktopNotifications* object = nullptr;
};

}  // namespace

struct DesktopNotifications::Loop {
    // Declared before `thread` and so destroyed after it: freeing the buses can still run
    // `dropCall`, which calls this.
    Deliver deliver;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    BusThread thread{kMaxQueued};
    sd_bus* bus = nullptr;  // the thread's
    // The unique name of the server that last showed a notice (bus thread): only its
    // signals are heard, not another peer's on the same path or sent straight here.
    std::string server;

    ~Loop() { thread.stop(); }

    // Any thread.
    void post(std::function<void()> job) { thread.post(std::move(job)); }

    // On the bus thread: hands `job` to the owner's thread, if the owner still lives there.
    void toOwner(std::function<void(DesktopNotifications&)> job) {
        deliver([owner = owner, job = std::move(job)] {
            if (owner->object) job(*owner->object);
        });
    }

    // False until a first notice has been shown, as `server` is empty till then. Both sides are
    // unique names, such as ":1.42".
    bool fromServer(sd_bus_message* m) const {
        const char* sender = sd_bus_message_get_sender(m);
        return sender && !server.empty() && server == sender;
    }

    static int actionSignal(sd_bus_message* m, void* self, sd_bus_error*) {
        std::uint32_t id = 0;
        const char* key = nullptr;
        if (!static_cast<Loop*>(self)->fromServer(m) || sd_bus_message_read(m, "us", &id, &key) < 0 || !key) return 0;
        static_cast<Loop*>(self)->toOwner([id, action = std::string(key)](DesktopNotifications& o) {
            if (o.actionInvoked) o.actionInvoked(id, action);
        });
        return 0;
    }

    static int closedSignal(sd_bus_message* m, void* self, sd_bus_error*) {
        std::uint32_t id = 0, why = 0;
        if (!static_cast<Loop*>(self)->fromServer(m) || sd_bus_message_read(m, "uu", &id, &why) < 0) return 0;
        static_cast<Loop*>(self)->toOwner([id, why](DesktopNotifications& o) {
            if (o.closed) o.closed(id, why);
        });
        return 0;
    }

    struct Call {
        Loop* loop;
        std::function<void(Shown)> done;
    };

    static int notifyReply(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* call = static_cast<Call*>(data);
        Shown shown = std::string("no answer");
        if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
            shown = reason(sd_bus_message_get_errno(m), e);
        } else {
            std::uint32_t id = 0;
            int r = sd_bus_message_read(m, "u", &id);
            if (r < 0) {
                shown = reason(r, nullptr);
            } else {
                shown = id;
                // Taken anew from each good answer, so a server that restarted under another
                // unique name is heard from its next notice on.
                if (const char* sender = sd_bus_message_get_sender(m)) call->loop->server = sender;
            }
        }
        call->loop->deliver([done = std::move(call->done), shown] { done(shown); });
        // Tells `dropCall`, which still runs when the slot goes, that the caller has its answer;
        // otherwise `done` could be called twice.
        call->done = nullptr;
        return 0;
    }

    static void dropCall(void* data) {
        auto* call = static_cast<Call*>(data);
        // A call the bus dropped unanswered (it closed) still ends.
        if (call->done) call->loop->deliver([done = std::move(call->done)] { done(std::string("the bus closed")); });
        delete call;
    }

    // On the bus thread.
    void notify(const Notice& n, std::function<void(Shown)> done) {
        // Each step runs only while `r` is not negative, so the first failure skips the rest and
        // its status reaches the check after the send.
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus, &m, kService, kPath, kInterface, "Notify");
        if (r >= 0) r = sd_bus_message_append(m, "susss", n.application.c_str(), n.replaces, "", n.title.c_str(), n.body.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
        for (const auto& [key, label] : n.actions) {
            if (r >= 0) r = sd_bus_message_append(m, "s", key.c_str());
            if (r >= 0) r = sd_bus_message_append(m, "s", label.c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0 && !n.desktopEntry.empty()) r = sd_bus_message_append(m, "{sv}", "desktop-entry", "s", n.desktopEntry.c_str());
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_append(m, "i", -1);
        sd_bus_slot* slot = nullptr;
        auto* call = new Call{this, std::move(done)};
        if (r >= 0) r = sd_bus_call_async(bus, &slot, m, notifyReply, call, kCallTimeoutUs);
        sd_bus_message_unref(m);
        // The slot's destroy callback is not set yet, so the Call is answered and deleted here.
        if (r < 0) {
            deliver([done = std::move(call->done), why = reason(r, nullptr)] { done(why); });
            delete call;
            return;
        }
        sd_bus_slot_set_destroy_callback(slot, dropCall);
        // The bus itself keeps a floating slot, so giving up our reference next leaves the call
        // waiting. From here on `dropCall` frees the Call.
        sd_bus_slot_set_floating(slot, 1);
        sd_bus_slot_unref(slot);
    }

    void close(std::uint32_t id) {
        sd_bus_call_method_async(bus, nullptr, kService, kPath, kInterface, "CloseNotification", nullptr, nullptr, "u", id);
    }
};

std::unique_ptr<DesktopNotifications> DesktopNotifications::connect(Deliver deliver, std::optional<std::string> address,
                                                                    std::string* why) {
    auto loop = std::make_unique<Loop>();
    loop->deliver = std::move(deliver);
    auto fail = [&](int r, const char* what) {
        if (why) *why = std::string(what) + ": " + reason(r, nullptr);
        return nullptr;
    };
    // The thread does not run yet, so the matches can be added from this one. An early return
    // frees the loop, whose `stop` then has nothing to end.
    const auto failed = loop->thread.open(address, false);
    loop->bus = loop->thread.bus();
    if (failed) {
        if (why) *why = *failed;
        return nullptr;
    }
    int r = matchSignal(loop->bus, nullptr, nullptr, kPath, kInterface, "ActionInvoked", Loop::actionSignal, loop.get());
    if (r >= 0)
        r = matchSignal(loop->bus, nullptr, nullptr, kPath, kInterface, "NotificationClosed", Loop::closedSignal,
                                loop.get());
    if (r < 0) return fail(r, "no signal match");
    loop->thread.start();
    return std::unique_ptr<DesktopNotifications>(new DesktopNotifications(std::move(loop)));
}

DesktopNotifications::DesktopNotifications(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {
    loop_->owner->object = this;
}

DesktopNotifications::~DesktopNotifications() {
    // Cleared first, so that signal jobs already handed to `deliver` find no object. A `done` is
    // not checked this way and may run after the object is gone.
    loop_->owner->object = nullptr;
    loop_.reset();
}

void DesktopNotifications::notify(Notice notice, std::function<void(Shown)> done) {
    Loop* loop = loop_.get();
    // A plain pointer will do, since ~Loop waits for the bus thread before the Loop's memory goes.
    loop->post([loop, notice = std::move(notice), done = std::move(done)]() mutable { loop->notify(notice, std::move(done)); });
}

void DesktopNotifications::close(std::uint32_t id) {
    Loop* loop = loop_.get();
    loop->post([loop, id] { loop->close(id); });
}

}  // namespace korvel::platform::notify
