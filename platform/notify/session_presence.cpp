/*
 * Folds a lock hint, a sleep announcement and two screen savers into one seen value, and reports
 * only when that value flips. One thread serves both buses: a callback that learns something sets
 * its own flag there and recomputes the whole, and the result is atomic so that other threads can
 * read it. Signals are matched before the matching first reading is asked for, so a change in
 * between isn't lost. Reports go through deliver to a shared holder, emptied on destruction so
 * that late ones do nothing.
 */
#include "platform/notify/session_presence.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/notify/bus_loop.h"
#include "platform/notify/name_owner.h"

namespace korvel::platform::notify {

namespace {

constexpr const char* kLoginName = "org.freedesktop.login1";
constexpr const char* kLoginObject = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
constexpr const char* kLoginSession = "org.freedesktop.login1.Session";
constexpr const char* kBusProperties = "org.freedesktop.DBus.Properties";

// The screen savers asked, each with its bus name, object and interface.
struct Saver {
    // Serves as the bus name and as the interface of both the call and the match.
    const char* name;
    const char* path;
};
// The position here is the index into savers and saving and the template argument of followSaver,
// so a third entry needs both arrays, settle and connect extended.
constexpr Saver kSavers[] = {{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
                             {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"}};

std::string presenceReason(int r) { return std::strerror(r < 0 ? -r : r); }

struct PresenceOwner {
    SessionPresence* object = nullptr;
};

}  // namespace

struct SessionPresence::Loop {
    Deliver deliver;
    std::shared_ptr<PresenceOwner> owner = std::make_shared<PresenceOwner>();
    // In microseconds, as sd-bus takes it: 500000 is half a second. connect puts its own timeout
    // here.
    std::uint64_t timeoutUs = 500000;
    BusThread thread{1};
    sd_bus* system = nullptr;   // the thread's
    sd_bus* session = nullptr;  // the thread's
    NameOwner login;            // on the system bus, the thread's
    NameOwner savers[2];        // on the session bus, the thread's
    // What hides the session; the session is seen while none is set.
    std::atomic<bool> locked{false}, asleep{false};
    std::atomic<bool> saving[2] = {false, false};
    // Starts true, so a first reading that finds the session locked is reported as a change, and
    // one that finds it open isn't.
    std::atomic<bool> seen{true};

    ~Loop() { thread.stop(); }

    // After any part changed: a change of the whole goes to the owner.
    void settle() {
        // When the session locks, now is false and the owner hears false. If the computer then
        // goes to sleep, now is false again, the exchange returns that same value and nothing is
        // sent. The owner hears true only when the last flag has cleared.
        const bool now = !locked && !asleep && !saving[0] && !saving[1];
        if (seen.exchange(now) == now) return;
        deliver([owner = owner, now] {
            if (owner->object && owner->object->changed) owner->object->changed(now);
        });
    }

    // A method call that waits at most the timeout for its reply; `append` adds its arguments.
    template <typename Append>
    int ask(sd_bus* bus, const char* name, const char* path, const char* interface, const char* member,
            sd_bus_message_handler_t replied, void* data, Append append) {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus, &m, name, path, interface, member);
        // The first failing step keeps its status and the later ones are skipped; the message is
        // released either way. No slot is kept, so the pending call belongs to the bus, and data
        // must stay valid as long as callbacks can run.
        if (r >= 0) r = append(m);
        if (r >= 0) r = sd_bus_call_async(bus, nullptr, m, replied, data, timeoutUs);
        sd_bus_message_unref(m);
        return r;
    }

    // ---- the login manager ----

    static int sleeping(sd_bus_message* m, void* self, sd_bus_error*) {
        // An int and not a bool, because sd-bus writes a D-Bus boolean as an int.
        int starting = 0;
        auto* loop = static_cast<Loop*>(self);
        if (sd_bus_message_read(m, "b", &starting) < 0 || !loop->login.sent(m)) return 0;
        loop->asleep = starting != 0;
        loop->settle();
        return 0;
    }

    // The reply of a LockedHint Get: a variant holding a Bool.
    static int lockRead(sd_bus_message* m, void* self, sd_bus_error*) {
        int value = 0;
        // An error, a timeout included, leaves the flag as it was, which is false before the first
        // reading.
        if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "v", "b", &value) < 0) return 0;
        auto* loop = static_cast<Loop*>(self);
        loop->locked = value != 0;
        loop->settle();
        return 0;
    }

    // The answer comes later to lockRead. If the call can't be sent, the last known value stands.
    void readLock(const char* path) {
        (void)ask(system, kLoginName, path, kBusProperties, "Get", lockRead, this,
                  [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", kLoginSession, "LockedHint"); });
    }

    // PropertiesChanged of the session: LockedHint given or invalidated.
    static int sessionChanged(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* loop = static_cast<Loop*>(self);
        const char* interface = nullptr;
        if (sd_bus_message_read(m, "s", &interface) < 0 || std::strcmp(interface, kLoginSession) != 0) return 0;
        if (!loop->login.sent(m)) return 0;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(m, "s", &name) < 0) return 0;
            if (std::strcmp(name, "LockedHint") == 0) {
                int value = 0;
                if (sd_bus_message_read(m, "v", "b", &value) < 0) return 0;
                loop->locked = value != 0;
                loop->settle();
            } else if (sd_bus_message_skip(m, "v") < 0) {
                return 0;
            }
            if (sd_bus_message_exit_container(m) < 0) return 0;
        }
        if (sd_bus_message_exit_container(m) < 0) return 0;
        if (sd_bus_message_enter_container(m, 'a', "s") < 0) return 0;
        const char* invalid = nullptr;
        // An invalidated property comes by name without its value, so the lock is asked for again.
        while (sd_bus_message_read(m, "s", &invalid) > 0)
            if (std::strcmp(invalid, "LockedHint") == 0) loop->readLock(sd_bus_message_get_path(m));
        return 0;
    }

