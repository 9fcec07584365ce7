/*
 * Makes TIDAL play korvel's queue by two routes: the host's operations on a song's page, and,
 * where those fail, a playlist made in the user's library and opened by link. set() starts a song
 * now; append() arranges what follows, either at once on the page or as a prepared playlist that
 * switchAtEnd() opens near the end of the current song. Results are confirmed by polling the
 * now-playing record. The state is shared across awaits, so it is often checked again after one. A
 * made playlist's id is kept until its deletion succeeds, which lets sweep() try again.
 */
#include "app/player/tidal_player.h"

#include <algorithm>
#include <sstream>

#include <QRandomGenerator>

#include "app/player/tidal_error.h"
#include "app/redaction/failure_note.h"
#include "app/support/log.h"

namespace korvel::app {

namespace {

constexpr const char* kBySongPage = "korvel: TIDAL by the song's page: ";
constexpr const char* kPlay = "play";
constexpr const char* kPlayNext = "Play next";
constexpr const char* kRemove = "remove";

Task<void> tidalSleep(Executor::Duration span) { co_await sleep(span); }

std::string tidalSeconds(Executor::Duration span) {
    std::ostringstream out;
    out << std::chrono::duration<double>(span).count() << " seconds";
    return out.str();
}

// Deleting failed: why, in words (a refusal's status is no sentence).
std::optional<std::string> tidalDeletionFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TidalError& e) {
        // None tells discard() to forget the id, just as after a successful deletion; any text
        // makes it keep the id.
        if (e.kind() == TidalError::Kind::notFound) return std::nullopt;  // gone already
        if (e.kind() == TidalError::Kind::failed) return std::string(e.status() == 0 ? "TIDAL didn't answer" : "TIDAL refused it");
        return std::string(e.what());
    } catch (const std::exception& e) {
        return FailureNote::why(e, FailureNote::identity());
    }
}

}  // namespace

// One caller queued for the page in takeTurn(). `done` is empty until its wait has begun;
// `granted` records a turn handed over before that, which would otherwise be lost.
struct TidalPlayer::Waiter {
    std::optional<Completion<void>> done;
    bool granted = false;
};

TidalPlayer::TidalPlayer(std::shared_ptr<TidalLibrary> library, Host host, std::shared_ptr<TidalMade> made,
                         Executor::Duration confirm, QUrl web, Executor& main)
    : library_(std::move(library)), host_(std::move(host)), confirm_(confirm), made_(std::move(made)), web_(std::move(web)),
      main_(main) {
    // These three have defaults, and play, playNext, remove and open are tested before use. The
    // media and nowPlaying functions are called untested, so the host must supply them.
    if (!host_.sleep) host_.sleep = tidalSleep;
    if (!host_.now) host_.now = [] { return std::chrono::system_clock::now(); };
    // Holds the executor by reference, so it must outlive the player.
    if (!host_.monotonic) host_.monotonic = [&main] { return main.now(); };
    log = [](const std::string& line) { appLog(line); };
}

TidalPlayer::~TidalPlayer() { switching_.cancel(); }

bool TidalPlayer::tidalPlays(const std::optional<NowPlaying>& record) {
    return record && record->app == std::optional<std::string>(kApp) && record->playing;
}

QUrl TidalPlayer::link(const QUrl& web, const std::string& id, const std::string& nonce) {
    QUrl url = web;
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith('/')) path += '/';
    // The id is already percent-encoded, and strict mode keeps it so; setPath's default mode would
    // encode the percent signs a second time.
    url.setPath(path + "playlist/" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(id))), QUrl::StrictMode);
    url.setQuery("play=true&n=" + QString::fromStdString(nonce), QUrl::StrictMode);
    return url;
}

// Built apart from the await: g++ 12 mis-destroys temporaries inside one.
Task<void> TidalPlayer::send(const char* command) {
    std::string text = command;
    Task<void> sending = host_.media(std::move(text));
    co_await std::move(sending);
}

Task<bool> TidalPlayer::cancelled() { co_return (co_await currentToken()).cancelled(); }

// Returns normally when cancelled, so a loop that rests here must test cancelled() itself or it
// would go on without pausing.
Task<void> TidalPlayer::rest(Executor::Duration span) {
    try {
        co_await host_.sleep(span);
    } catch (const Cancelled&) {
        // Looked for by the caller.
    }
}

