/*
 * Turns now-playing records into history rows and keeps them newest first, in memory and, when
 * there is a file, on disk. A sighting goes through `row()` and `upsert()`, then marks the history
 * dirty and starts a timer whose end calls `flush()`. Loading and forgetting finish through the
 * main executor, and until they do `flush()` holds writes back while the dirty flag remembers that
 * one is due. The flags for loaded, writable and forgetting together decide whether the file may
 * be written.
 */
#include "app/store/seen_music.h"

#include <algorithm>

#include <QString>

#include "app/store/seen_music_file.h"
#include "app/system/user_folders.h"

namespace korvel::app {

namespace {

// Strings compare as their canonical decompositions; case matters.
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return QString::fromStdString(*a).normalized(QString::NormalizationForm_D) ==
           QString::fromStdString(*b).normalized(QString::NormalizationForm_D);
}

std::optional<std::string> service(const std::string& key) {
    // Gives the first non-empty part between colons: "a:b:1" gives "a", "::x:1" gives "x", and
    // "::" gives none.
    std::size_t from = 0;
    while (from < key.size()) {
        const std::size_t colon = key.find(':', from);
        const std::size_t end = colon == std::string::npos ? key.size() : colon;
        if (end > from) return key.substr(from, end - from);
        from = end + 1;
    }
    return std::nullopt;
}

template <class T>
void fill(std::optional<T>& mine, const std::optional<T>& old) {
    if (!mine) mine = old;
}

}  // namespace

SeenHistory::SeenHistory() = default;

SeenHistory::SeenHistory(Executor& main, const std::filesystem::path& file, Executor::Duration wait)
    : main_(&main), file_(std::make_unique<SeenMusicFile>(file)), wait_(wait) {
    // Read off this thread: a slow disk never holds the main thread; nothing is written
    // before the file's rows are in.
    Executor* executor = main_;
    auto arrived = life_.weak([this](SeenMusicFile::Loaded loaded) {
        loaded_ = true;
        // A file that could not be read is not overwritten; a successful `forget()` lifts this.
        writable_ = loaded.problem != SeenProblem::unreadable;
        // What was seen while the file was read comes first, newest first.
        std::vector<SeenTrack> merged = std::move(loaded.rows);
        const std::vector<SeenTrack>& meanwhile = rows.peek();
        // Goes from the oldest to the newest, since each `upsert()` puts its row at the front.
        for (auto row = meanwhile.rbegin(); row != meanwhile.rend(); ++row) upsert(merged, *row);
        rows.set(std::move(merged));
        problem.set(loaded.problem);
        onDisk.set(loaded.onDisk);
        // A timer that ran out before the load wrote nothing and left the flag set, so the save is
        // timed again here.
        if (dirty_) scheduleSave();
    });
    file_->load([executor, arrived](SeenMusicFile::Loaded loaded) {
        executor->post([arrived, loaded = std::move(loaded)]() mutable { arrived(std::move(loaded)); });
    });
}

SeenHistory::~SeenHistory() {
    if (pending_) main_->cancelTimer(*pending_);
    pending_.reset();
    // Hands over a change still waiting for its timer, which would otherwise be lost.
    flush();
}

std::shared_ptr<SeenHistory> SeenHistory::inFolder(Executor& main, const std::optional<std::filesystem::path>& support) {
    const auto folder = UserFolders::admitted(support, "music history file");
    if (!folder) return std::make_shared<SeenHistory>();
    return std::make_shared<SeenHistory>(main, *folder / "seen-music.json");
}

std::optional<SeenTrack> SeenHistory::row(const NowPlayingFormat& track, std::chrono::system_clock::time_point at) {
    if (!track.title || !track.identity) return std::nullopt;
    const ContextIdentity& id = *track.identity;
    if (!id.track && !id.album && !id.artist) return std::nullopt;
    SeenTrack row;
    std::optional<std::string> from = id.track ? service(*id.track) : std::nullopt;
    // The service named in the track key wins over the reporting app.
    row.service = from ? *from : track.app.value_or("unknown");
    row.track = id.track;
    row.album = id.album;
    row.artist = id.artist;
    row.compilation = id.compilation;
    row.title = *track.title;
    row.albumName = track.album;
    row.artistName = track.artist;
    row.lastSeen = at;
    return row;
}

void SeenHistory::upsert(std::vector<SeenTrack>& rows, SeenTrack row) {
    auto match = std::find_if(rows.begin(), rows.end(), [&](const SeenTrack& old) {
        // Rows with a track key match only rows with the same key, and rows without one only each
        // other, so one song seen both ways makes two rows.
        if (row.track) return old.track && same(old.track, row.track);
        return !old.track && old.service == row.service && same(old.title, row.title) &&
               same(old.artistName, row.artistName);
    });
    if (match != rows.end()) {
        // Must come before the erase, which invalidates `match`. Only gaps are filled: the new
        // row's own values and its `lastSeen` stand.
        fill(row.album, match->album);
        fill(row.artist, match->artist);
        fill(row.compilation, match->compilation);
        fill(row.albumName, match->albumName);
        fill(row.artistName, match->artistName);
        rows.erase(match);
    }
    rows.insert(rows.begin(), std::move(row));
    // The rows dropped are at the back, those seen longest ago.
    if (rows.size() > limit) rows.resize(limit);
}

void SeenHistory::saw(const NowPlayingFormat& track, std::chrono::system_clock::time_point at) {
    std::optional<SeenTrack> made = row(track, at);
    if (!made) return;
    rows.modify([&](std::vector<SeenTrack>& list) { upsert(list, std::move(*made)); });
    if (file_) scheduleSave();
}

void SeenHistory::scheduleSave() {
    dirty_ = true;
    // A running timer is not pushed back: with a wait of 1 s, changes at 0, 0.4 and 0.9 s are
    // written together at 1 s, so steady changes cannot postpone a save forever.
    if (pending_) return;
    pending_ = main_->schedule(main_->now() + wait_, life_.weak([this] {
        pending_.reset();
        flush();
    }));
}

void SeenHistory::flush() {
    if (pending_) main_->cancelTimer(*pending_);
    pending_.reset();
    // Returns before the dirty flag is cleared, so a save refused during a load or a forget stays
    // due and is taken up when that ends.
    if (!dirty_ || forgetting_ || !loaded_ || !writable_ || !file_) return;
    dirty_ = false;
    file_->write(rows.peek());
}

void SeenHistory::forget(std::function<void(bool)> done) {
    if (!file_) return SeenMusic::forget(std::move(done));
    // Blocks `flush()` while the files are being deleted, so that no save brings the history back.
    forgetting_ = true;
    Executor* main = main_;
    auto finish = life_.weak([this, done](bool gone) {
        forgetting_ = false;
        if (gone) {
            // Also drops what was seen while the deletion ran; with the flag cleared, a timer
            // still pending writes nothing.
            rows.set({});
            dirty_ = false;
            writable_ = true;
            problem.set(std::nullopt);
            onDisk.set(false);
        } else {
            problem.set(SeenProblem::forgetFailed);
            // The rows are kept after a failed deletion, so the save held back meanwhile goes out
            // now.
            if (dirty_) flush();
        }
        if (done) done(gone);
    });
    file_->forget([main, finish](bool gone) { main->post([finish, gone]() mutable { finish(gone); }); });
}

}  // namespace korvel::app
