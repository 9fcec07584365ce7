// Reading, loading and saving "zov.json".
//
// The file must survive a crash or a power cut at any moment, a file torn by a crash
// and a file written by a newer build: saves go through a temporary sibling and a
// rename, a torn file is replaced by the backup only after it was set aside, and a
// file that parses but does not read is never written over during the run.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <variant>

#include "base/json/around_array.h"
#include "base/whole_file.h"
#include "zov/presets/builtins.h"
#include "zov/store/journal.h"
#include "zov/store/log.h"
#include "zov/store/parsed_presets.h"
#include "zov/store/store.h"

namespace zov {

namespace fs = std::filesystem;

namespace {

// Paths of files that did not read; nothing is written over them by this process.
std::mutex kept_lock;
std::set<fs::path> KEPT;  // guarded by kept_lock; only grows
// Paths whose file still holds damaged content because putting the backup back
// failed; the next save must not make that content the backup.
std::mutex cut_lock;
std::set<fs::path> CUT;  // guarded by cut_lock

bool in_set(std::mutex& lock, const std::set<fs::path>& set, const fs::path& path) {
    std::lock_guard guard(lock);
    return set.count(path) != 0;
}

std::string system_error(int error) { return std::strerror(error); }

fs::path sibling(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

// Closes a descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Closes now; returns the close error, if any.
    int reset() {
        int error = 0;
        if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
        fd_ = -1;
        return error;
    }

private:
    int fd_;
};

struct FileBytes {
    bool missing = false;
    std::optional<std::string> error;  // the reason, without the path
    std::string bytes;
    // Zeros kept in `bytes`' buffer past its text, which a parser may read.
    std::size_t room = 0;
    unsigned long long inode = 0;
};

// Reads a whole regular file of at most `limit` bytes.
FileBytes read_file(const fs::path& path, std::size_t limit) {
    FileBytes out;
    // Non-blocking, so that a FIFO put in the file's place cannot hang the start.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            out.missing = true;
        else
            out.error = system_error(errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        out.error = system_error(errno);
        return out;
    }
    if (S_ISDIR(st.st_mode)) {
        out.error = system_error(EISDIR);
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.error = "not a regular file";
        return out;
    }
    out.inode = static_cast<unsigned long long>(st.st_ino);
    auto too_big = [&] { out.error = "the file is over " + std::to_string(limit >> 20) + " MiB"; };
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        too_big();
        return out;
    }
    // Room past what the file holds, so that the read that finds its end needs no larger
    // buffer, and so that the parser may read past the end of the text where it lies
    // rather than from a copy as large again (the room is zeros, and stays in the
    // string's buffer once the string is cut to the text).
    constexpr std::size_t kRoom = json::kQuickReadPadding;
    out.bytes.resize(static_cast<std::size_t>(st.st_size) + 1 + kRoom);
    std::size_t have = 0;
    for (;;) {
        // The file may have grown since fstat: read until the end, never past the limit.
        if (have == out.bytes.size()) {
            if (have > limit) {
                too_big();
                return out;
            }
            out.bytes.resize(std::min(limit + 1, have + 65536));
            if (have == out.bytes.size()) {
                too_big();
                return out;
            }
        }
        ssize_t n = ::read(fd.get(), out.bytes.data() + have, out.bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = system_error(errno);
            return out;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > limit) {
        too_big();
        return out;
    }
    // A file that grew since fstat may have filled the room.
    if (out.bytes.size() < have + kRoom) out.bytes.resize(have + kRoom);
    out.room = out.bytes.size() - have;
    out.bytes.resize(have);
    return out;
}

// Why a decoded store does not pass the file's checks; its built-ins are in place.
std::optional<std::string> checked(const Store& store) {
    if (store.get(store.selected) == nullptr) return "selected preset " + quoted_id(store.selected) + " does not exist";
    for (const NamedPreset& p : store.presets) {
        bool reserved = false;
        for (const NamedPreset& b : store.builtins) reserved = reserved || b.id == p.id;
        if (reserved) return "preset id " + quoted_id(p.id) + " is reserved for a built-in";
        if (auto problem = p.check()) return "preset " + quoted_id(p.id) + ": " + *problem;
    }
    return std::nullopt;
}

// The store of a file whose presets read straight from the text, before any check;
// none for a text the value tree's readers must take (to read it, or to say why they
// refuse it).
std::optional<Store> store_from_text(std::string_view bytes, std::size_t room) {
    static_assert(kMaxStoreDepth > 6, "a plain preset's bands nest six deep");
    std::optional<std::vector<NamedPreset>> presets;
    std::optional<json::Value> rest = json::read_around_array(
        bytes, json::ReadLimits{kMaxStoreDepth}, "presets",
        [&](simdjson::ondemand::array& elements) { return (presets = presets_from_text(elements)).has_value(); },
        room);
    if (!rest) return std::nullopt;
    try {
        return Store::from_json(*rest, std::move(*presets));
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

// Decodes and checks the bytes of a store file, `room` zeros readable past their end;
// with `journal`, applies first the lines of a journal an older build left beside the
// file (whose inode is `inode`), and tells what it found there.
StoreRead decode_checked(const fs::path& path, const std::string& bytes, std::size_t room, StoreReader reader,
                         journal::Replay* journal = nullptr, unsigned long long inode = 0) {
    StoreRead result;
    auto fail = [&](StoreRead::Outcome outcome, const std::string& reason) {
        result.outcome = outcome;
        result.message = path.string() + ": " + reason;
        return result;
    };
    auto read = [&](Store&& store) {
        // Every preamp as this build resolves it, whatever the file held.
        store.resolve_preamps(store.advanced.matched, kPreampSampleRateHz);
        result.outcome = StoreRead::Outcome::Read;
        result.store = std::move(store);
        return result;
    };
    struct stat beside {};
    const bool journal_beside = journal != nullptr && ::lstat(journal::path_of(path).c_str(), &beside) == 0;
    if (reader == StoreReader::Quick && !journal_beside) {
        if (std::optional<Store> quick = store_from_text(bytes, room)) {
            quick->builtins = presets::builtins();
            if (auto problem = checked(*quick)) return fail(StoreRead::Outcome::Refused, *problem);
            return read(std::move(*quick));
        }
    }
    json::Value value;
    try {
        value = json::parse(bytes, json::ReadLimits{kMaxStoreDepth});
    } catch (const json::Error& e) {
        std::string_view message = e.what();
        // Syntax errors and early ends are what a torn write leaves behind; repeated
        // members and excessive nesting are not.
        bool torn = message.rfind("parse error", 0) == 0;
        return fail(torn ? StoreRead::Outcome::Damaged : StoreRead::Outcome::Refused, e.what());
    }
    std::optional<json::Value> as_file;
    if (journal_beside) {
        json::Value replayed = value;
        *journal = journal::replay(path, inode, bytes, replayed);
        if (journal->lines > 0) {
            as_file = std::move(value);
            value = std::move(replayed);
        }
    }
    for (;;) {
        std::string reason;
        auto outcome = StoreRead::Outcome::Refused;
        Store store;
        try {
            store = Store::from_json(value);
            store.builtins = presets::builtins();
            if (auto problem = checked(store)) {
                reason = *problem;
            } else {
                outcome = StoreRead::Outcome::Read;
            }
        } catch (const json::Error& e) {
            reason = e.what();
        }
        if (outcome == StoreRead::Outcome::Read) return read(std::move(store));
        if (!as_file) return fail(outcome, reason);
        // The journal's lines together make a store the file's reader refuses: the file
        // is read as it is, and the journal left for the user to look at.
        log_line(log_stamp() + " zov: " + path.string() + " with " + journal::path_of(path).string() + " applied: " +
                 reason + "; reading the file without it");
        journal->lines = 0;
        journal->unread = reason;
        value = std::move(*as_file);
        as_file.reset();
    }
}

StoreRead read_store(const fs::path& path, std::string* bytes_out, StoreReader reader,
                     journal::Replay* journal = nullptr) {
    FileBytes file = read_file(path, kMaxStoreFileBytes);
    if (file.missing) return StoreRead{};
    if (file.error) {
        StoreRead refused;
        refused.outcome = StoreRead::Outcome::Refused;
        refused.message = path.string() + ": " + *file.error;
        return refused;
    }
    StoreRead result = decode_checked(path, file.bytes, file.room, reader, journal, file.inode);
    if (bytes_out != nullptr) *bytes_out = std::move(file.bytes);
    return result;
}

// Applies once what an older build's journal held: the store that took its lines is
// saved whole, and the journal goes. A journal of another file, or one without lines,
// just goes; one that could not be read stays where it is, said in the log.
void settle_journal(const fs::path& path, const Store& store, const journal::Replay& found) {
    if (!found.found) return;
    const fs::path journal_path = journal::path_of(path);
    if (found.unread) {
        log_line(log_stamp() + " zov: " + journal_path.string() + " is left as it is (" + *found.unread +
                 "): korvel keeps no journal now");
        return;
    }
    if (found.lines > 0) {
        if (auto error = store.save(path)) {
            log_line(log_stamp() + " zov: saving " + path.string() + " with the " + std::to_string(found.lines) +
                     " saves of " + journal_path.string() + " failed: " + *error + "; keeping the journal");
            return;
        }
        log_line(log_stamp() + " zov: took the " + std::to_string(found.lines) + " saves of " + journal_path.string() +
                 " into " + path.string());
    }
    if (auto error = journal::retire(path))
        log_line(log_stamp() + " zov: removing " + journal_path.string() + " failed: " + *error);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Links the damaged file to "zov.json.rejected-<seconds>[-n]". Returns the kept name,
// or the error text.
std::variant<fs::path, std::string> set_aside(const fs::path& path) {
    std::time_t now = std::time(nullptr);
    long long seconds = now < 0 ? 0 : static_cast<long long>(now);
    struct stat damaged {};
    if (::lstat(path.c_str(), &damaged) != 0) return system_error(errno);
    for (int n = 0; n <= 99; ++n) {
        std::string name = ".rejected-" + std::to_string(seconds);
        if (n > 0) name += "-" + std::to_string(n);
        fs::path kept = sibling(path, name);
        if (::link(path.c_str(), kept.c_str()) == 0) return kept;
        if (errno != EEXIST) return system_error(errno);
        struct stat existing {};
        if (::lstat(kept.c_str(), &existing) != 0) return system_error(errno);
        if (same_file(existing, damaged)) return kept;
    }
    return std::string("too many rejected files this second");
}

// Logs `line` once for each distinct text in this process: an obstacle met at every
// save is told once.
void log_once(const std::string& line) {
    static std::mutex lock;
    static std::set<std::string> told;  // guarded by lock
    {
        std::lock_guard guard(lock);
        if (!told.insert(line).second) return;
    }
    log_line(log_stamp() + " zov: " + line);
}

// Errors that come of what stands at a name (a folder, a file that may not be replaced),
// not of the disk or the system: another name may still be written.
bool in_the_way(int error) {
    switch (error) {
        case EISDIR:
        case ENOTEMPTY:
        case EEXIST:
        case EPERM:
        case EACCES:
        case EBUSY:
        case ENOTDIR:
        case ELOOP: return true;
        default: return false;
    }
}

// What each path's last save of this process left (or its load read): the text's size,
// the presets it held, and the size when its presets last changed.
struct Saved {
    std::size_t bytes = 0;
    PresetList presets;
    std::string selected;
    std::size_t presets_bytes = 0;
    // The store as loaded, until a save over the bound first asks for its size: its text
    // is measured only then, not at every start (most stores never come near the bound).
    std::shared_ptr<const Store> unmeasured;
};
std::mutex saved_lock;
std::map<fs::path, Saved> SAVED;  // guarded by saved_lock

// A selection may grow the text this much over its size when the presets last changed:
// the longest ids, escaped.
constexpr std::size_t kSelectionSlack = 64u << 10;

// Whether a text of `size` bytes over the bound may still be written at `path`: it is no
// larger than the last save's (so that a store over the bound can always be made
// smaller), or it is a selection, which keeps the presets of the last save and grows by
// an id's bytes at most (measured from the last change of the presets, so that
// selections never add up). Measured in korvel's own layout, whatever layout the file
// was read in.
bool allowed_over_bound(const fs::path& path, std::size_t size, const Store& store) {
    std::lock_guard guard(saved_lock);
    const auto found = SAVED.find(path);
    if (found == SAVED.end()) return false;
    Saved& last = found->second;
    if (last.unmeasured) {
        std::size_t loaded = 0;
        try {
            loaded = last.unmeasured->measure().bytes;
        } catch (const std::exception&) {
        }
        last.bytes = last.presets_bytes = loaded;
        last.unmeasured.reset();
    }
    const bool selection = store.presets.shares_with(last.presets) && store.selected != last.selected;
    return size <= last.bytes || (selection && size <= last.presets_bytes + kSelectionSlack);
}

void remember_saved(const fs::path& path, std::size_t bytes, const Store& store) {
    std::lock_guard guard(saved_lock);
    Saved& last = SAVED[path];
    last.unmeasured.reset();
    if (!store.presets.shares_with(last.presets) || last.presets_bytes == 0) last.presets_bytes = bytes;
    last.bytes = bytes;
    last.presets = store.presets;
    last.selected = store.selected;
}

// Whether `store` holds the presets and the selection of the last store read or saved at
// `path` (or none is known there): only then can its text be what the files hold, so that
// a save that changed them (every step of a drag, every choice) reads no file to compare.
bool may_be_last_saved(const fs::path& path, const Store& store) {
    std::lock_guard guard(saved_lock);
    const auto found = SAVED.find(path);
    return found == SAVED.end() || (found->second.selected == store.selected && found->second.presets == store.presets);
}

// Whether a regular file stands at `path` itself (a link is not followed) holding exactly
// `text`.
bool holds_text(const fs::path& path, const StoreText& text) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != text.size())
        return false;
    const FileBytes file = read_file(path, text.size());
    if (file.missing || file.error || file.bytes.size() != text.size()) return false;
    const std::string_view bytes = file.bytes;
    std::size_t at = 0;
    for (std::string_view piece : text.pieces()) {
        if (bytes.substr(at, piece.size()) != piece) return false;
        at += piece.size();
    }
    return true;
}

// The store just loaded from `path`, for the bound of its first save.
void remember_loaded(const fs::path& path, const Store& store) {
    std::lock_guard guard(saved_lock);
    Saved& last = SAVED[path];
    last = Saved{};
    last.presets = store.presets;
    last.selected = store.selected;
    last.unmeasured = std::make_shared<const Store>(store);
}

// Why nothing can be saved at `path` itself, when something other than the settings'
// file or a link stands there.
std::optional<std::string> settings_path_blocked(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode))
        return path.string() + " is a folder, where korvel keeps its settings file: move it out of the way";
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(path, ec);
        log_once(path.string() + " is a link" + (ec ? "" : " to " + target.string()) +
                 ": korvel saves its settings in a file of its own in its place, and keeps the link as " +
                 sibling(path, ".bak").string());
    }
    return std::nullopt;
}