// Tries the least disturbing way first: leave the song alone if it already plays, go on to it with
// "next", play it from its page, and only then make and open a playlist.
Task<void> TidalPlayer::set(QueueEntry entry, std::vector<QueueEntry> then) {
    // Holds the player alive across the awaits, even if its owner lets go meanwhile.
    auto self = shared_from_this();
    log("korvel: TIDAL set, " + std::to_string(then.size()) + " after it");
    // Comes before the first await, so that a playlist readied for the end of the old song can't
    // open in the middle of this.
    dropPrepared();
    // A playlist on its way in may bring this very song: known once it plays.
    const auto until = host_.monotonic() + confirm_;
    while (opening_ && host_.monotonic() < until && !co_await cancelled()) co_await rest(kPoll);
    const std::optional<NowPlaying> record = co_await host_.nowPlaying();
    const bool playing = tidalPlays(record);
    // Already playing from korvel's playlist (the web player went on to it by itself):
    // opening it again would start it over.
    if (playing && current_) {
        const auto at = TidalQueue::playing(*record, current_->songs, static_cast<std::ptrdiff_t>(position_));
        if (at && current_->songs[*at].uid == entry.uid) {
            position_ = *at;
            log("korvel: TIDAL set: the song already plays");
            co_return;
        }
    }
    // The counterpart for a song that append() put next on the page; there is no current playlist
    // to look in then.
    if (playing && queued_ && queued_->uid == entry.uid && TidalQueue::matches(*record, entry)) {
        queued_.reset();
        log("korvel: TIDAL set: the song already plays");
        co_return;
    }
    // The song is queued but another one plays, so axSet() can try to reach it with a plain
    // "next".
    const bool next = playing && queued_ && queued_->uid == entry.uid;
    // The next song of the playlist TIDAL plays: "next" keeps the rest of it.
    std::optional<std::size_t> index;
    if (record && current_) index = TidalQueue::playing(*record, current_->songs, static_cast<std::ptrdiff_t>(position_));
    if (index && std::holds_alternative<TidalQueue::Next>(
                     TidalQueue::step(true, entry, then, current_ ? std::optional(current_->songs) : std::nullopt, index,
                                      playing, std::nullopt))) {
        co_await send("next");
        if (co_await plays(entry, kNextConfirm)) {
            // The next playlist entry was seen playing, so the position moves one past the index
            // found before the command.
            position_ = *index + 1;
            co_return;
        }
        // plays() gives false for a cancellation as well as for a timeout. Without this test a
        // cancelled call would go on to start the song another way.
        if (co_await cancelled()) throw Cancelled();
    }
    if (co_await axSet(entry, next)) {
        // The song now plays from its own page, so the songs and position of korvel's last
        // playlist no longer describe what TIDAL holds.
        current_.reset();
        position_ = 0;
        co_return;
    }
    if (co_await cancelled()) throw Cancelled();
    std::vector<QueueEntry> songs = TidalQueue::songs(entry, then);
    Playlist playlist = co_await build(std::move(songs));
    std::exception_ptr failure;
    try {
        co_await open(playlist, true);
    } catch (...) {
        // Carried out of the handler because C++ allows no co_await inside a catch block, and the
        // playlist has to be discarded before the failure is passed on.
        failure = std::current_exception();
    }
    if (failure) {
        co_await discard(playlist.id);
        std::rethrow_exception(failure);
    }
}

