/*
 * Registers and lists global shortcuts through the desktop portal over D-Bus, and reports when one
 * is activated or the set changes. `bind` and `list` run as jobs on the bus thread: `opened` makes
 * a session if there is none, then `ask` sends the method and keeps a Request until the portal's
 * Response signal, an error or the timer ends it in `finish`. Results are read on the bus thread
 * and passed through `toOwner` to the caller's thread. The session, the token counter and the
 * requests belong to the bus thread and have no lock.
 */
#include "platform/notify/global_shortcuts.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "platform/notify/bus_loop.h"
#include "platform/notify/name_owner.h"

namespace korvel::platform::notify {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
// Bounds two things: the jobs waiting for the bus thread and the ids kept from one list of
// shortcuts.
constexpr std::size_t kMostShortcutJobs = 64;

// The bus error's own text is preferred to the errno's. `r` may have either sign: -5 and 5 read
// the same.
std::string shortcutsReason(int r, const sd_bus_error* error) {
    if (error && error->message) return error->message;
    return std::strerror(r < 0 ? -r : r);
}

struct ShortcutsOwner {
    // Set and cleared on the caller's thread, where `deliver` runs the jobs that read it. Those
    // jobs share this struct, so they can outlast the Loop.
    GlobalShortcuts* object = nullptr;
};

// The ids of an a(sa{sv}) list of shortcuts.
std::optional<std::vector<std::string>> shortcutIds(sd_bus_message* m) {
    // Goes through the array struct by struct; entering gives 0 at the end, which stops the loop.
    // A list that can't be read to its end yields nothing, not the ids found so far.
    std::vector<std::string> ids;
    if (sd_bus_message_enter_container(m, 'a', "(sa{sv})") < 0) return std::nullopt;
    while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
        const char* id = nullptr;
        if (sd_bus_message_read(m, "s", &id) < 0 || sd_bus_message_skip(m, "a{sv}") < 0 ||
            sd_bus_message_exit_container(m) < 0)
            return std::nullopt;
        // Ids past the bound are still read, only not kept, because sd-bus lets the array be left
        // only at its end: of 70 shortcuts the first 64 are returned.
        if (ids.size() < kMostShortcutJobs) ids.emplace_back(id);
    }
    if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
    return ids;
}

}  // namespace

struct GlobalShortcuts::Loop {
    Deliver deliver;
    std::shared_ptr<ShortcutsOwner> owner = std::make_shared<ShortcutsOwner>();
    // In microseconds: `callUs` bounds the wait for a method's reply, `answerUs` the wait for the
    // Response signal. Both are written before the thread starts and only read after.
    std::uint64_t callUs = 0, answerUs = 0;
    BusThread thread{kMostShortcutJobs};
    sd_bus* bus = nullptr;      // the thread's
    sd_event* event = nullptr;  // the thread's
    NameOwner portal;           // the thread's
    // On the bus thread only.
    std::string session;  // the session's object path, once made
    // Counted up before use, so each request gets a path of its own. The first session takes
    // korvel1 as its session token and korvel2 for its request.
    unsigned tokens = 0;

    // A call whose answer comes in the portal's Response signal on a request object.
    struct Request {
        Loop* loop = nullptr;
        sd_bus_slot* match = nullptr;
        sd_bus_slot* call = nullptr;  // the method call while its reply is awaited
        sd_event_source* timer = nullptr;
        std::string path;
        // The response code (0 done, 1 refused by the user, 2 otherwise ended) and the
        // results, or why there is none (code -1, results null).
        std::function<void(int code, sd_bus_message* results, const std::string& why)> answered;
    };
    // A list, because the slots and the timer hold a Request's address, which must not move as
    // others come and go.
    std::list<Request> requests;

    // The thread ends first, so no callback runs while the slots go. They must go before `thread`
    // frees the buses, after this body: a slot or timer that isn't floating holds a reference to
    // its bus or event loop.
    ~Loop() {
        thread.stop();
        for (Request& r : requests) {
            sd_bus_slot_unref(r.match);
            sd_bus_slot_unref(r.call);
            sd_event_source_unref(r.timer);
        }
    }

