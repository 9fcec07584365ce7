// The phone remote's state and its writes: the remote's settings, pairing, phones and
// guests, and the music-party switches.
#include "app/store/domains/remote_domain.h"

#include "app/json/coding.h"
#include "app/client/path_segment.h"
#include "app/redaction/failure_note.h"
#include "app/store/store_services.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

namespace {

constexpr const char* kStreamingSetting = "streaming.apple";
// Lets the music app's automation ask the user once for leave to control it.
constexpr const char* kAskMusicStateSetting = "streaming.askMusicState";

// Changes the held remote state in place, when there is one.
template <class F>
void changeRemote(Observed<std::optional<Remote>>& remote, F change) {
    // With no state held the change is skipped, while a caller such as `setRemoteEnabled` still
    // sends its request.
    if (!remote.peek()) return;
    remote.modify([&](std::optional<Remote>& r) { change(*r); });
}

// A request answering the remote's state.
// The path is made inside the write, so that an id no path can carry fails the write
// (reported) instead of the caller.
template <class Body = NoBody>
std::function<Task<Remote>()> remoteCall(ZovClient client, std::string method, std::function<std::string()> path,
                                         std::optional<Body> body = std::nullopt) {
    // The returned function is no coroutine itself: it calls one and passes copies of its
    // captures. Coroutine parameters live in the coroutine's own frame, so the task stays valid
    // after this function object is gone.
    return [client = std::move(client), method = std::move(method), path = std::move(path),
            body = std::move(body)]() -> Task<Remote> {
        auto send = [](ZovClient client, std::string method, std::function<std::string()> path,
                       std::optional<Body> body) -> Task<Remote> {
            // `path()` runs in the coroutine body, so what it throws comes out where the task is
            // awaited, within the `try` of `writeRemote`.
            auto sent = client.revisioned<Remote, Body>(method, path(), body);
            auto reply = co_await std::move(sent);
            co_return std::move(reply.reply);
        };
        return send(client, method, path, body);
    };
}
// For a path that is fixed text and cannot fail; it is wrapped to suit the overload above.
template <class Body = NoBody>
std::function<Task<Remote>()> remoteCall(ZovClient client, std::string method, std::string path,
                                         std::optional<Body> body = std::nullopt) {
    return remoteCall<Body>(std::move(client), std::move(method), [path] { return path; }, std::move(body));
}

// "  Anna \n" has its first other character at 2 and its last at 5, which gives the 4 characters
// "Anna". Text of nothing but white space gives an empty string, which `rename` takes as no name.
std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

RemoteDomain::RemoteDomain(StoreShared& shared, Hooks hooks) : shared_(shared), hooks_(std::move(hooks)) {}

void RemoteDomain::readDefaults() {
    if (Defaults* defaults = shared_.userDefaults()) streaming_.set(defaults->boolean(kStreamingSetting).value_or(false));
}

// The pairing window's marks and `streaming_` stay: only what the daemon reported is dropped.
void RemoteDomain::lost() {
    remote_.set(std::nullopt);
    playbackSettings_.set(std::nullopt);
}

// Takes every whole state, whether from an event, a read, a write's reply or a pairing window
// merged into the held state. The pairing checks run only while the pairing window is shown.
void RemoteDomain::setRemote(const Remote& next) {
    remote_.set(next);
    if (!pairingShown_.peek()) return;
    const auto& known = pairingKnown_.peek();
    for (const RemotePhone& phone : next.phones) {
        if (known.contains(phone.id)) continue;
        shared_.usage().capture(events::remotePhonePaired());
        std::set<std::string> ids;
        for (const RemotePhone& p : next.phones) ids.insert(p.id);
        pairingKnown_.set(ids);
        // The known set now holds every phone of this state, so the next state with the same
        // phones counts nothing. `known` refers to the value just replaced, so the loop must not
        // go on reading it.
        break;
    }
    // The fourth failure still leaves pairing open, the fifth locks it. The lock is only set here,
    // so a later state with fewer failures does not lift it; `showPairing` does.
    if (next.pairing.failures > 4) pairingLockedOut_.set(true);
}

void RemoteDomain::adoptPlayback(std::optional<PlaybackSettings> settings) { playbackSettings_.set(std::move(settings)); }

void RemoteDomain::remoteCame(const std::string& data) {
    setRemote(json::decode<Remote>(data));
    // The gate hears of the event only after decoding succeeded, so data that does not decode
    // leaves both the state and the gate as they were.
    shared_.replyGate().saw(Topic::remote);
}

void RemoteDomain::streamingCame(const std::string& data) {
    adoptPlayback(json::decode<StreamingPlayback>(data).settings);
    shared_.replyGate().saw(Topic::playback);
}

Task<void> RemoteDomain::readRemote() {
    // Taken before the request is made, so that whatever overtakes the read while it waits shows
    // in the verdict. A failed read leaves at the `co_await`, before any verdict is asked for.
    auto ticket = shared_.replyGate().take(Topic::remote);
    auto request = shared_.client().revisioned<Remote>("GET", "/remote");
    Remote read = (co_await std::move(request)).reply;
    if (shared_.replyGate().verdict(ticket, false) == ReplyGate::Verdict::apply) setRemote(read);
}

Task<void> RemoteDomain::rereadRemote() {
    // A failed read leaves the state shown; the next event or read corrects it.
    auto reading = readRemote();
    try {
        co_await std::move(reading);
    } catch (const Cancelled&) {
        // Cancellation is passed on, since swallowing it would let a cancelled caller carry on as
        // if the read had merely failed.
        throw;
    } catch (...) {
    }
}

// The common path of the writes answered with the whole remote state. The ticket is taken in the
// call itself, so tickets follow the order in which the user's changes were made, not the order in
// which replies arrive.
void RemoteDomain::writeRemote(bool readingOnFailure, std::function<Task<Remote>()> request) {
    auto ticket = shared_.replyGate().take(Topic::remote);
    // Captures nothing and gets everything as parameters: the lambda object ends with this
    // function, while the coroutine may still be waiting for its reply.
    auto send = [](RemoteDomain* domain, bool readingOnFailure, std::function<Task<Remote>()> request,
                   ReplyGate::Ticket ticket) -> Task<void> {
        std::optional<Remote> reply;
        std::exception_ptr error;
        auto sending = request();
        try {
            reply = co_await std::move(sending);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            // Kept for later because C++ allows no `co_await` inside a catch handler, and the read
            // after a failure has to await.
            error = std::current_exception();
        }
        const auto verdict = domain->shared_.replyGate().verdict(ticket, error != nullptr);
        if (!error) {
            // A reply that is no longer current is dropped without a word, so that an older answer
            // cannot undo a newer change on screen.
            if (verdict == ReplyGate::Verdict::apply) domain->setRemote(*reply);
            co_return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            domain->shared_.report(e, AnalyticsAction::remote);
        }
        // A change shown ahead of the reply has to be corrected after a failure, which the read
        // does. A dropped verdict ends the matter here without a read.
        if (!readingOnFailure || verdict == ReplyGate::Verdict::dropped) co_return;
        co_await domain->rereadRemote();
    };
    shared_.start(send(this, readingOnFailure, std::move(request), ticket));
}

// Reads again on failure because the callers have already changed the held state where there was
// one.
void RemoteDomain::postRemote(RemoteRequest request) {
    writeRemote(true, remoteCall<RemoteRequest>(shared_.client(), "POST", "/remote", std::move(request)));
}

void RemoteDomain::setRemoteEnabled(bool on) {
    // Asking for the state already held sends nothing and counts nothing. With no state held the
    // request goes out all the same.
    if (remote_.peek() && remote_.peek()->enabled == on) return;
    shared_.usage().capture(events::remoteEnabled(on));
    changeRemote(remote_, [&](Remote& r) { r.enabled = on; });
    RemoteRequest request;
    request.enabled = on;
    postRemote(std::move(request));
}

void RemoteDomain::setGuestAccess(GuestAccess access) {
    if (remote_.peek() && remote_.peek()->guestAccess == access) return;
    changeRemote(remote_, [&](Remote& r) { r.guestAccess = access; });
    RemoteRequest request;
    request.guestAccess = access;
    postRemote(std::move(request));
}

void RemoteDomain::setGuestsBrowseLibrary(bool on) {
    // No state, or a state without this value, counts as off: switching off then does nothing, and
    // switching on sends the request.
    if ((remote_.peek() && remote_.peek()->guestsBrowseLibrary.value_or(false)) == on) return;
    changeRemote(remote_, [&](Remote& r) { r.guestsBrowseLibrary = on; });
    RemoteRequest request;
    request.guestsBrowseLibrary = on;
    postRemote(std::move(request));
}

void RemoteDomain::setRemoteFallback(bool on) {
    // Unlike the switches above, this needs a held state that has a fallback; without one nothing
    // is sent.
    if (!remote_.peek() || !remote_.peek()->fallback || remote_.peek()->fallback->enabled == on) return;
    changeRemote(remote_, [&](Remote& r) {
        if (r.fallback) r.fallback->enabled = on;
    });
    RemoteRequest request;
    request.fallback = on;
    postRemote(std::move(request));
}

void RemoteDomain::setRemoteInterface(std::optional<std::string> name) {
    // An empty `name` is a value like any other here: it equals an unset interface and then sends
    // nothing.
    if (!remote_.peek() || !remote_.peek()->lan || remote_.peek()->lan->interface == name) return;
    changeRemote(remote_, [&](Remote& r) {
        if (r.lan) r.lan->interface = name;
    });
    RemoteRequest request;
    // Moved only now, since the change shown above still had to copy it.
    request.interface = std::move(name);
    postRemote(std::move(request));
}

void RemoteDomain::readPlayback() {
    auto read = [](RemoteDomain* domain) -> Task<void> {
        auto ticket = domain->shared_.replyGate().take(Topic::playback);
        std::optional<StreamingPlayback> got;
        auto request = domain->shared_.client().revisioned<StreamingPlayback>("GET", "/streaming");
        try {
            got = (co_await std::move(request)).reply;
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
        }
        // A failed read leaves the switches shown.
        if (domain->shared_.replyGate().verdict(ticket, !got) == ReplyGate::Verdict::apply && got)
            domain->playbackSettings_.set(got->settings);
    };
    shared_.start(read(this));
}

void RemoteDomain::setPlayback(PlaybackSettingsRequest change) {
    // Taken when the switch is made, not when the write runs, so that of two quick changes the
    // later one holds the newer ticket.
    auto ticket = shared_.replyGate().take(Topic::playback);
    shared_.perform(AnalyticsAction::remote, [this, change, ticket]() -> Task<void> {
        auto sent = shared_.client().revisioned<StreamingPlayback, PlaybackSettingsRequest>("POST", "/streaming/settings",
                                                                                             change);
        auto reply = co_await std::move(sent);
        if (shared_.replyGate().verdict(ticket, false) == ReplyGate::Verdict::apply)
            playbackSettings_.set(reply.reply.settings);
    });
}

// The two member pointers must name the same switch, one in the state shown and one in the
// request. Only that field of the request is filled, so the other switches are not sent along with
// it.
void RemoteDomain::setPlaybackFlag(bool PlaybackSettings::*flag, std::optional<bool> PlaybackSettingsRequest::*asked,
                                   bool on) {
    const auto& p = playbackSettings_.peek();
    // Without settings read from the daemon there is nothing to compare with or to show, and the
    // switch does nothing.
    if (!p || (*p).*flag == on) return;
    playbackSettings_.modify([&](std::optional<PlaybackSettings>& s) { (*s).*flag = on; });
    PlaybackSettingsRequest change;
    change.*asked = on;
    setPlayback(change);
}

void RemoteDomain::setProtectPlaying(bool on) {
    setPlaybackFlag(&PlaybackSettings::protectPlaying, &PlaybackSettingsRequest::protectPlaying, on);
}

void RemoteDomain::setAutoplay(bool on) {
    setPlaybackFlag(&PlaybackSettings::autoplay, &PlaybackSettingsRequest::autoplay, on);
}

// Kept in the user's defaults and in `streaming_` alone; unlike the music-party switches, this
// sends the daemon nothing. Switching off leaves the request to ask for leave as it was.
void RemoteDomain::setStreaming(bool on) {
    if (Defaults* defaults = shared_.userDefaults()) {
        defaults->set(kStreamingSetting, on);
        if (on) defaults->set(kAskMusicStateSetting, true);
    }
    streaming_.set(on);
    shared_.usage().capture(events::remoteStreamingEnabled(on));
}

void RemoteDomain::showPairing(bool shown) {
    // A repeated call must not open the window a second time, which would also replace the set of
    // known phones.
    if (pairingShown_.peek() == shown) return;
    pairingShown_.set(shown);
    // Lifted on showing and on hiding alike, so each new window starts unlocked. It comes after
    // `pairingShown_` is set and before `openPairing`, whose reply may lock it again through
    // `setRemote`.
    pairingLockedOut_.set(false);
    if (shown) {
        openPairing();
        return;
    }
    // A failed close is only logged: nothing is reported to the user and no state is read again.
    // The coroutine needs the shared store alone, not the domain.
    auto close = [](StoreShared& shared) -> Task<void> {
        auto sent = shared.client().revisioned<PairingWindow, EmptyReply>("POST", "/remote/pairing/close", EmptyReply{});
        try {
            co_await std::move(sent);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // The daemon's refusal may carry more than the reason: only the redacted why.
            shared.logLine("korvel: closing pairing: " + FailureNote::why(e, FailureNote::identity()));
        }
    };
    shared_.start(close(shared_));
}

void RemoteDomain::openPairing() {
    shared_.usage().capture(events::remotePairingStarted());
    // The phones held before the window opens are the baseline: with a and b here, a later state
    // listing a, b and c counts c as newly paired.
    std::set<std::string> ids;
    if (remote_.peek())
        for (const RemotePhone& p : remote_.peek()->phones) ids.insert(p.id);
    pairingKnown_.set(ids);
    auto ticket = shared_.replyGate().take(Topic::remote);
    auto open = [](RemoteDomain* domain, ReplyGate::Ticket ticket) -> Task<void> {
        auto sent =
            domain->shared_.client().revisioned<PairingWindow, EmptyReply>("POST", "/remote/pairing/open", EmptyReply{});
        std::optional<PairingWindow> window;
        try {
            auto got = co_await std::move(sent);
            window = std::move(got.reply);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // Reported here and not thrown on, so the code below sees an empty `window` and can
            // still bring the state up to date.
            domain->shared_.report(e, AnalyticsAction::remote);
        }
        const auto verdict = domain->shared_.replyGate().verdict(ticket, !window);
        if (window && verdict == ReplyGate::Verdict::apply) {
            if (domain->remote_.peek()) {
                // The reply carries the pairing window alone, so it is put into a copy of the held
                // state. Going through `setRemote` applies the check on failed codes to it as
                // well. With no state held there is nothing to put it into.
                std::optional<Remote> held = domain->remote_.peek();
                held->pairing = *window;
                domain->setRemote(*held);
            }
            co_return;
        }
        // What remains is a failed request or a reply that may not be applied; unless the verdict
        // is dropped, a fresh read settles the state.
        if (verdict == ReplyGate::Verdict::dropped) co_return;
        co_await domain->rereadRemote();
    };
    shared_.start(open(this, ticket));
}

void RemoteDomain::copyLink(const std::string& phoneID) {
    shared_.perform(AnalyticsAction::remote, [this, phoneID]() -> Task<void> {
        // Inside the write: an id no path can carry is reported like a refusal.
        auto sent = shared_.client().revisioned<RemotePairing, EmptyReply>(
            "POST", "/remote/phones/" + pathSegment(phoneID) + "/link", EmptyReply{});
        auto reply = co_await std::move(sent);
        // Nothing is copied, counted or marked before the daemon has answered with the link.
        if (hooks_.copy) hooks_.copy(reply.reply.url);
        shared_.usage().capture(events::remoteLinkCopied());
        // Each copy takes a new ticket, so an earlier timer cannot clear a later mark: with one
        // link copied at 0 seconds and another at 5, the clearing due at 8 is skipped and the mark
        // goes at 13. `clearLater` is called untested, so the application has to set it.
        hooks_.clearLater(Topic::linkCopied, 8s, false, [this] { linkCopied_.set(std::nullopt); });
        linkCopied_.set(phoneID);
    });
}

void RemoteDomain::copyPairingLink(bool unencrypted) {
    if (!remote_.peek()) return;
    // Only while the window is open: a phone would be refused a code past its end.
    const auto& until = remote_.peek()->pairing.openUntil;
    const double now = std::chrono::duration<double>(shared_.now().time_since_epoch()).count();
    // With an end at 1000, a copy at 999.5 still goes through and one at 1000 does not. A window
    // without an end counts as closed.
    if (!until || static_cast<double>(*until) - now <= 0) return;
    auto url = remote_.peek()->pairingURL(unencrypted);
    if (!url) return;
    if (hooks_.copy) hooks_.copy(*url);
    shared_.usage().capture(events::remoteLinkCopied());
    // The link comes from the held state, so mark and clearing are set at once, without a request.
    // The short mark runs on the copied marks' wait, unlike the 8 seconds of a phone's link.
    hooks_.clearLater(Topic::pairingLink, 1500ms, true, [this] { pairingLinkCopied_.set(false); });
    pairingLinkCopied_.set(true);
}

void RemoteDomain::rename(const std::string& phoneID, const std::string& from, const std::string& to) {
    const std::string name = trimmed(to);
    // Only the new name is trimmed: " Anna " over "Anna" sends nothing, and a blank name leaves
    // the old one.
    if (name.empty() || name == from) return;
    // The new name is not shown ahead of the reply, so a failure leaves nothing to correct and no
    // read follows. The same holds for `revoke` and the removal of guests.
    writeRemote(false, remoteCall<PhoneName>(
                           shared_.client(), "POST", [phoneID] { return "/remote/phones/" + pathSegment(phoneID); },
                           PhoneName{name}));
}

void RemoteDomain::revoke(const std::string& phoneID) {
    // Counted when asked for, whether or not the daemon then agrees. The phone leaves the list
    // only with a newer state, and its sign-ins are not touched here: that is `forgetSignIns`.
    shared_.usage().capture(events::remotePhoneRevoked());
    writeRemote(false,
                remoteCall(shared_.client(), "DELETE", [phoneID] { return "/remote/phones/" + pathSegment(phoneID); }));
}

void RemoteDomain::removeGuest(const std::string& guestID) {
    writeRemote(false,
                remoteCall(shared_.client(), "DELETE", [guestID] { return "/remote/guests/" + pathSegment(guestID); }));
}

void RemoteDomain::removeAllGuests() { writeRemote(false, remoteCall(shared_.client(), "DELETE", "/remote/guests")); }

// Asked for anew at each use and never kept. Callers must expect null, both from an unset hook and
// from a store without a player.
StreamingPlayer* RemoteDomain::player() const { return hooks_.player ? hooks_.player() : nullptr; }

std::vector<std::string> RemoteDomain::phoneServices(const std::string& phoneID) {
    StreamingPlayer* bridge = player();
    // The bridge's functions may be unset one by one, so each is tested before it is called; here
    // a missing one reads as no services.
    if (!bridge || !bridge->signIns.services) return {};
    return bridge->signIns.services(phoneID);
}

std::optional<OwnSignIn> RemoteDomain::tidalSignIn() {
    StreamingPlayer* bridge = player();
    return bridge ? bridge->tidal : std::nullopt;
}

std::optional<OwnSignIn> RemoteDomain::appleLibrarySignIn() {
    StreamingPlayer* bridge = player();
    return bridge ? bridge->appleLibrary : std::nullopt;
}

std::optional<AppleForPhones> RemoteDomain::appleMusic() {
    StreamingPlayer* bridge = player();
    // The `&&` binds tighter than the `?`, so either a missing bridge or an unset `apple` gives
    // none.
    return bridge && bridge->apple ? bridge->apple() : std::nullopt;
}

void RemoteDomain::forgetSignIns(const std::string& phoneID) {
    StreamingPlayer* bridge = player();
    if (bridge && bridge->signIns.forget) bridge->signIns.forget(phoneID);
}

void RemoteDomain::loadSignIns() {
    StreamingPlayer* bridge = player();
    if (bridge && bridge->signIns.load) bridge->signIns.load();
}

void RemoteDomain::followStreaming(PhoneMeasurement& phone) {
    // No held state counts as not running, so a call after `lost` tells all listeners to stop
    // following.
    const bool running = remote_.peek() && remote_.peek()->running;
    if (StreamingPlayer* player = hooks_.player ? hooks_.player() : nullptr) player->follow(running);
    phone.follow(running);
    if (followRemoteRunning) followRemoteRunning(running);
}

}  // namespace korvel::app
