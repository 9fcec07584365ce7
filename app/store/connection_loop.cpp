#include "app/store/connection_loop.h"

#include "app/client/event_batches.h"
#include "app/client/network.h"
#include "app/runtime/retry_pause.h"
#include "app/runtime/worker_executor.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/state_merge.h"
#include "app/support/text_pattern.h"
#include "app/usage/analytics.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

const std::set<std::string> ConnectionLoop::snapshots = {"state", "presets", "volume"};

EventDecoders ConnectionLoop::offMainDecoders(std::shared_ptr<const PresetListReader> reader) {
    return {{"presets", [reader](const std::string& data) { return std::any(reader->read(data)); }}};
}

Executor& ConnectionLoop::decodingThread() {
    static WorkerExecutor thread("korvel-decode");
    return thread;
}

namespace {

// A decoding failure as it may be logged: where and what kind, never what was sent (a
// "remote" event carries the pairing code).
std::string decodeFailure(const std::exception& error) {
    std::string text = error.what();
    if (text.starts_with("the reply is not JSON")) return "the data is not JSON";
    static const TextPattern quoted(R"("[^"]*"|'[^']*')");
    return quoted.replaced(text, "(...)");
}

}  // namespace

ConnectionLoop::ConnectionLoop(StoreShared& shared, StateMerge& merge, Domains domains)
    : decoders(offMainDecoders(merge.listReader())), shared_(shared), merge_(merge), d_(domains) {}

Task<void> ConnectionLoop::run() {
    Executor& main = shared_.main();
    d_.playback.seen();
    const Executor::TimePoint began = main.now();
    bool reportedConnected = false;
    bool reportedAbsent = false;
    RetryPause retry;
    Executor::TimePoint trying = began;  // since when the daemon has not been followed
    for (;;) {
        if ((co_await currentToken()).cancelled()) co_return;
        std::exception_ptr failure;
        bool followedLong = false;
        Task<void> reading = refresh();
        try {
            co_await std::move(reading);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        const bool readFailed = failure != nullptr;
        if (!failure) {
            connected();
            const Executor::TimePoint following = main.now();
            if (!reportedConnected) {
                reportedConnected = true;
                const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(main.now() - began);
                shared_.usage().capture(events::engineConnected(after.count()));
            }
            Task<void> listening = listen(shared_.client().events("/events"));
            try {
                co_await std::move(listening);
                if (connection_.peek().state == Connection::State::connected)
                    connection_.set(Connection{Connection::State::connecting, {}});
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            followedLong = main.now() - following >= 1s;
        }
        if (failure) {
            lose();
            std::string why = "unknown failure";
            std::optional<AnalyticsEvent> absent;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                why = e.what();
                absent = events::engineUnreachable(e);
            } catch (...) {
                absent = events::engineUnreachable(std::runtime_error(why));
            }
            if (connection_.peek().state != Connection::State::connected) showUnreachable(why);
            // A daemon that has not answered in the loop's first ten seconds is reported
            // once, and never after a connection was made.
            if (readFailed && !reportedConnected && !reportedAbsent && main.now() - began > 10s) {
                reportedAbsent = true;
                shared_.usage().capture(*absent);
            }
            if (connection_.peek().state == Connection::State::connected)
                connection_.set(Connection{Connection::State::connecting, {}});
        }
        // A daemon that is starting listens within a fraction of a second: try again at
        // once, then after 10 ms, doubling up to a quarter of a second between tries in
        // the first ten seconds without the daemon (a cold start, a restart) and up to a
        // second after. A stream followed for a second or more starts the series afresh;
        // one that ends as it starts backs off like a failed read.
        if (followedLong) {
            retry = RetryPause();
            trying = main.now();
        }
        const Executor::Duration wait = retry.next(main.now() - trying < 10s ? Executor::Duration(250ms) : 1s);
        if (wait == Executor::Duration::zero()) continue;
        auto pause = sleep(wait);
        try {
            co_await pause;
        } catch (const Cancelled&) {
            co_return;
        }
    }
}

void ConnectionLoop::connected() {
    connection_.set(Connection{Connection::State::connected, {}});
    // A clear the daemon missed while it was away reaches it now.
    if (d_.solo.auditionClear() && !d_.solo.soloBand().peek()) d_.solo.sendAuditions();
}

void ConnectionLoop::lose() {
    lost_ = shared_.replyGate().connection;
    d_.volumes.lost();
    d_.remotes.lost();
    d_.apps.lost();
}

Task<ConnectionLoop::Read> ConnectionLoop::stateAndList() {
    ++*readsOut_;
    struct Done {
        std::shared_ptr<std::int64_t> out;
        ~Done() { --*out; }
    } done{readsOut_};
    // Requests are made before they are awaited: g++ 12 destroys the arguments of a call
    // inside a `co_await` expression twice.
    auto stateRead = shared_.client().revisioned<EQState>("GET", "/state");
    auto state = co_await std::move(stateRead);
    std::optional<Revisioned<ReadPresetList>> list;
    std::shared_ptr<const PresetListReader> reader = merge_.listReader();
    if (decodeOn) {
        auto listRead = shared_.client().readOn<ReadPresetList>(
            *decodeOn, "/presets", [reader](const std::string& text) { return reader->read(text); });
        list = co_await std::move(listRead);
    } else {
        auto listRead = shared_.client().revisioned<std::vector<Preset>>("GET", "/presets");
        auto plain = co_await std::move(listRead);
        list = Revisioned<ReadPresetList>{reader->compared(std::move(plain.reply)), plain.revision};
    }
    co_return Read{std::move(state.reply), std::move(list->reply), list->revision};
}

Task<void> ConnectionLoop::refresh() {
    ReplyGate& gate = shared_.replyGate();
    PresetsDomain& p = d_.presets;
    const std::int64_t draftChangesBefore = p.draftChanges();
    const std::int64_t soloStartsBefore = d_.solo.soloStarts();
    merge_.readStarting();
    // The assignments of this read are taken whatever their revision; their writes wait
    // for it.
    d_.context.readStarted();
    merge_.heldSelection.reset();
    merge_.engineSelected.reset();
    d_.plugins.reconnected();
    d_.sound.reconnected();
    gate.connection += 1;
    auto ticket = gate.take(Topic::read);
    d_.volumes.dropEngineGain();
    d_.compare.release();
    // The key sync adopts this connection's first sync snapshot afresh.
    d_.syncs.connectionStarted();
    const std::int64_t clippingBefore = d_.sound.clippingEvents().peek();
    Read read = co_await stateAndList();
    if (gate.verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
    ++readsShown;
    const bool listCurrent = !read.listRead || *read.listRead >= merge_.listRevision;
    // A draft with local edits, or one changed during the read, is kept.
    const std::optional<Preset> kept =
        p.dirty().peek() || p.draftChanges() != draftChangesBefore ? p.draft().peek() : std::nullopt;
    // The daemon's copy of a kept draft stays confirmed.
    if (listCurrent) merge_.showRead(read.presets, kept, StateMerge::Unlisted::dropped, read.listRead);
    // A clipping event that came during the read is newer than the read's report.
    if (d_.sound.clippingEvents().peek() != clippingBefore) read.state.clipping.reset();
    merge_.apply(read.state, !kept, d_.solo.soloStarts() != soloStartsBefore);
    d_.context.resumeAfterRead();
    merge_.noteBuild(read.state.build.value_or(""));
    if (listCurrent && !kept) {
        const Preset* playing = playingPreset(read.presets.list, p.playingPresetID());
        const std::optional<Preset> found = playing ? std::optional<Preset>(*playing) : std::nullopt;
        d_.editing.retireHistory(p.draft().peek(), found);
        p.showDraft(found);
        d_.editing.sessionEngineMoved();
    }
    co_await sideReads();
    if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply) d_.sound.curvesFor(read.state.plugins);
}

template <class T>
Task<std::optional<T>> ConnectionLoop::sideRead(std::string path, Topic topic) {
    ReplyGate& gate = shared_.replyGate();
    auto ticket = gate.take(topic);
    std::optional<T> value;
    bool failed = false;
    auto request = shared_.client().template revisioned<T>("GET", path);
    try {
        auto got = co_await std::move(request);
        value = std::move(got.reply);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failed = true;
    }
    // A failure still current is news: the value is gone, not kept from before.
    if (gate.verdict(ticket, failed) == ReplyGate::Verdict::dropped) throw ReplyGate::Dropped();
    co_return value;
}

Task<void> ConnectionLoop::sideReads() {
    ReplyGate& gate = shared_.replyGate();
    // Each read is guarded by its own ticket: a newer read or a reconnect drops it.
    // Volume: a failure leaves the old value; 503 and 409 mean no volume at all.
    {
        auto ticket = gate.take(Topic::volume);
        std::optional<std::optional<Volume>> read;
        auto request = d_.volumes.fetchVolume();
        try {
            read = co_await std::move(request);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
        }
        if (read && gate.verdict(ticket, false) == ReplyGate::Verdict::apply) d_.volumes.showRead(*read);
    }
    co_await d_.remotes.rereadRemote();
    auto playbackRead = sideRead<StreamingPlayback>("/streaming", Topic::playback);
    try {
        auto playback = co_await std::move(playbackRead);
        d_.remotes.adoptPlayback(playback ? std::optional(playback->settings) : std::nullopt);
    } catch (const ReplyGate::Dropped&) {
    }
    const auto& p = d_.plugins.plugins().peek();
    if (p && (p->dacSync || p->contextEQ)) {
        auto playingRead = sideRead<std::optional<NowPlayingFormat>>("/now-playing", Topic::nowPlaying);
        try {
            auto playing = co_await std::move(playingRead);
            d_.playback.adoptNowPlaying(playing ? *playing : std::nullopt);
        } catch (const ReplyGate::Dropped&) {
        }
    }
    co_await d_.apps.readApps();
    if (d_.apps.appsOwed()) d_.apps.retryApps();
    co_await d_.plugins.fetchPluginVersions();
}

Task<void> ConnectionLoop::listen(std::shared_ptr<EventStream> events) {
    EventBatches batches(std::move(events), snapshots, Network::streams()->executor());
    // The echo of the store's own save is made from the save's answer, never read: it is
    // left undecoded.
    if (decodeOn) {
        batches.decodeOn(*decodeOn, decoders, [this] {
            const std::optional<std::int64_t> echo = merge_.echoAwaited();
            return [echo](const Event& event) { return echo && event.name == "presets" && event.id == echo; };
        });
    }
    // The stream opens with the state as it is then, at its revision, but with no list: a
    // write that landed between the full read and the stream's start sent its list before
    // the stream was there. A first state newer than the list read means a read again.
    bool opened = false;
    for (;;) {
        auto batch = co_await batches.next();
        if (!batch) co_return;
        for (const Event& event : *batch) {
            // A "refetch" stands in for an event of the write whose state event came just
            // before it: it has that revision.
            const std::optional<std::int64_t> revision = event.name == "refetch" ? event.idBefore : event.id;
            try {
                if (event.decoded)
                    merge_.followDecoded(event.name, event.data, *event.decoded, revision);
                else
                    merge_.follow(event.name, event.data, revision);
            } catch (const json::CodingError& e) {
                unreadable(event.name, e);
            }
            if (!opened && event.name == "state") {
                opened = true;
                if (event.id && *event.id > merge_.listRevision) resync();
            }
        }
    }
}

void ConnectionLoop::unreadable(const std::string& name, const std::exception& error) {
    if (unreadableLogged_.insert(name).second)
        shared_.logLine("korvel: couldn't read zov's " + name + " event: " + decodeFailure(error));
    if (unreadableResync_ && !unreadableResync_->done()) return;
    Executor::Duration delay{0};
    if (lastUnreadableResync_) delay = *lastUnreadableResync_ + unreadableSpacing_ - shared_.main().now();
    auto later = [](ConnectionLoop* loop, Executor::Duration wait) -> Task<void> {
        if (wait > Executor::Duration::zero()) {
            auto pause = sleep(wait);
            co_await pause;  // cancelled with the store: touch nothing of it
        }
        loop->unreadableResync_.reset();
        loop->lastUnreadableResync_ = loop->shared_.main().now();
        loop->resync();
    };
    unreadableResync_ = shared_.start(later(this, delay));
}

void ConnectionLoop::resync() {
    if (resyncing.peek()) {
        resyncAgain_.set(true);
        ++resyncAsked;
        return;
    }
    resyncing.set(true);
    shared_.start(resyncLoop());
}

Task<void> ConnectionLoop::resyncLoop() {
    ReplyGate& gate = shared_.replyGate();
    bool logged = false;   // the last pass failed and said so
    bool persist = false;  // a failed pass is retried even with no read owed
    for (;;) {
        resyncAgain_.set(false);
        const std::int64_t readsBefore = *readsOut_;
        const std::int64_t on = gate.connection;
        std::optional<std::string> failure;
        Task<ReadOutcome> reading = reread();
        try {
            co_await std::move(reading);
        } catch (const Cancelled&) {
            throw;  // the store is going away
        } catch (const std::exception& e) {
            failure = decodeFailure(e);
        } catch (...) {
            failure = "unknown failure";
        }
        if (failure) {
            if (!logged) shared_.logLine("korvel: couldn't read zov's state again: " + *failure);
            // Retried each second only while the same connection lives and something waits
            // for the read; otherwise the connection loop's own full read takes over.
            const bool alive = gate.connection == on && lost_ != on;
            if (alive && (readsBefore > 0 || d_.context.contextAssignmentsSuspended().peek() || persist)) {
                resyncAgain_.set(true);
                const std::int64_t asked = resyncAsked;
                auto pause = sleep(1s);
                co_await pause;  // cancelled with the store: touch nothing of it
                if ((gate.connection != on || lost_ == on) && resyncAsked == asked) resyncAgain_.set(false);
            }
            persist = gate.connection == on && lost_ != on && (readsBefore > 0 || persist);
        }
        if (!resyncAgain_.peek()) break;
        logged = failure.has_value();
    }
    resyncing.set(false);
}

Task<ConnectionLoop::ReadOutcome> ConnectionLoop::reread() {
    ReplyGate& gate = shared_.replyGate();
    PresetsDomain& p = d_.presets;
    const std::int64_t draftBefore = p.draftChanges();
    const std::int64_t presetsBefore = p.presetsChanges();
    const std::int64_t solosBefore = d_.solo.soloStarts();
    auto ticket = gate.take(Topic::read);
    const std::int64_t clippingBefore = d_.sound.clippingEvents().peek();
    Read read = co_await stateAndList();
    if (gate.verdict(ticket, false) != ReplyGate::Verdict::apply) co_return ReadOutcome::stale;
    ++readsShown;
    merge_.noteBuild(read.state.build.value_or(""));
    // A clipping event that came during the read is newer than the read's report.
    if (d_.sound.clippingEvents().peek() != clippingBefore) read.state.clipping.reset();
    // The draft changed, is edited or is being saved: this read leaves it alone.
    const bool draftKept = p.draftChanges() != draftBefore || p.dirty().peek() || p.saving().peek().has_value();
    const bool listNewer = !read.listRead || *read.listRead >= merge_.listRevision;
    bool listTaken = false;
    if (p.presetsChanges() == presetsBefore && listNewer) {
        merge_.showRead(read.presets, draftKept ? p.draft().peek() : std::nullopt, StateMerge::Unlisted::appended,
                        read.listRead);
        listTaken = true;
    } else if (listNewer) {
        // The list was assigned during the read; writers waiting for a list still wake.
        merge_.listShown(read.presets.list, read.listRead);
    }
    merge_.apply(read.state, !draftKept, d_.solo.soloStarts() != solosBefore);
    d_.context.resumeAfterRead();
    if (!draftKept && listTaken) {
        const Preset* playing = playingPreset(p.presets().peek(), p.playingPresetID());
        merge_.followed(playing ? std::optional<Preset>(*playing) : std::nullopt);
        const auto& band = d_.editing.selectedBand().peek();
        if (band && (!p.draft().peek() || *band >= static_cast<int>(p.draft().peek()->bands.size())))
            d_.editing.clearBandSelection();
    }
    d_.sound.curvesFor(read.state.plugins);
    co_await d_.remotes.rereadRemote();
    {
        auto reading = d_.volumes.readUnlessSending();
        try {
            co_await std::move(reading);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            // The shown volume stays.
        }
    }
    co_await d_.apps.readApps();
    co_return gate.verdict(ticket, false) == ReplyGate::Verdict::apply ? ReadOutcome::applied : ReadOutcome::stale;
}

}  // namespace korvel::app