    void post(std::function<void()> job) { thread.post(std::move(job)); }

    // Answers to `bind` and `list` pass here as well as signals, so `done` is not called once the
    // object is gone.
    void toOwner(std::function<void(GlobalShortcuts&)> job) {
        deliver([owner = owner, job = std::move(job)] {
            if (owner->object) job(*owner->object);
        });
    }

    // Reads only the first two arguments, the session and the shortcut's id. A signal for another
    // session is ignored, as is one that comes before ours is made.
    static int activatedSignal(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* loop = static_cast<Loop*>(self);
        const char* session = nullptr;
        const char* id = nullptr;
        if (sd_bus_message_read(m, "os", &session, &id) < 0 || loop->session.empty() || loop->session != session ||
            !loop->portal.sent(m))
            return 0;
        loop->toOwner([id = std::string(id)](GlobalShortcuts& o) {
            if (o.activated) o.activated(id);
        });
        return 0;
    }

    static int changedSignal(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* loop = static_cast<Loop*>(self);
        const char* session = nullptr;
        if (sd_bus_message_read(m, "o", &session) < 0 || loop->session.empty() || loop->session != session ||
            !loop->portal.sent(m))
            return 0;
        // The read above left the message at the list of shortcuts, where `shortcutIds` has to
        // start.
        auto ids = shortcutIds(m);
        if (!ids) return 0;
        loop->toOwner([ids = std::move(*ids)](GlobalShortcuts& o) {
            if (o.changed) o.changed(ids);
        });
        return 0;
    }

    // ---- requests ----

    std::string token() { return "korvel" + std::to_string(++tokens); }

    // Where the portal puts the request of `token`: its path names our unique bus name.
    std::string requestPath(const std::string& token) {
        // The portal derives the path from the caller's unique name, without its colon and with
        // dots as underscores: ":1.42" and korvel2 give
        // /org/freedesktop/portal/desktop/request/1_42/korvel2. Knowing it beforehand lets `ask`
        // listen before it calls.
        const char* unique = nullptr;
        (void)sd_bus_get_unique_name(bus, &unique);
        std::string sender = unique ? unique + 1 : "";
        for (char& ch : sender)
            if (ch == '.') ch = '_';
        return std::string(kPortalPath) + "/request/" + sender + "/" + token;
    }

    // The one end of every Request that gets an outcome. Dropping both slots and the timer means
    // no other callback can reach it, so `answered` runs once. `answered` is moved out first,
    // since the removal destroys the Request, and called last, since it may itself add a new one
    // through `ask`.
    void finish(Request* request, int code, sd_bus_message* results, const std::string& why) {
        auto answered = std::move(request->answered);
        request->match = sd_bus_slot_unref(request->match);
        request->call = sd_bus_slot_unref(request->call);
        request->timer = sd_event_source_unref(request->timer);
        requests.remove_if([request](const Request& r) { return &r == request; });
        if (answered) answered(code, results, why);
    }

    static int responded(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* request = static_cast<Request*>(data);
        // The portal's answer, not another peer's on the request's path.
        if (!request->loop->portal.sent(m)) return 0;
        // An unreadable code counts as 2, "otherwise ended". After a good read the message stands
        // at the results, which `answered` reads on from there.
        std::uint32_t code = 2;
        if (sd_bus_message_read(m, "u", &code) < 0) code = 2;
        request->loop->finish(request, static_cast<int>(code), m, "");
        return 0;
    }