// Puts back the file a save replaced, kept as `backup` (none when the save made the
// file): the new file's rename did not reach the disk, and nothing of it should stay.
void put_back(const fs::path& path, const fs::path& backup) {
    if (backup.empty()) {
        ::unlink(path.c_str());
    } else {
        const fs::path second = sibling(backup, ".tmp");
        ::unlink(second.c_str());
        if (::link(backup.c_str(), second.c_str()) != 0) return;
        if (::rename(second.c_str(), path.c_str()) != 0) ::unlink(second.c_str());
    }
    (void)korvel::flush_folder_of(path);
}

// Writes the store's text, by another road where something stands in the way of the
// usual one: a temporary name of the save's own in place of "zov.json.tmp" or
// "zov.json.bak.tmp", no backup in place of a "zov.json.bak" that cannot be replaced
// (the file the save replaces is then not kept; the backup in the way stays as it is).
// Each road is told once. None when the file holds the text.
std::optional<std::string> write_settings(const fs::path& path, std::span<const std::string_view> pieces, bool backup) {
    korvel::WholeFileOptions options;
    if (backup) options.backup = sibling(path, ".bak");
    // The store's file may be megabytes: the backup it replaces is freed off the way of
    // the save's answer.
    options.free_replaced_backup_later = true;
    const fs::path temporary = sibling(path, ".tmp");
    struct stat st {};
    const bool replacing = ::lstat(path.c_str(), &st) == 0;
    for (;;) {
        auto failure = korvel::write_whole_file(path, pieces, options);
        if (!failure) return std::nullopt;
        if (failure->step == "flushing the folder of") {
            // The save failed, and its writer keeps the store before it: so does the
            // folder, as far as it can.
            if (!replacing)
                put_back(path, fs::path());
            else if (!options.backup.empty())
                put_back(path, options.backup);
            return failure->reason;
        }
        if (!in_the_way(failure->error)) return failure->reason;
        const bool at_temporary = failure->file == temporary || failure->file == sibling(options.backup, ".tmp");
        if (!options.own_temporary && at_temporary) {
            options.own_temporary = true;
            log_once(failure->file.string() + " is in the way of saving the settings (" + failure->reason +
                     "): korvel saves through a temporary name of its own; move it out of the way");
            continue;
        }
        if (!options.backup.empty() && failure->step == "keeping the backup") {
            log_once(failure->file.string() + " is in the way of keeping the settings' backup (" + failure->reason +
                     "): korvel saves them without a backup until it is moved out of the way");
            options.backup.clear();
            continue;
        }
        const fs::path& blocked = failure->step == "renaming" ? path : failure->file;
        return blocked.string() + " is in the way of saving the settings (" + failure->reason +
               "): move it out of the way, or make it a file korvel may replace";
    }
}

}  // namespace