Task<void> TidalPlayer::append(QueueEntry entry, std::vector<QueueEntry> then) {
    auto self = shared_from_this();
    log("korvel: TIDAL append, " + std::to_string(then.size()) + " after it");
    // What a playlist on its way in holds is known once TIDAL is seen playing it: the
    // songs it brings are not made into another meanwhile.
    const auto until = host_.monotonic() + confirm_;
    while (opening_ && host_.monotonic() < until && !co_await cancelled()) co_await rest(kPoll);
    const std::optional<NowPlaying> record = co_await host_.nowPlaying();
    std::optional<std::size_t> index;
    if (record && current_) {
        index = TidalQueue::playing(*record, current_->songs, static_cast<std::ptrdiff_t>(position_));
        // Kept even when nothing more is done below, as later searches of the playlist start from
        // this position.
        if (index) position_ = *index;
    }
    // Paused, TIDAL still holds the playlist.
    const bool tidalsRecord = record && record->app == std::optional<std::string>(kApp);
    const TidalQueue::Step step =
        TidalQueue::step(false, entry, then, current_ ? std::optional(current_->songs) : std::nullopt, index, tidalsRecord,
                         prepared_ ? std::optional(prepared_->songs) : std::nullopt);
    const auto* songs = std::get_if<TidalQueue::Playlist>(&step);
    // Any other step means that no new playlist is called for, so whatever is queued or prepared
    // stays as it is.
    if (!songs) co_return;
    if (queued_ && queued_->uid == entry.uid) co_return;
    // The song queued earlier is taken off first, or it would still be in line ahead of or behind
    // the new one.
    co_await unqueue();
    if (host_.playNext && co_await onPage(kPlayNext, entry, host_.playNext)) {
        dropPrepared();
        current_.reset();
        queued_ = entry;
        co_return;
    }
    dropPrepared();
    Playlist playlist = co_await build(songs->songs);
    // Set before the task is spawned: switchAtEnd() opens its playlist only while it is still the
    // prepared one.
    prepared_ = playlist;
    // Left empty when nothing is known to play; switchAtEnd() then opens the playlist as soon as
    // it sees a record.
    std::optional<TidalQueue::Song> song;
    if (record) song = TidalQueue::Song{TidalQueue::normalised(record->title), TidalQueue::normalised(record->artist)};
    switching_ = spawn(main_, switchAtEnd(std::move(song), std::move(playlist)));
}

Task<bool> TidalPlayer::pause() {
    auto self = shared_from_this();
    // Done even if TIDAL turns out not to be playing, so that no prepared playlist starts after a
    // pause.
    dropPrepared();
    const std::optional<NowPlaying> record = co_await host_.nowPlaying();
    if (!tidalPlays(record)) co_return false;
    co_await send("pause");
    co_return true;
}

// Only forgets and cancels on korvel's side: a song already queued on the page is not taken off,
// as unqueue() isn't called.
void TidalPlayer::reset() {
    dropPrepared();
    queued_.reset();
    current_.reset();
    position_ = 0;
}

Task<void> TidalPlayer::sweep() {
    auto self = shared_from_this();
    std::vector<std::string> ids = made_->ids();
    try {
        const std::vector<TidalPlaylistInfo> mine = co_await library_->mine();
        // Read again after the await, since playlists may have been made or deleted while the
        // library was being listed.
        const std::vector<std::string> kept = made_->ids();
        ids = TidalQueue::leftovers(mine, std::set<std::string>(kept.begin(), kept.end()));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // Unlisted: the ids kept are deleted all the same.
    }
    for (const std::string& id : ids) {
        // Still waiting to be opened by switchAtEnd(), so it is no leftover.
        if (prepared_ && prepared_->id == id) continue;
        co_await discard(id);
    }
}

// The id leaves the kept ones only once the playlist is deleted or found to be gone. A
// cancellation is passed on with the id still kept.
Task<void> TidalPlayer::discard(std::string id) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        co_await library_->remove(id);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (auto why = tidalDeletionFailure(failure)) {
            // Kept: a later sweep tries again.
            log("korvel: couldn't delete one of korvel's TIDAL playlists: " + *why);
            co_return;
        }
    }
    made_->remove(id);
}

// False means that the song isn't seen playing, for whatever reason; set() then checks for a
// cancellation before it turns to a playlist.
Task<bool> TidalPlayer::axSet(QueueEntry entry, bool next) {
    if (next) {
        co_await send("next");
        if (co_await plays(entry, kNextConfirm)) {
            queued_.reset();
            co_return true;
        }
    }
    co_await unqueue();
    if (co_await cancelled()) co_return false;
    if (!host_.play || !co_await onPage(kPlay, entry, host_.play)) co_return false;
    // Waits for the shorter of the two limits, as the playlist route still follows if this one
    // fails.
    const bool started = co_await plays(entry, std::min<Executor::Duration>(confirm_, kPressConfirm));
    if (!started) log(std::string(kBySongPage) + "opened but not playing" + (co_await cancelled() ? " (cancelled)" : ""));
    co_return started;
}

