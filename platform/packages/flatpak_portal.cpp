/*
 * Asks the Flatpak portal for an update monitor, passes on its reports, and sends it update and
 * spawn requests. Requests are posted to the loop's thread, where messages are built and answers
 * read; results go back through tell, which drops them once the FlatpakPortal is gone. The
 * monitor's path is worked out and its signals matched before the portal is asked to make it, and
 * until the answer confirms that path, signals are ignored and updates refused. Spawns don't wait
 * for the monitor. One update runs at a time, while spawns are told apart by message cookie.
 */
#include "platform/packages/flatpak_portal.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/notify/bus_loop.h"

namespace korvel::platform::packages {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Flatpak";
constexpr const char* kPortalPath = "/org/freedesktop/portal/Flatpak";
constexpr const char* kMonitor = "org.freedesktop.portal.Flatpak.UpdateMonitor";
// What the portal may send is read up to a bound.
constexpr std::size_t kMostPortalText = 4096;
// Entries past the 64th are left unread, and a text value is cut to 4096 bytes.
constexpr int kMostPortalEntries = 64;

std::string portalReason(int r) { return std::strerror(r < 0 ? -r : r); }

// Gives the message with the error's name in brackets, or the name alone when the message is
// empty. The status r counts only when no error is set, so callers that hold an error pass 0.
std::string portalError(const sd_bus_error* error, int r) {
    if (error && sd_bus_error_is_set(error)) {
        std::string text = error->message ? error->message : "";
        const std::string name = error->name ? error->name : "";
        return text.empty() ? name : text + " (" + name + ")";
    }
    return portalReason(r);
}

// The text and number members of an a{sv}; others are passed over.
struct Entries {
    std::map<std::string, std::string> texts;
    std::map<std::string, std::uint32_t> numbers;

    // A missing key reads as empty here and as 0 in number, so callers can't tell absent from
    // empty or zero.
    std::string text(const char* key) const {
        auto it = texts.find(key);
        return it == texts.end() ? std::string() : it->second;
    }
    std::uint32_t number(const char* key) const {
        auto it = numbers.find(key);
        return it == numbers.end() ? 0 : it->second;
    }

    // Expects the reader at the start of the dictionary. A read that fails gives none for the
    // whole, so a caller never works with entries from a broken message; a dictionary cut off at
    // the bound is still returned.
    static std::optional<Entries> read(sd_bus_message* m) {
        Entries out;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return std::nullopt;
        for (int n = 0; n < kMostPortalEntries; ++n) {
            const int r = sd_bus_message_enter_container(m, 'e', "sv");
            if (r < 0) return std::nullopt;
            if (r == 0) break;
            const char* key = nullptr;
            if (sd_bus_message_read(m, "s", &key) < 0) return std::nullopt;
            const char* contents = nullptr;
            if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents) return std::nullopt;
            if (std::strcmp(contents, "s") == 0) {
                const char* value = nullptr;
                if (sd_bus_message_read(m, "v", "s", &value) < 0) return std::nullopt;
                out.texts[key] = std::string(value).substr(0, kMostPortalText);
            } else if (std::strcmp(contents, "u") == 0) {
                std::uint32_t value = 0;
                if (sd_bus_message_read(m, "v", "u", &value) < 0) return std::nullopt;
                out.numbers[key] = value;
            } else if (sd_bus_message_skip(m, "v") < 0) {
                return std::nullopt;
            }
            if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
        }
        return out;
    }
};

// Who hears the portal: the owner while it lives, on the owner's thread.
struct PortalOwner {
    FlatpakPortal* object = nullptr;
};

}  // namespace

// The error_code form doesn't throw on a file system error: a path that is missing or can't be
// looked at gives false.
bool insideFlatpak(const std::filesystem::path& info) {
    std::error_code ec;
    return std::filesystem::is_regular_file(info, ec);
}

struct FlatpakPortal::Loop {
    FlatpakPortal::Deliver deliver;
    std::shared_ptr<PortalOwner> owner = std::make_shared<PortalOwner>();
    notify::BusThread thread{16};
    sd_bus* bus = nullptr;
    // The loop's thread alone, once set up.
    std::string portal;          // the portal's unique name, from its answer: only it is heard
    // True from the portal's matching answer until its connection ends; Update, Close and the
    // handling of signals depend on it.
    bool made = false;
    std::function<void(std::optional<std::string>)> answering;  // the Update under way
    std::map<std::uint64_t, FlatpakPortal::Spawned> spawning;    // the Spawns under way, by cookie
    mutable std::mutex lock;
    std::string handle;  // guarded by lock