    // The method's reply only says that the request was taken, or why not; the outcome comes in
    // the Response. A call that outlasts `callUs` arrives here too, as an error. Should the
    // Response come first, `finish` drops the call's slot and this never runs.
    static int replied(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* request = static_cast<Request*>(data);
        Loop* loop = request->loop;
        request->call = sd_bus_slot_unref(request->call);
        if (const sd_bus_error* error = sd_bus_message_get_error(m)) {
            loop->finish(request, -1, nullptr, shortcutsReason(0, error));
            return 0;
        }
        // An older portal names a request path of its own: its answer comes there.
        const char* path = nullptr;
        // The match moves to the path the portal named. If the new one can't be added, the timer
        // still ends the request.
        if (sd_bus_message_read(m, "o", &path) >= 0 && path && request->path != path) {
            request->path = path;
            sd_bus_slot_unref(request->match);
            request->match = nullptr;
            (void)sd_bus_match_signal(loop->bus, &request->match, kPortal, path, kRequest, "Response", responded, request);
        }
        return 0;
    }

    // Ends a request whose method was accepted but whose Response never came.
    static int late(sd_event_source*, std::uint64_t, void* data) {
        auto* request = static_cast<Request*>(data);
        request->loop->finish(request, -1, nullptr, "the desktop portal didn't answer in time");
        return 0;
    }

    // Calls `method` of the portal's shortcuts with the arguments `append` adds (it is
    // given the handle token to put in the options); the answer goes to `answered`.
    template <typename Append>
    void ask(const char* method, Append append, std::function<void(int, sd_bus_message*, const std::string&)> answered) {
        const std::string handle = token();
        Request& request = requests.emplace_back();
        request.loop = this;
        request.path = requestPath(handle);
        request.answered = std::move(answered);
        // Added before the call goes out: a portal that answers at once could otherwise send its
        // Response before anyone listens.
        int r = sd_bus_match_signal(bus, &request.match, kPortal, request.path.c_str(), kRequest, "Response", responded,
                                    &request);
        sd_bus_message* m = nullptr;
        if (r >= 0) r = sd_bus_message_new_method_call(bus, &m, kPortal, kPortalPath, kShortcuts, method);
        // `append` runs here, within `ask`, while `answered` runs later from a callback. A failure
        // in any step skips those after it.
        if (r >= 0) r = append(m, handle);
        if (r >= 0) r = sd_bus_call_async(bus, &request.call, m, replied, &request, callUs);
        sd_bus_message_unref(m);
        if (r >= 0) r = sd_event_add_time_relative(event, &request.timer, CLOCK_MONOTONIC, answerUs, 0, late, &request);
        // Has to stay the last step, since `finish` destroys `request`. If only the timer failed,
        // the call is already sent, but its slots go and its answer is not heard.
        if (r < 0) finish(&request, -1, nullptr, shortcutsReason(r, nullptr));
    }