// Looks before it tests the deadline, so even a limit of zero gets one look. False covers both a
// timeout and a cancellation, which the caller has to tell apart.
Task<bool> TidalPlayer::plays(QueueEntry entry, Executor::Duration limit) {
    const auto deadline = host_.monotonic() + limit;
    if (co_await cancelled()) co_return false;
    for (;;) {
        const std::optional<NowPlaying> record = co_await host_.nowPlaying();
        if (tidalPlays(record) && TidalQueue::matches(*record, entry)) co_return true;
        if (deadline < host_.monotonic()) co_return false;
        co_await rest(kPoll);
        if (co_await cancelled()) co_return false;
    }
}

Task<TidalPlayer::Playlist> TidalPlayer::build(std::vector<QueueEntry> songs) {
    std::vector<std::string> tracks;
    for (const QueueEntry& song : songs) tracks.push_back(song.id);
    std::string name = TidalLibrary::kName;
    std::string description = TidalLibrary::kDescription;
    Task<std::string> making = library_->create(std::move(name), std::move(description), std::move(tracks));
    const std::string id = co_await std::move(making);
    // Noted before anything else can stop this task, so that a sweep can still delete the
    // playlist.
    made_->add(id);
    if (co_await cancelled()) {
        // Deleted on a task of its own: this one is on its way out.
        spawn(main_, discard(id));
        throw Cancelled();
    }
    co_return Playlist{id, std::move(songs)};
}

// With `waiting`, a playlist that doesn't start is an error for the caller; without it the failure
// is only logged, and switchAtEnd() cleans up.
Task<void> TidalPlayer::open(Playlist playlist, bool waiting) {
    auto self = shared_from_this();
    log("korvel: TIDAL by link (brings it forward): a playlist of " + std::to_string(playlist.songs.size()) + " song(s)");
    std::ostringstream nonce;
    // The mask keeps the low 32 bits, at most eight hex digits.
    nonce << std::hex << (QRandomGenerator::system()->generate64() & 0xffffffffu);
    if (!host_.open || !host_.open(link(web_, playlist.id, nonce.str()), playlist.songs)) throw TidalError::notInstalled();
    // There is no first song to watch for, so the playlist never becomes the current one.
    if (playlist.songs.empty()) co_return;
    // While this is set, set() and append() hold back, up to their own time limit, rather than act
    // on a queue about to change.
    opening_ = playlist;
    const bool started = co_await plays(playlist.songs.front(), confirm_);
    // Another playlist may have been put here during the wait, and that one must not be cleared.
    if (opening_ == std::optional(playlist)) opening_.reset();
    if (co_await cancelled()) throw Cancelled();
    if (started) {
        current_ = playlist;
        position_ = 0;
        // TIDAL holds the songs in its own queue from now on.
        co_await discard(playlist.id);
        co_return;
    }
    if (waiting) throw TidalError::didNotStart();
    log("korvel: TIDAL didn't start korvel's next playlist");
}

// Watches the current song and opens the playlist shortly before it ends, or at once if the song
// has changed to one the playlist doesn't start with. Ends without opening when it is cancelled or
// its playlist is no longer the prepared one.
Task<void> TidalPlayer::switchAtEnd(std::optional<TidalQueue::Song> song, Playlist playlist) {
    auto self = shared_from_this();
    while (!co_await cancelled()) {
        const std::optional<NowPlaying> record = co_await host_.nowPlaying();
        if (!record) {
            co_await rest(std::chrono::seconds(1));
            continue;
        }
        if (song && (TidalQueue::normalised(record->title) != song->title || TidalQueue::normalised(record->artist) != song->artist)) {
            // The song changed: where TIDAL already plays what the playlist would start, it
            // isn't needed.
            if (!playlist.songs.empty() && TidalQueue::matches(*record, playlist.songs.front())) {
                prepared_.reset();
                co_await discard(playlist.id);
                co_return;
            }
            break;
        }
        const auto t = host_.now();
        if (!record->duration || !record->elapsed) {
            // Without a length or position the end can't be worked out. With a known song the loop
            // waits for it to change; without one there is nothing to wait for.
            if (!song) break;
            co_await rest(std::chrono::seconds(1));
            continue;
        }
        double elapsed = *record->elapsed;
        // The position was true at the timestamp, so a playing song has moved on since. Position
        // 100 stamped 5 seconds ago in a song of 110 leaves 5 seconds, not 10. A timestamp ahead
        // of the clock adds nothing.
        if (record->playing && record->timestamp)
            if (auto at = TidalQueue::parse(*record->timestamp))
                elapsed += std::max(0.0, std::chrono::duration<double>(t - *at).count());
        const double left = *record->duration - elapsed;
        if (!song || left <= kSwitchLeft) break;
        // Far from the end it rests up to 2 seconds, less when that would bring it within 4
        // seconds of the switching point. From 6.5 seconds left it looks about every tenth of a
        // second.
        const double wait = left > 6.5 ? std::min(2.0, left - kSwitchLeft - 4.0) : 0.1;
        co_await rest(std::chrono::milliseconds(static_cast<std::int64_t>(wait * 1000)));
    }
    if (co_await cancelled() || prepared_ != std::optional(playlist)) co_return;
    // Both are cleared before opening, so a dropPrepared() during the wait finds neither this job
    // to cancel nor this playlist to delete.
    prepared_.reset();
    switching_ = Job();  // this task goes on
    try {
        co_await open(playlist, false);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        log("korvel: couldn't open TIDAL's next playlist: " + FailureNote::why(e, FailureNote::identity()));
    }
    // Once started, the playlist was already discarded by open(); in the other cases that is done
    // here.
    if (current_ == std::optional(playlist)) co_return;
    co_await discard(playlist.id);
}