    ~Loop() { thread.stop(); }

    std::string handleNow() const {
        std::lock_guard held(lock);
        return handle;
    }

    // Brings hear to the owner's thread with the object as its argument. The delivered function
    // holds the shared owner and not the loop, so it may run after the loop is gone and then does
    // nothing: a callback given to update or spawn isn't called once the FlatpakPortal is
    // destroyed.
    template <class F>
    void tell(F hear) {
        deliver([owner = owner, hear = std::move(hear)] {
            if (owner->object) hear(*owner->object);
        });
    }

    // Runs on the loop's thread, posted once by monitor. A failure ends it with a reason told
    // through the owner's made, and the loop's own flag stays false, so later updates are refused.
    void setUp(const std::string& token) {
        const char* unique = nullptr;
        if (int r = sd_bus_get_unique_name(bus, &unique); r < 0 || !unique) {
            failed("the session bus gave no name: " + portalReason(r));
            return;
        }
        // ":1.42" stands as "1_42" in the monitor's path.
        std::string sender = unique + 1;
        for (char& c : sender)
            if (c == '.') c = '_';
        // With the unique name ":1.42" and the token "korvel812_1" this gives
        // "/org/freedesktop/portal/Flatpak/update_monitor/1_42/korvel812_1".
        const std::string path = std::string(kPortalPath) + "/update_monitor/" + sender + "/" + token;
        {
            std::lock_guard held(lock);
            handle = path;
        }
        // Heard before the monitor is asked for, so that nothing it says is missed.
        for (const char* member : {"UpdateAvailable", "Progress"})
            if (int r = notify::matchSignal(bus, nullptr, nullptr, path.c_str(), kMonitor, member, signalled, this); r < 0) {
                failed("no signal match: " + portalReason(r));
                return;
            }
        // The portal's unique name isn't known yet, so the match takes changes of owner for all
        // names, and owners picks out the one that matters.
        if (int r = notify::matchSignal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameOwnerChanged", owners, this);
            r < 0) {
            failed("no signal match: " + portalReason(r));
            return;
        }
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus, &m, kPortal, kPortalPath, kPortal, "CreateUpdateMonitor");
        if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "handle_token", "s", token.c_str());
        if (r >= 0) r = sd_bus_call_async(bus, nullptr, m, created, this, 0);
        sd_bus_message_unref(m);
        if (r < 0) failed("the portal can't be asked: " + portalReason(r));
    }

    void failed(std::string why) {
        tell([why = std::move(why)](FlatpakPortal& portal) { portal.made(why); });
    }

    static int created(sd_bus_message* reply, void* self, sd_bus_error*) {
        auto* loop = static_cast<Loop*>(self);
        if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
            loop->failed("the Flatpak portal didn't make an update monitor: " + portalError(error, 0));
            return 0;
        }
        const char* path = nullptr;
        const char* sender = sd_bus_message_get_sender(reply);
        if (sd_bus_message_read(reply, "o", &path) < 0 || !path || !sender) {
            loop->failed("the Flatpak portal's answer doesn't read");
            return 0;
        }
        // The signals were matched on the expected path alone, so a monitor at another path would
        // never be heard; that counts as a failure.
        if (loop->handleNow() != path) {
            loop->failed(std::string("the Flatpak portal made its monitor elsewhere: ") + path);
            return 0;
        }
        // The reply's sender is the portal's unique name, although the call went to its well-known
        // one.
        loop->portal = sender;
        loop->made = true;
        loop->tell([](FlatpakPortal& portal) { portal.made(std::nullopt); });
        return 0;
    }

    static int owners(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* loop = static_cast<Loop*>(self);
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !loop->made || !before) return 0;
        // When a portal at ":1.50" quits, its signal has ":1.50" as name and as before, and an
        // empty after. The loss of its well-known name has the same before but another name, and
        // is passed over below.
        if (loop->portal != before || (after && loop->portal == after)) return 0;
        // Its unique name went: the portal's connection ended.
        if (loop->portal != name) return 0;
        // Cleared first, so no new update is taken. The waiting one is answered here; if its own
        // error reply still comes, updated finds answering empty and stays silent, so the caller
        // hears once.
        loop->made = false;
        if (auto to = std::exchange(loop->answering, nullptr))
            loop->tell([to = std::move(to)](FlatpakPortal&) { to("the Flatpak portal left the session bus"); });
        loop->tell([](FlatpakPortal& portal) { portal.gone(); });
        return 0;
    }

    static int signalled(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* loop = static_cast<Loop*>(self);
        // Anybody may send a signal to this connection: only the portal's own count.
        const char* sender = sd_bus_message_get_sender(m);
        if (!loop->made || !sender || loop->portal != sender) return 0;
        auto entries = Entries::read(m);
        if (!entries) return 0;
        if (sd_bus_message_is_signal(m, kMonitor, "UpdateAvailable")) {
            FlatpakUpdate update{entries->text("running-commit"), entries->text("local-commit"), entries->text("remote-commit")};
            loop->tell([update](FlatpakPortal& portal) { portal.available(update); });
            return 0;
        }
        const std::uint32_t status = entries->number("status");
        // Checked before the cast, so the enum only gets values from 0 to 3; an absent status
        // reads as 0.
        if (status > 3) return 0;
        FlatpakProgress progress;
        progress.status = static_cast<FlatpakProgress::Status>(status);
        progress.ops = entries->number("n_ops");
        progress.op = entries->number("op");
        progress.percent = std::min<std::uint32_t>(entries->number("progress"), 100);
        progress.error = entries->text("error");
        progress.message = entries->text("error_message");
        loop->tell([progress](FlatpakPortal& portal) { portal.progress(progress); });
        return 0;
    }

    // The answer goes through tell in each case: straight away with a reason when refused,
    // otherwise from updated or, if the portal leaves first, from owners.
    void askUpdate(std::function<void(std::optional<std::string>)> answered) {
        auto answer = [this](std::function<void(std::optional<std::string>)> to, std::optional<std::string> why) {
            tell([to = std::move(to), why = std::move(why)](FlatpakPortal&) { to(why); });
        };
        if (!made) return answer(std::move(answered), "the update monitor isn't made");
        if (answering) return answer(std::move(answered), "an update is under way");
        const std::string path = handleNow();
        answering = std::move(answered);
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus, &m, kPortal, path.c_str(), kMonitor, "Update");
        if (r >= 0) r = sd_bus_message_append(m, "sa{sv}", "", 0);
        if (r >= 0) r = sd_bus_call_async(bus, nullptr, m, updated, this, 0);
        sd_bus_message_unref(m);
        // The exchange takes the callback back, so a call that wasn't sent doesn't block the next
        // update.
        if (r < 0) answer(std::exchange(answering, nullptr), "the portal can't be asked: " + portalReason(r));
    }

    // A bytestring of D-Bus ("ay"): the bytes and their closing NUL, as the portal reads it.
    static int appendBytes(sd_bus_message* m, const std::string& text) {
        // The + 1 takes in the NUL that c_str guarantees: "ab" goes as three bytes, an empty text
        // as one.
        return sd_bus_message_append_array(m, 'y', text.c_str(), text.size() + 1);
    }

    void askSpawn(const std::string& folder, const std::vector<std::string>& arguments, std::uint32_t flags,
                  FlatpakPortal::Spawned answered) {
        auto refuse = [this](FlatpakPortal::Spawned to, std::string why) {
            tell([to = std::move(to), why = std::move(why)](FlatpakPortal&) { to(std::nullopt, why); });
        };
        if (arguments.empty()) return refuse(std::move(answered), "nothing to start");
        sd_bus_message* m = nullptr;
        // r carries the first failure past the remaining steps, and the message is released
        // whatever happened.
        int r = sd_bus_message_new_method_call(bus, &m, kPortal, kPortalPath, kPortal, "Spawn");
        if (r >= 0) r = appendBytes(m, folder);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "ay");
        for (const std::string& argument : arguments)
            if (r >= 0) r = appendBytes(m, argument);
        if (r >= 0) r = sd_bus_message_close_container(m);
        // No descriptors, no environment of ours, and nothing that ties the copy to this
        // one's bus name: it outlives this copy.
        if (r >= 0) r = sd_bus_message_append(m, "a{uh}a{ss}ua{sv}", 0, 0, flags, 0);
        if (r >= 0) r = sd_bus_call_async(bus, nullptr, m, spawned, this, 0);
        std::uint64_t cookie = 0;
        // The cookie is given when the message is sent, so it is read after the call. The reply is
        // handled on this same thread once this function has returned, so the entry is in the map
        // before spawned looks for it.
        if (r >= 0) r = sd_bus_message_get_cookie(m, &cookie);
        sd_bus_message_unref(m);
        if (r < 0) return refuse(std::move(answered), "the portal can't be asked: " + portalReason(r));
        spawning[cookie] = std::move(answered);
    }

    static int spawned(sd_bus_message* reply, void* self, sd_bus_error*) {
        auto* loop = static_cast<Loop*>(self);
        std::uint64_t cookie = 0;
        if (sd_bus_message_get_reply_cookie(reply, &cookie) < 0) return 0;
        auto waiting = loop->spawning.find(cookie);
        if (waiting == loop->spawning.end()) return 0;
        // Taken out of the map before it is told, so a request is answered once, with either a pid
        // or a reason.
        FlatpakPortal::Spawned to = std::move(waiting->second);
        loop->spawning.erase(waiting);
        std::optional<std::uint32_t> pid;
        std::optional<std::string> why;
        std::uint32_t number = 0;
        if (const sd_bus_error* error = sd_bus_message_get_error(reply))
            why = "the Flatpak portal didn't start korvel: " + portalError(error, 0);
        else if (sd_bus_message_read(reply, "u", &number) < 0)
            why = "the Flatpak portal's answer doesn't read";
        else
            pid = number;
        loop->tell([to = std::move(to), pid, why](FlatpakPortal&) { to(pid, why); });
        return 0;
    }

    static int updated(sd_bus_message* reply, void* self, sd_bus_error*) {
        auto* loop = static_cast<Loop*>(self);
        std::optional<std::string> why;
        if (const sd_bus_error* error = sd_bus_message_get_error(reply)) why = portalError(error, 0);
        auto to = std::exchange(loop->answering, nullptr);
        if (to) loop->tell([to = std::move(to), why](FlatpakPortal&) { to(why); });
        return 0;
    }
};