std::optional<std::string> write_whole_file(const fs::path& path, std::string_view bytes) {
    if (auto failure = korvel::write_whole_file(path, bytes)) return failure->text();
    return std::nullopt;
}

StoreRead Store::read(const fs::path& path, StoreReader reader) { return read_store(path, nullptr, reader); }

StoreLoad Store::load_or_defaults(const fs::path& path) {
    journal::Replay found;
    StoreRead first = read_store(path, nullptr, StoreReader::Quick, &found);
    std::string message;
    switch (first.outcome) {
    case StoreRead::Outcome::Absent:
        return StoreLoad{Store::fresh(), std::nullopt, std::nullopt};
    case StoreRead::Outcome::Read:
        // The bound is the store's own text, not the file's, which another layout may
        // have made larger or smaller.
        remember_loaded(path, *first.store);
        settle_journal(path, *first.store, found);
        return StoreLoad{std::move(*first.store), std::nullopt, std::nullopt};
    case StoreRead::Outcome::Refused:
        message = first.message;
        break;
    case StoreRead::Outcome::Damaged: {
        message = first.message;
        fs::path backup = sibling(path, ".bak");
        std::string backup_bytes;
        StoreRead second = read_store(backup, &backup_bytes, StoreReader::Quick);
        if (second.outcome != StoreRead::Outcome::Read) break;
        auto kept = set_aside(path);
        if (auto* error = std::get_if<std::string>(&kept)) {
            message += "; keeping it, rejected: " + *error;
            break;
        }
        const fs::path& kept_path = std::get<fs::path>(kept);
        if (auto error = write_whole_file(path, backup_bytes)) {
            log_line("zov: putting " + backup.string() + " back: " + *error + "; starting on it anyway");
            std::lock_guard guard(cut_lock);
            CUT.insert(path);
        }
        log_line("zov: " + message + "; using " + backup.string() + ", and kept it as " + kept_path.string());
        return StoreLoad{std::move(*second.store), Recovered{message, kept_path.string()}, std::nullopt};
    }
    }
    log_line(log_stamp() + " zov: " + message + "; running on defaults, saving nothing over it");
    {
        std::lock_guard guard(kept_lock);
        KEPT.insert(path);
    }
    return StoreLoad{Store::fresh(), std::nullopt,
                     "korvel couldn't read its settings (from a newer korvel?), so it runs on defaults and saves no "
                     "changes until it can: " +
                         message};
}

