// The store's messages and phone-remote group: timed notices and errors, copied marks,
// and the remote's settings, pairing window and phones as the remote settings change them.
#include "app/store/eq_store.h"

#include "app/client/path_segment.h"
#include "app/redaction/failure_note.h"
#include "app/store/pasteboard.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

namespace {

Task<void> quietWait(Executor::Duration span) {
    auto pause = sleep(span);
    try {
        co_await pause;
    } catch (const Cancelled&) {
    }
}

}  // namespace

void EQStore::installMessageHooks() {
    messageWait = quietWait;
    copiedWait = quietWait;
    copy = [](const std::string& text) { Pasteboard::general()->put(text); };
    remote.onChange([this](const std::optional<Remote>&) { followStreaming(); });
}

template <class T>
void EQStore::showFor(Observed<T>& member, T shown, T cleared, Topic topic, Executor::Duration span, bool copied) {
    auto ticket = messages.take(topic);
    member.set(std::move(shown));
    auto wait = copied ? copiedWait : messageWait;
    auto clear = [](EQStore* store, Observed<T>* member, T cleared, ReplyGate::Ticket ticket,
                    std::function<Task<void>(Executor::Duration)> wait, Executor::Duration span) -> Task<void> {
        auto waiting = wait(span);
        co_await std::move(waiting);
        // The wait swallows cancellation; only the store's end cancels this task.
        CancelToken token = co_await currentToken();
        if (token.cancelled()) co_return;
        if (store->messages.verdict(ticket, false) == ReplyGate::Verdict::apply) member->set(std::move(cleared));
    };
    start(clear(this, &member, std::move(cleared), ticket, std::move(wait), span));
}

void EQStore::show(const AppMessage& message) {
    showFor<std::optional<AppMessage>>(notice, message, std::nullopt, Topic::notice, 6s);
}

void EQStore::report(const std::exception& failure, std::optional<AnalyticsAction> action,
                     std::optional<AppMessage> message) {
    if (action) analytics->capture(events::errorShown(*action, failure));
    AppMessage shown = message ? *message : AppMessage::failure(failure);
    showFor<std::optional<AppMessage>>(lastError, shown, std::nullopt, Topic::error, 4s);
}

void EQStore::perform(AnalyticsAction action, std::function<Task<void>()> write) {
    auto run = [](EQStore* store, AnalyticsAction action, std::function<Task<void>()> write) -> Task<void> {
        auto writing = write();
        try {
            co_await std::move(writing);
        } catch (const Cancelled&) {
            throw;
        } catch (const ReplyGate::Dropped&) {
        } catch (const std::exception& e) {
            store->report(e, action);
        }
    };
    start(run(this, action, std::move(write)));
}

Task<void> EQStore::rereadRemote() {
    // A failed read leaves the state shown; the next event or read corrects it.
    auto reading = readRemote();
    try {
        co_await std::move(reading);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
    }
}

void EQStore::setRemote(const Remote& next) {
    remote.set(next);
    if (!pairingShown.peek()) return;
    const auto& known = pairingKnown.peek();
    for (const RemotePhone& phone : next.phones) {
        if (known.contains(phone.id)) continue;
        analytics->capture(events::remotePhonePaired());
        std::set<std::string> ids;
        for (const RemotePhone& p : next.phones) ids.insert(p.id);
        pairingKnown.set(ids);
        break;
    }
    if (next.pairing.failures > 4) pairingLockedOut.set(true);
}

void EQStore::writeRemote(bool readingOnFailure, std::function<Task<Remote>()> request) {
    auto ticket = gate.take(Topic::remote);
    auto send = [](EQStore* store, bool readingOnFailure, std::function<Task<Remote>()> request,
                   ReplyGate::Ticket ticket) -> Task<void> {
        std::optional<Remote> reply;
        std::optional<AppMessage> failure;
        std::exception_ptr error;
        auto sending = request();
        try {
            reply = co_await std::move(sending);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            error = std::current_exception();
        }
        const auto verdict = store->gate.verdict(ticket, error != nullptr);
        if (!error) {
            if (verdict == ReplyGate::Verdict::apply) store->setRemote(*reply);
            co_return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            store->report(e, AnalyticsAction::remote);
        }
        if (!readingOnFailure || verdict == ReplyGate::Verdict::dropped) co_return;
        co_await store->rereadRemote();
    };
    start(send(this, readingOnFailure, std::move(request), ticket));
}