// A result means only that the bus was opened: whether the monitor exists comes later, through
// made.
std::unique_ptr<FlatpakPortal> FlatpakPortal::monitor(Deliver deliver, const std::optional<std::string>& address,
                                                      std::string* why) {
    auto loop = std::make_unique<Loop>();
    loop->deliver = std::move(deliver);
    if (auto failed = loop->thread.open(address, false)) {
        if (why) *why = *failed;
        return nullptr;
    }
    loop->bus = loop->thread.bus();
    // The calls sent with a timeout of 0 take this default, so it is set before the thread starts
    // sending.
    sd_bus_set_method_call_timeout(loop->bus, static_cast<std::uint64_t>(
                                                  std::chrono::duration_cast<std::chrono::microseconds>(kPortalCallLimit).count()));
    static std::atomic<unsigned> made{0};
    // The process id and the counter keep the paths of several monitors apart: the second one in
    // process 812 gets "korvel812_2".
    const std::string token = "korvel" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    loop->thread.start();
    Loop* running = loop.get();
    loop->thread.post([running, token] { running->setUp(token); });
    return std::unique_ptr<FlatpakPortal>(new FlatpakPortal(std::move(loop)));
}

FlatpakPortal::FlatpakPortal(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) { loop_->owner->object = this; }

FlatpakPortal::~FlatpakPortal() {
    // Done first, and on the thread that runs the delivered functions, so those still queued find
    // null.
    loop_->owner->object = nullptr;
    // Sent on the loop's thread before it ends: the loop's end closes the bus after a last
    // flush. Close asks for no answer.
    Loop* loop = loop_.get();
    loop->thread.post([loop] {
        if (!loop->made) return;
        const std::string path = loop->handleNow();
        sd_bus_call_method_async(loop->bus, nullptr, kPortal, path.c_str(), kMonitor, "Close", nullptr, nullptr, "");
    });
    loop_.reset();
}

void FlatpakPortal::update(std::function<void(std::optional<std::string>)> answered) {
    Loop* loop = loop_.get();
    loop->thread.post([loop, answered = std::move(answered)]() mutable { loop->askUpdate(std::move(answered)); });
}

void FlatpakPortal::spawn(const std::string& folder, const std::vector<std::string>& arguments, bool latest,
                          Spawned answered) {
    Loop* loop = loop_.get();
    // Folder and arguments are copied into the posted function, since the caller's may be gone by
    // the time it runs.
    loop->thread.post([loop, folder, arguments, latest, answered = std::move(answered)]() mutable {
        loop->askSpawn(folder, arguments, latest ? kSpawnLatest : 0, std::move(answered));
    });
}

// Empty until setUp has worked the path out on the loop's thread, and set even before the portal
// has confirmed it.
std::string FlatpakPortal::handle() const { return loop_->handleNow(); }

}  // namespace korvel::platform::packages