std::optional<std::string> Store::save(const fs::path& path) const {
    if (in_set(kept_lock, KEPT, path)) {
        members.publish(remote);
        return std::nullopt;
    }
    Measure measured;
    try {
        measured = measure();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    if (measured.bytes > kMaxStoreWriteBytes && !allowed_over_bound(path, measured.bytes, *this))
        return std::string(kStoreFullText);
    if (measured.nesting > kMaxStoreDepth) return std::string(kStoreTooDeepText);
    if (auto blocked = settings_path_blocked(path)) return blocked;
    const bool cut = in_set(cut_lock, CUT, path);
    const StoreText written = text();
    // When the file holds the text already and so does the backup, a save would leave
    // every byte of both as it stands: the file whole, the backup the content it
    // replaced. It writes nothing (a start that changes nothing then costs no write).
    if (!cut && may_be_last_saved(path, *this) && holds_text(path, written) &&
        holds_text(sibling(path, ".bak"), written)) {
        remember_saved(path, measured.bytes, *this);
        members.publish(remote);
        return std::nullopt;
    }
    // The file this save replaces becomes the backup; while the path is cut, the file
    // holds damaged bytes and the backup stays as it is.
    if (auto error = write_settings(path, written.pieces(), !cut)) return error;
    remember_saved(path, measured.bytes, *this);
    if (cut) {
        std::lock_guard guard(cut_lock);
        CUT.erase(path);
    }
    members.publish(remote);
    return std::nullopt;
}

}  // namespace zov