    // Opens the session when there is none; `then` runs with it, or with why not.
    void opened(std::function<void(std::optional<std::string> why)> then) {
        // With a session at hand `then` runs at once, inside this call; otherwise it runs from the
        // Response's callback.
        if (!session.empty()) return then(std::nullopt);
        const std::string sessionToken = token();
        ask(
            "CreateSession",
            [sessionToken](sd_bus_message* m, const std::string& handle) {
                return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", handle.c_str(), "session_handle_token",
                                             "s", sessionToken.c_str());
            },
            [this, then = std::move(then)](int code, sd_bus_message* results, const std::string& why) {
                // A negative code brings its own reason in `why`; for 1 and 2 the text is empty,
                // so a fixed one stands in.
                if (code != 0) return then(code < 0 ? why : "the desktop portal made no session");
                if (sd_bus_message_enter_container(results, 'a', "{sv}") >= 0)
                    while (sd_bus_message_enter_container(results, 'e', "sv") > 0) {
                        const char* key = nullptr;
                        if (sd_bus_message_read(results, "s", &key) < 0) break;
                        const char* value = nullptr;
                        // The handle may come as a string or as an object path, so both are tried:
                        // a read of the wrong type fails without moving on. A value that is
                        // neither, like one under another key, is skipped so that the entry can be
                        // left.
                        if (std::strcmp(key, "session_handle") == 0 &&
                            (sd_bus_message_read(results, "v", "s", &value) >= 0 ||
                             sd_bus_message_read(results, "v", "o", &value) >= 0) &&
                            value)
                            session = value;
                        else if (sd_bus_message_skip(results, "v") < 0)
                            break;
                        if (sd_bus_message_exit_container(results) < 0) break;
                    }
                then(session.empty() ? std::optional<std::string>("the desktop portal named no session") : std::nullopt);
            });
    }

    // The "shortcuts" of a Response's results.
    static Bound boundIn(int code, sd_bus_message* results, const std::string& why) {
        // Turns a Response into either a reason or the ids. The text in `why` counts only for a
        // negative code.
        if (code < 0) return why;
        if (code == 1) return std::string("the shortcuts were not approved");
        if (code != 0) return std::string("the desktop portal ended the request");
        // Stays empty when the results hold no readable "shortcuts" entry; with code 0 that is
        // still a success, with no ids.
        std::vector<std::string> ids;
        if (sd_bus_message_enter_container(results, 'a', "{sv}") >= 0)
            while (sd_bus_message_enter_container(results, 'e', "sv") > 0) {
                const char* key = nullptr;
                if (sd_bus_message_read(results, "s", &key) < 0) break;
                if (std::strcmp(key, "shortcuts") == 0 && sd_bus_message_enter_container(results, 'v', "a(sa{sv})") >= 0) {
                    if (auto read = shortcutIds(results)) ids = *read;
                    (void)sd_bus_message_exit_container(results);
                } else if (sd_bus_message_skip(results, "v") < 0) {
                    break;
                }
                if (sd_bus_message_exit_container(results) < 0) break;
            }
        return ids;
    }

    // The shortcuts are copied into the callbacks, because the job that owns the caller's list may
    // be over before the session's answer comes.
    void bind(const std::vector<Shortcut>& shortcuts, std::function<void(Bound)> done) {
        opened([this, shortcuts, done = std::move(done)](std::optional<std::string> why) mutable {
            if (why) return toOwner([done, why = *why](GlobalShortcuts&) { done(why); });
            ask(
                "BindShortcuts",
                [this, shortcuts](sd_bus_message* m, const std::string& handle) {
                    int r = sd_bus_message_append(m, "o", session.c_str());
                    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
                    // One struct for each shortcut: its id, then a dictionary of two entries. An
                    // empty list still sends a valid, empty array.
                    for (const Shortcut& s : shortcuts) {
                        if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
                        if (r >= 0)
                            r = sd_bus_message_append(m, "sa{sv}", s.id.c_str(), 2, "description", "s", s.description.c_str(),
                                                      "preferred_trigger", "s", s.trigger.c_str());
                        if (r >= 0) r = sd_bus_message_close_container(m);
                    }
                    if (r >= 0) r = sd_bus_message_close_container(m);
                    // The token has to be the one `ask` built its path from, or the Response would
                    // come on a path nobody listens to.
                    if (r >= 0) r = sd_bus_message_append(m, "sa{sv}", "", 1, "handle_token", "s", handle.c_str());
                    return r;
                },
                [this, done = std::move(done)](int code, sd_bus_message* results, const std::string& why) {
                    // `boundIn` runs here on the bus thread, while the capture is made: `results`
                    // belongs to the callback's message and must not be read from the job.
                    toOwner([done, bound = boundIn(code, results, why)](GlobalShortcuts&) { done(bound); });
                });
        });
    }

    // Takes the same way as `bind`, session included, so listing may be what first opens the
    // session.
    void list(std::function<void(Bound)> done) {
        opened([this, done = std::move(done)](std::optional<std::string> why) mutable {
            if (why) return toOwner([done, why = *why](GlobalShortcuts&) { done(why); });
            ask(
                "ListShortcuts",
                [this](sd_bus_message* m, const std::string& handle) {
                    return sd_bus_message_append(m, "oa{sv}", session.c_str(), 1, "handle_token", "s", handle.c_str());
                },
                [this, done = std::move(done)](int code, sd_bus_message* results, const std::string& why) {
                    toOwner([done, bound = boundIn(code, results, why)](GlobalShortcuts&) { done(bound); });
                });
        });
    }
};

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::connect(Deliver deliver, std::optional<std::string> address,
                                                          std::string* why, std::chrono::milliseconds callTimeout,
                                                          std::chrono::milliseconds answerTimeout) {
    auto loop = std::make_unique<Loop>();
    loop->deliver = std::move(deliver);
    // Turned from milliseconds to the microseconds sd-bus and sd-event take: 1500 ms becomes
    // 1500000.
    loop->callUs = static_cast<std::uint64_t>(std::chrono::microseconds(callTimeout).count());
    loop->answerUs = static_cast<std::uint64_t>(std::chrono::microseconds(answerTimeout).count());
    const auto failed = loop->thread.open(address, false);
    loop->bus = loop->thread.bus();
    loop->event = loop->thread.event();
    if (failed) {
        if (why) *why = *failed;
        return nullptr;
    }
    // Whether the portal offers the interface at all: its version, asked once, bounded.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    sd_bus_message* ask = nullptr;
    // Blocks the caller for at most `callUs`. This is possible because the bus thread is not
    // running yet and nothing else uses the bus.
    int r = sd_bus_message_new_method_call(loop->bus, &ask, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get");
    if (r >= 0) r = sd_bus_message_append(ask, "ss", kShortcuts, "version");
    if (r >= 0) r = sd_bus_call(loop->bus, ask, loop->callUs, &error, &reply);
    // Only whether it can be read matters; the number itself is not compared with anything.
    std::uint32_t version = 0;
    if (r >= 0) r = sd_bus_message_read(reply, "v", "u", &version);
    sd_bus_message_unref(ask);
    sd_bus_message_unref(reply);
    if (r < 0) {
        if (why) *why = "the desktop portal offers no global shortcuts: " + shortcutsReason(r, &error);
        sd_bus_error_free(&error);
        return nullptr;
    }
    sd_bus_error_free(&error);
    // Followed before the signal matches are added, since their callbacks ask `portal` who sent a
    // message.
    r = loop->portal.follow(loop->bus, kPortal);
    if (r < 0) {
        if (why) *why = "the desktop portal's owner is not followed: " + shortcutsReason(r, nullptr);
        return nullptr;
    }
    // With no slot asked for, the match lasts as long as the bus. The pointer given to it stays
    // good when the unique_ptr is moved into the object, as the Loop itself doesn't move.
    r = sd_bus_match_signal(loop->bus, nullptr, kPortal, kPortalPath, kShortcuts, "Activated", Loop::activatedSignal,
                            loop.get());
    if (r < 0) {
        if (why) *why = "no signal match: " + shortcutsReason(r, nullptr);
        return nullptr;
    }
    r = sd_bus_match_signal(loop->bus, nullptr, kPortal, kPortalPath, kShortcuts, "ShortcutsChanged",
                            Loop::changedSignal, loop.get());
    if (r < 0) {
        if (why) *why = "no signal match: " + shortcutsReason(r, nullptr);
        return nullptr;
    }
    // Comes after all the setup: from here on the bus belongs to the bus thread, and later work
    // has to go through `post`.
    loop->thread.start();
    return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(loop)));
}

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) { loop_->owner->object = this; }

GlobalShortcuts::~GlobalShortcuts() {
    // Cleared before the Loop goes, so jobs that `deliver` still holds find no object and do
    // nothing.
    loop_->owner->object = nullptr;
    loop_.reset();
}

void GlobalShortcuts::bind(std::vector<Shortcut> shortcuts, std::function<void(Bound)> done) {
    Loop* loop = loop_.get();
    // The job holds a plain pointer to the Loop, which waits for the bus thread before it is
    // freed. It is mutable so that `done` can be moved on.
    loop->post([loop, shortcuts = std::move(shortcuts), done = std::move(done)]() mutable { loop->bind(shortcuts, std::move(done)); });
}

void GlobalShortcuts::list(std::function<void(Bound)> done) {
    Loop* loop = loop_.get();
    loop->post([loop, done = std::move(done)]() mutable { loop->list(std::move(done)); });
}

}  // namespace korvel::platform::notify