    // The reply naming this process's session: from then on its lock is followed.
    static int sessionFound(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* path = nullptr;
        if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "o", &path) < 0) return 0;
        auto* loop = static_cast<Loop*>(self);
        (void)matchSignal(loop->system, nullptr, kLoginName, path, kBusProperties, "PropertiesChanged", sessionChanged,
                                  loop);
        // Asked after the match is added, so a lock that falls between the two still arrives as a
        // signal.
        loop->readLock(path);
        return 0;
    }

    // Runs before the thread starts. The sleep match is in place before the session is looked up,
    // so sleep is still followed when no session is found; the lock then counts as open.
    int followLogin() {
        if (int r = login.follow(system, kLoginName); r < 0) return r;
        if (int r = matchSignal(system, nullptr, kLoginName, kLoginObject, kLoginManager, "PrepareForSleep", sleeping, this);
            r < 0)
            return r;
        // The session this process runs in: by its id when the session said it, else by the pid.
        if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id)
            return ask(system, kLoginName, kLoginObject, kLoginManager, "GetSession", sessionFound, this,
                       [id](sd_bus_message* m) { return sd_bus_message_append(m, "s", id); });
        return ask(system, kLoginName, kLoginObject, kLoginManager, "GetSessionByPID", sessionFound, this, [](sd_bus_message* m) {
            return sd_bus_message_append(m, "u", static_cast<std::uint32_t>(::getpid()));
        });
    }

    // ---- the screen savers ----

    template <int which>
    static int saverChanged(sd_bus_message* m, void* self, sd_bus_error*) {
        // The GetActive reply and the ActiveChanged signal both land here, as each carries a
        // single boolean. The index is a template argument because the handler's data pointer
        // already holds the loop. An error reply leaves the flag as it was.
        int active = 0;
        if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "b", &active) < 0) return 0;
        // A signal only from the screen saver itself; a reply comes from whom was asked.
        auto* loop = static_cast<Loop*>(self);
        if (sd_bus_message_is_signal(m, nullptr, nullptr) && !loop->savers[which].sent(m)) return 0;
        loop->saving[which] = active != 0;
        loop->settle();
        return 0;
    }

    // The match gives no object path, so ActiveChanged counts from whichever object of the saver
    // sends it, while the first reading goes to the fixed path.
    template <int which>
    int followSaver() {
        const Saver& saver = kSavers[which];
        if (int r = savers[which].follow(session, saver.name); r < 0) return r;
        if (int r = matchSignal(session, nullptr, saver.name, nullptr, saver.name, "ActiveChanged",
                                        saverChanged<which>, this);
            r < 0)
            return r;
        return ask(session, saver.name, saver.path, saver.name, "GetActive", saverChanged<which>, this,
                   [](sd_bus_message*) { return 0; });
    }
};

std::unique_ptr<SessionPresence> SessionPresence::connect(Deliver deliver, Buses buses, std::string* why,
                                                          std::chrono::milliseconds timeout) {
    auto loop = std::make_unique<Loop>();
    loop->deliver = std::move(deliver);
    loop->timeoutUs = static_cast<std::uint64_t>(std::chrono::microseconds(timeout).count());
    std::string missing;
    // Joins the reasons with "; ", so with both buses gone the text names the system bus first and
    // then the session bus.
    auto note = [&](const std::string& what) { missing += (missing.empty() ? "" : "; ") + what; };
    if (auto failed = loop->thread.openLoop()) {
        if (why) *why = *failed;
        return nullptr;
    }
    auto attach = [&](sd_bus** bus, const std::optional<std::string>& address, bool system) {
        if (int r = loop->thread.attach(bus, address, system); r < 0)
            note(std::string(system ? "no system bus: " : "no session bus: ") + presenceReason(r));
    };
    attach(&loop->system, buses.system, true);
    attach(&loop->session, buses.session, false);
    if (loop->system)
        if (int r = loop->followLogin(); r < 0) note("the login manager is not followed: " + presenceReason(r));
    if (loop->session) {
        if (int r = loop->followSaver<0>(); r < 0) note("the screen saver is not followed: " + presenceReason(r));
        if (int r = loop->followSaver<1>(); r < 0) note("the screen saver is not followed: " + presenceReason(r));
    }
    // Written on success too, and empty when nothing is missing: a caller tells failure by the
    // null result, not by the text.
    if (why) *why = missing;
    if (!loop->system && !loop->session) return nullptr;
    loop->thread.start();
    return std::unique_ptr<SessionPresence>(new SessionPresence(std::move(loop)));
}

SessionPresence::SessionPresence(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) { loop_->owner->object = this; }

SessionPresence::~SessionPresence() {
    // Cleared before the loop ends, on the thread that runs the delivered functions, so one still
    // queued finds null.
    loop_->owner->object = nullptr;
    loop_.reset();
}

bool SessionPresence::seen() const { return loop_->seen; }

}  // namespace korvel::platform::notify
