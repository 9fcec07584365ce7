/*
 * Turns the login manager's announcement that sleep has ended into a call of woke on the caller's
 * thread. Connecting follows the name's owner and adds the match before the thread starts; from
 * then on the handler runs on that thread, drops what isn't a wake sent by the login manager, and
 * delivers the rest. The holder shared with the delivered function loses its pointer when the
 * Wakes is destroyed, so a wake still queued by then is dropped.
 */
#include "platform/notify/wakes.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/notify/bus_loop.h"
#include "platform/notify/name_owner.h"

namespace korvel::platform::notify {

namespace {

// Only the login manager's own signal counts: the match names its bus name, which the
// bus resolves to the connection that owns it.
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

std::string wakesReason(int r) { return std::strerror(r < 0 ? -r : r); }

// Who hears the wakes: the owner while it lives, on the caller's thread.
struct WakesOwner {
    Wakes* object = nullptr;
};

}  // namespace

struct Wakes::Loop {
    Deliver deliver;
    std::shared_ptr<WakesOwner> owner = std::make_shared<WakesOwner>();
    BusThread thread{1};
    sd_bus* bus = nullptr;  // the thread's
    NameOwner login;        // the thread's

    // Ends the callbacks before the members they use are destroyed.
    ~Loop() { thread.stop(); }

    static int sleeping(sd_bus_message* m, void* self, sd_bus_error*) {
        // Starts as 1, the value for going to sleep, so only a false that was really read counts
        // as a wake. sd-bus fills a boolean as an int.
        int starting = 1;
        if (sd_bus_message_read(m, "b", &starting) < 0 || starting) return 0;
        auto* loop = static_cast<Loop*>(self);
        if (!loop->login.sent(m)) return 0;
        loop->deliver([owner = loop->owner] {
            if (owner->object && owner->object->woke) owner->object->woke();
        });
        return 0;
    }
};

std::unique_ptr<Wakes> Wakes::connect(Deliver deliver, std::optional<std::string> address, std::string* why) {
    auto loop = std::make_unique<Loop>();
    loop->deliver = std::move(deliver);
    const auto failed = loop->thread.open(address, true);
    loop->bus = loop->thread.bus();
    if (failed) {
        if (why) *why = *failed;
        return nullptr;
    }
    if (const int r = loop->login.follow(loop->bus, kLogin); r < 0) {
        if (why) *why = std::string("the login manager's owner is not followed: ") + wakesReason(r);
        return nullptr;
    }
    if (const int r = matchSignal(loop->bus, nullptr, kLogin, kLoginPath, kManager, "PrepareForSleep",
                                          Loop::sleeping, loop.get());
        r < 0) {
        if (why) *why = std::string("no signal match: ") + wakesReason(r);
        return nullptr;
    }
    loop->thread.start();
    return std::unique_ptr<Wakes>(new Wakes(std::move(loop)));
}

Wakes::Wakes(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) { loop_->owner->object = this; }

Wakes::~Wakes() {
    // Cleared on the thread that runs the delivered functions, before the bus thread is stopped.
    loop_->owner->object = nullptr;
    loop_.reset();
}

}  // namespace korvel::platform::notify