namespace {
// Changes the held remote state in place, when there is one.
template <class F>
void changeRemote(Observed<std::optional<Remote>>& remote, F change) {
    if (!remote.peek()) return;
    remote.modify([&](std::optional<Remote>& r) { change(*r); });
}

// A request answering the remote's state.
// The path is made inside the write, so that an id no path can carry fails the write
// (reported) instead of the caller.
template <class Body = NoBody>
std::function<Task<Remote>()> remoteCall(ZovClient client, std::string method, std::function<std::string()> path,
                                         std::optional<Body> body = std::nullopt) {
    return [client = std::move(client), method = std::move(method), path = std::move(path),
            body = std::move(body)]() -> Task<Remote> {
        auto send = [](ZovClient client, std::string method, std::function<std::string()> path,
                       std::optional<Body> body) -> Task<Remote> {
            auto sent = client.revisioned<Remote, Body>(method, path(), body);
            auto reply = co_await std::move(sent);
            co_return std::move(reply.reply);
        };
        return send(client, method, path, body);
    };
}
template <class Body = NoBody>
std::function<Task<Remote>()> remoteCall(ZovClient client, std::string method, std::string path,
                                         std::optional<Body> body = std::nullopt) {
    return remoteCall<Body>(std::move(client), std::move(method), [path] { return path; }, std::move(body));
}
}  // namespace

void EQStore::postRemote(RemoteRequest request) {
    writeRemote(true, remoteCall<RemoteRequest>(client_, "POST", "/remote", std::move(request)));
}

void EQStore::setRemoteEnabled(bool on) {
    if (remote.peek() && remote.peek()->enabled == on) return;
    analytics->capture(events::remoteEnabled(on));
    changeRemote(remote, [&](Remote& r) { r.enabled = on; });
    RemoteRequest request;
    request.enabled = on;
    postRemote(std::move(request));
}

void EQStore::setGuestAccess(GuestAccess access) {
    if (remote.peek() && remote.peek()->guestAccess == access) return;
    changeRemote(remote, [&](Remote& r) { r.guestAccess = access; });
    RemoteRequest request;
    request.guestAccess = access;
    postRemote(std::move(request));
}

void EQStore::setGuestsBrowseLibrary(bool on) {
    if ((remote.peek() && remote.peek()->guestsBrowseLibrary.value_or(false)) == on) return;
    changeRemote(remote, [&](Remote& r) { r.guestsBrowseLibrary = on; });
    RemoteRequest request;
    request.guestsBrowseLibrary = on;
    postRemote(std::move(request));
}

void EQStore::setRemoteFallback(bool on) {
    if (!remote.peek() || !remote.peek()->fallback || remote.peek()->fallback->enabled == on) return;
    changeRemote(remote, [&](Remote& r) {
        if (r.fallback) r.fallback->enabled = on;
    });
    RemoteRequest request;
    request.fallback = on;
    postRemote(std::move(request));
}

void EQStore::setRemoteInterface(std::optional<std::string> name) {
    if (!remote.peek() || !remote.peek()->lan || remote.peek()->lan->interface == name) return;
    changeRemote(remote, [&](Remote& r) {
        if (r.lan) r.lan->interface = name;
    });
    RemoteRequest request;
    request.interface = std::move(name);
    postRemote(std::move(request));
}

void EQStore::readPlayback() {
    auto read = [](EQStore* store) -> Task<void> {
        auto reading = store->sideRead<StreamingPlayback>("/streaming", Topic::playback);
        try {
            if (auto got = co_await std::move(reading)) store->playbackSettings.set(got->settings);
        } catch (const ReplyGate::Dropped&) {
        }
    };
    start(read(this));
}

void EQStore::setPlayback(PlaybackSettingsRequest change) {
    auto ticket = gate.take(Topic::playback);
    perform(AnalyticsAction::remote, [this, change, ticket]() -> Task<void> {
        auto sent = client_.revisioned<StreamingPlayback, PlaybackSettingsRequest>("POST", "/streaming/settings", change);
        auto reply = co_await std::move(sent);
        if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply) playbackSettings.set(reply.reply.settings);
    });
}