Task<void> TidalPlayer::unqueue() {
    if (!queued_) co_return;
    // Emptied before the await, so a second call meanwhile doesn't remove the same song again.
    QueueEntry entry = *std::exchange(queued_, std::nullopt);
    if (host_.remove) co_await onPage(kRemove, std::move(entry), host_.remove);
}

// Runs one page operation at a time, in the order asked. If the wait for the turn is cancelled,
// takeTurn() throws and no turn is passed on from here.
Task<bool> TidalPlayer::onPage(const char* action, QueueEntry entry, const std::function<Task<bool>(QueueEntry)>& operation) {
    auto self = shared_from_this();
    const auto asked = host_.monotonic();
    co_await takeTurn();
    const auto start = host_.monotonic();
    bool ok = false;
    std::exception_ptr failure;
    try {
        Task<bool> working = operation(std::move(entry));
        ok = co_await std::move(working);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the rethrow: if a failed operation kept its turn, every later one would wait
    // for good.
    passTurn();
    if (failure) std::rethrow_exception(failure);
    // Asked at 10, started at 12 and finished at 15 is logged as 5 seconds, 2 of them waiting.
    log(std::string(kBySongPage) + action + " " + (ok ? "done" : "failed") + " in " + tidalSeconds(host_.monotonic() - asked) + ", " +
        tidalSeconds(start - asked) + " of it waiting its turn" + (co_await cancelled() ? " (cancelled)" : ""));
    co_return ok;
}

Task<void> TidalPlayer::takeTurn() {
    if (!turnHeld_) {
        turnHeld_ = true;
        co_return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiting_.push_back(waiter);
    try {
        co_await Async<void>([waiter](Completion<void> done, Executor&) -> Async<void>::Abort {
            waiter->done = done;
            if (waiter->granted) done.resolve();
            return {};
        });
    } catch (const Cancelled&) {
        // Given the turn just as it was cancelled: it goes on to the next.
        std::erase(waiting_, waiter);
        if (waiter->granted) passTurn();
        throw;
    }
}

// The turn goes straight to the longest waiting caller while turnHeld_ stays true, so a newcomer
// can't slip in between. Only when nobody takes it does it become free.
void TidalPlayer::passTurn() {
    while (!waiting_.empty()) {
        auto next = waiting_.front();
        waiting_.pop_front();
        next->granted = true;
        // A waiter without a completion has not begun its wait; it has the turn all the same and
        // finds `granted` set when it does.
        if (!next->done || next->done->resolve()) return;
    }
    turnHeld_ = false;
}

void TidalPlayer::dropPrepared() {
    // The job is stopped before its playlist is taken away, so it can't go on to open one that is
    // being deleted.
    switching_.cancel();
    switching_ = Job();
    if (!prepared_) return;
    const std::string id = std::exchange(prepared_, std::nullopt)->id;
    // This function can't await, so the deletion runs as a task of its own.
    spawn(main_, discard(id));
}

}  // namespace korvel::app