void EQStore::showPairing(bool shown) {
    if (pairingShown.peek() == shown) return;
    pairingShown.set(shown);
    pairingLockedOut.set(false);
    if (shown) {
        openPairing();
        return;
    }
    auto close = [](EQStore* store) -> Task<void> {
        auto sent = store->client_.revisioned<PairingWindow, EmptyReply>("POST", "/remote/pairing/close", EmptyReply{});
        try {
            co_await std::move(sent);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // The daemon's refusal may carry more than the reason: only the redacted why.
            store->log("korvel: closing pairing: " + FailureNote::why(e, FailureNote::identity()));
        }
    };
    start(close(this));
}

void EQStore::openPairing() {
    analytics->capture(events::remotePairingStarted());
    std::set<std::string> ids;
    if (remote.peek())
        for (const RemotePhone& p : remote.peek()->phones) ids.insert(p.id);
    pairingKnown.set(ids);
    auto ticket = gate.take(Topic::remote);
    auto open = [](EQStore* store, ReplyGate::Ticket ticket) -> Task<void> {
        auto sent = store->client_.revisioned<PairingWindow, EmptyReply>("POST", "/remote/pairing/open", EmptyReply{});
        std::optional<PairingWindow> window;
        try {
            auto got = co_await std::move(sent);
            window = std::move(got.reply);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            store->report(e, AnalyticsAction::remote);
        }
        const auto verdict = store->gate.verdict(ticket, !window);
        if (window && verdict == ReplyGate::Verdict::apply) {
            if (store->remote.peek()) {
                std::optional<Remote> held = store->remote.peek();
                held->pairing = *window;
                store->setRemote(*held);
            }
            co_return;
        }
        if (verdict == ReplyGate::Verdict::dropped) co_return;
        co_await store->rereadRemote();
    };
    start(open(this, ticket));
}

void EQStore::copyLink(const std::string& phoneID) {
    perform(AnalyticsAction::remote, [this, phoneID]() -> Task<void> {
        // Inside the write: an id no path can carry is reported like a refusal.
        auto sent = client_.revisioned<RemotePairing, EmptyReply>("POST", "/remote/phones/" + pathSegment(phoneID) + "/link",
                                                                   EmptyReply{});
        auto reply = co_await std::move(sent);
        copy(reply.reply.url);
        analytics->capture(events::remoteLinkCopied());
        showFor<std::optional<std::string>>(linkCopied, phoneID, std::nullopt, Topic::linkCopied, 8s);
    });
}

void EQStore::copyPairingLink(bool unencrypted) {
    if (!remote.peek()) return;
    // Only while the window is open: a phone would be refused a code past its end.
    const auto& until = remote.peek()->pairing.openUntil;
    const double now = std::chrono::duration<double>(clock().time_since_epoch()).count();
    if (!until || static_cast<double>(*until) - now <= 0) return;
    auto url = remote.peek()->pairingURL(unencrypted);
    if (!url) return;
    copy(*url);
    analytics->capture(events::remoteLinkCopied());
    showFor<bool>(pairingLinkCopied, true, false, Topic::pairingLink, 1500ms, true);
}

namespace {
std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}
}  // namespace

void EQStore::rename(const std::string& phoneID, const std::string& from, const std::string& to) {
    const std::string name = trimmed(to);
    if (name.empty() || name == from) return;
    writeRemote(false,
                remoteCall<PhoneName>(client_, "POST", [phoneID] { return "/remote/phones/" + pathSegment(phoneID); },
                                      PhoneName{name}));
}

void EQStore::revoke(const std::string& phoneID) {
    writeRemote(false, remoteCall(client_, "DELETE", [phoneID] { return "/remote/phones/" + pathSegment(phoneID); }));
}

void EQStore::removeGuest(const std::string& guestID) {
    writeRemote(false, remoteCall(client_, "DELETE", [guestID] { return "/remote/guests/" + pathSegment(guestID); }));
}

void EQStore::removeAllGuests() { writeRemote(false, remoteCall(client_, "DELETE", "/remote/guests")); }

}  // namespace korvel::app
