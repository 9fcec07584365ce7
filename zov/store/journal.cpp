#include "zov/store/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <boost/crc.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/checked_line.h"
#include "base/json.h"
#include "base/whole_file.h"
#include "zov/store/file_records.h"
#include "zov/store/json_text.h"
#include "zov/store/log.h"
#include "zov/store/store.h"
#include "zov/support/threads.h"

namespace zov::journal {

namespace fs = std::filesystem;
namespace json = korvel::json;

namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t crc_of(std::string_view bytes) { return korvel::crc32_of(bytes); }

std::uint32_t crc_of(const StoreText& text) {
    boost::crc_32_type crc;
    for (std::string_view piece : text.pieces()) crc.process_bytes(piece.data(), piece.size());
    return crc.checksum();
}

// A line: the checksum of its JSON in eight hexadecimal digits, a space, the JSON.
std::string line_of(std::string_view json_text) { return korvel::checked_line(json_text); }

// The JSON of a whole line, or none when it is cut short or its checksum fails.
std::optional<std::string_view> line_json(std::string_view line) { return korvel::checked_line_text(line); }

std::string header_json(const Base& base) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(base.crc));
    return "{\"journal\":1,\"inode\":" + std::to_string(base.inode) + ",\"size\":" + std::to_string(base.size) +
           ",\"crc\":\"" + crc + "\"}";
}

// What the file and the journal hold: the store without what is never written.
Store persisted(const Store& store) {
    Store copy = store;
    copy.incoming.reset();
    copy.overlay.reset();
    copy.preview.reset();
    copy.trial.reset();
    copy.stand_in.reset();
    copy.draft.reset();
    return copy;
}

// Writes what turned `was` into `now`, the presets of `store`, into the open object of
// `out`, each with the hash `store` gives it: the indices
// dropped from `was` ("drop", ascending), then the presets changed in place among
// those kept ("set": [index, preset]) and those added at the end ("add"); or the
// whole list ("presets") when the kept ones moved, one was added among them, or ids
// repeat. A preset both lists hold is unchanged (preset_list.h).
void write_presets_change(JsonText& out, const PresetList& was, const Store& store) {
    const PresetList& now = store.presets;
    auto write_preset = [&](JsonText& to, const NamedPreset& preset) {
        zov::write_preset(to, preset, store.preamp_hash_to_write(preset));
    };
    auto whole = [&] {
        out.key("presets");
        out.open_array();
        for (const NamedPreset& p : now) {
            out.element();
            write_preset(out, p);
        }
        out.close_array();
    };
    std::vector<std::size_t> dropped;
    std::vector<std::size_t> changed;           // indices into `now`, of kept presets
    std::vector<std::size_t> changed_at;        // their indices after the drops
    std::size_t added_from = now.size();
    // A preset edited in place, the common change: the list knows where, and no look-up
    // is needed.
    std::optional<std::vector<std::size_t>> places = now.changed_since(was);
    if (!places && was.size() == now.size()) {
        places.emplace();
        for (std::size_t i = 0; i < now.size(); ++i)
            if (!now.same_at(i, was, i)) places->push_back(i);
    }
    bool same_ids = places.has_value();
    for (std::size_t k = 0; same_ids && k < places->size(); ++k)
        same_ids = was[(*places)[k]].id == now[(*places)[k]].id;
    if (same_ids) {
        for (std::size_t i : *places)
            if (!now.same_at(i, was, i)) {
                changed.push_back(i);
                changed_at.push_back(i);
            }
    } else {
        std::unordered_map<std::string_view, std::size_t> was_at;
        for (std::size_t i = 0; i < was.size(); ++i)
            if (!was_at.emplace(was[i].id, i).second) return whole();
        std::unordered_set<std::string_view> now_ids;
        for (const NamedPreset& p : now)
            if (!now_ids.insert(p.id).second) return whole();
        std::vector<std::size_t> kept;  // indices into `was`, in order
        for (std::size_t i = 0; i < was.size(); ++i) {
            if (now_ids.count(was[i].id) != 0)
                kept.push_back(i);
            else
                dropped.push_back(i);
        }
        std::size_t k = 0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            const auto found = was_at.find(now[i].id);
            if (found == was_at.end()) {
                if (added_from == now.size()) added_from = i;
                continue;
            }
            if (added_from != now.size() || k >= kept.size() || kept[k] != found->second) return whole();
            if (!now.same_at(i, was, found->second)) {
                changed.push_back(i);
                changed_at.push_back(k);
            }
            ++k;
        }
    }
    if (!dropped.empty()) {
        out.key("drop");
        out.open_array();
        for (std::size_t i : dropped) {
            out.element();
            out.integer(i);
        }
        out.close_array();
    }
    if (!changed.empty()) {
        out.key("set");
        out.open_array();
        for (std::size_t c = 0; c < changed.size(); ++c) {
            out.element();
            out.open_array();
            out.element();
            out.integer(changed_at[c]);
            out.element();
            write_preset(out, now[changed[c]]);
            out.close_array();
        }
        out.close_array();
    }
    if (added_from < now.size()) {
        out.key("add");
        out.open_array();
        for (std::size_t i = added_from; i < now.size(); ++i) {
            out.element();
            write_preset(out, now[i]);
        }
        out.close_array();
    }
}

// Checks that one line's change fits the file's object before anything of it is
// applied; throws json::Error when it does not.
void check_fits(const json::Value& change, const json::Value& file) {
    json::expect_object(change, "a journal line");
    const json::Value* presets = json::find(file, "presets");
    if (presets == nullptr || !presets->is_array()) throw json::Error("the file's presets are not a list");
    if (const json::Value* head = json::find(change, "head")) json::expect_object(*head, "the journal's head");
    std::size_t size = presets->size();
    if (const json::Value* whole = json::find(change, "presets")) {
        if (!whole->is_array()) throw json::Error("the journal's presets are not a list");
        size = whole->size();
    }
    if (const json::Value* drop = json::find(change, "drop")) {
        if (!drop->is_array()) throw json::Error("the journal's drops are not a list");
        std::size_t next = 0;  // ascending and distinct
        for (const json::Value& at : *drop) {
            if (!at.is_number_unsigned() || at.get<std::size_t>() < next || at.get<std::size_t>() >= size)
                throw json::Error("a dropped preset the file does not hold");
            next = at.get<std::size_t>() + 1;
        }
        size -= drop->size();
    }
    if (const json::Value* set = json::find(change, "set")) {
        if (!set->is_array()) throw json::Error("the journal's changes are not a list");
        for (const json::Value& pair : *set)
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() || pair[0].get<std::size_t>() >= size)
                throw json::Error("a changed preset the file does not hold");
    }
    if (const json::Value* add = json::find(change, "add"); add != nullptr && !add->is_array())
        throw json::Error("the journal's additions are not a list");
}

// A member of an object the caller may change.
json::Value* member(json::Value& object, std::string_view key) { return const_cast<json::Value*>(json::find(object, key)); }

// Applies one line's change, which `check_fits` passed, to the file's object.
void apply(json::Value& change, json::Value& file) {
    if (json::Value* head = member(change, "head")) {
        json::Value rebuilt = std::move(*head);
        rebuilt["presets"] = std::move(file["presets"]);
        file = std::move(rebuilt);
    }
    json::Value& list = file["presets"];
    if (json::Value* whole = member(change, "presets")) list = std::move(*whole);
    if (const json::Value* drop = member(change, "drop"))
        for (auto it = drop->rbegin(); it != drop->rend(); ++it) list.erase(it->get<std::size_t>());
    if (json::Value* set = member(change, "set"))
        for (json::Value& pair : *set) list[pair[0].get<std::size_t>()] = std::move(pair[1]);
    if (json::Value* add = member(change, "add"))
        for (json::Value& p : *add) list.push_back(std::move(p));
}

// One state file's journal; never destroyed, as its fold may run until the process ends.
struct Journal {
    std::mutex lock;
    std::condition_variable saved;
    fs::path state_file;
    fs::path path;
    int fd = -1;                   // guarded by lock; open while the journal is in use
    std::uint64_t length = 0;      // guarded by lock; the bytes of its whole lines
    std::size_t lines = 0;         // guarded by lock; the saves since the header
    std::optional<Store> written;  // guarded by lock; what the file and the journal hold
    std::string head;              // guarded by lock; `written`'s head text
    Clock::time_point last;        // guarded by lock; the last save through the journal
    bool folding = false;          // guarded by lock; the fold's thread runs
    bool fold_failed = false;      // guarded by lock; said once until a fold succeeds
    // The rest before the next fold: doubled after each fold that failed, up to
    // kMostFoldPause, and back to kIdleFold after one that succeeds.
    std::chrono::milliseconds pause = kIdleFold;  // guarded by lock

    // Ends the journal's use: the next save is written whole.
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        written.reset();
        lines = 0;
    }
};

Journal& journal_for(const fs::path& state_file) {
    static std::mutex* const lock = new std::mutex;                        // never destroyed
    static auto* const journals = new std::map<fs::path, Journal*>;  // never destroyed
    std::lock_guard guard(*lock);
    Journal*& journal = (*journals)[state_file];
    if (journal == nullptr) {
        journal = new Journal;
        journal->state_file = state_file;
        journal->path = path_of(state_file);
    }
    return *journal;
}

// Writes all of `bytes` at `offset`; the system's error number, or 0.
int write_at(int fd, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// The journal begins anew for the file just written whole from `store`, or ends when
// the file is too small to take one. Under the journal's lock.
void renew(Journal& j, const Store& store, const StoreText& text) {
    if (text.size() < kFromBytes) {
        if (j.fd >= 0 || j.written) ::unlink(j.path.c_str());
        j.close();
        return;
    }
    struct stat st {};
    if (::stat(j.state_file.c_str(), &st) != 0) return j.close();
    const Base base{static_cast<unsigned long long>(st.st_ino), text.size(), crc_of(text)};
    bool made = false;
    if (j.fd < 0) {
        j.fd = ::open(j.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        made = j.fd >= 0;
        if (j.fd < 0 && errno == EEXIST) j.fd = ::open(j.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (j.fd < 0) return j.close();
    }
    // Cut first: a crash before the header leaves an empty journal, which is stale.
    const std::string header = line_of(header_json(base));
    if (::ftruncate(j.fd, 0) != 0 || write_at(j.fd, header, 0) != 0 || ::fdatasync(j.fd) != 0) return j.close();
    if (made && korvel::flush_folder_of(j.path)) return j.close();
    j.length = header.size();
    j.lines = 0;
    j.written = persisted(store);
    j.head = store.head_text();
}

// Writes the store the journal holds whole into the file, then begins the journal anew.
// Under the journal's lock.
void fold(Journal& j) {
    const StoreText text = j.written->text();
    korvel::WholeFileOptions options;
    options.backup = j.state_file;
    options.backup += ".bak";
    if (auto failure = korvel::write_whole_file(j.state_file, text.pieces(), options)) {
        std::error_code ec;
        if (!fs::is_directory(j.state_file.parent_path(), ec)) {
            // The folder went with the journal in it: nothing is left to fold into.
            log_line(log_stamp() + " zov: the folder of " + j.state_file.string() +
                     " is gone, and the saves its journal held with it; no more folds are tried");
            j.close();
            return;
        }
        if (!j.fold_failed)
            log_line(log_stamp() + " zov: folding " + j.path.string() + " into " + j.state_file.string() +
                     " failed: " + failure->text() + "; keeping the journal, and trying again later");
        j.fold_failed = true;
        j.pause = std::min(j.pause * 2, kMostFoldPause);
        j.last = Clock::now();
        return;
    }
    j.fold_failed = false;
    j.pause = kIdleFold;
    const Store written = std::move(*j.written);
    renew(j, written, text);
}

std::atomic<bool> folds_held{false};

// The fold's thread: waits until the saves rest, folds, and ends.
void fold_when_idle(Journal& j) {
    std::unique_lock guard(j.lock);
    while (j.written && j.lines > 0) {
        const auto now = Clock::now();
        const auto due = j.last + j.pause;
        if (now < due || folds_held.load()) {
            j.saved.wait_until(guard, std::max(due, now + kIdleFold / 4));
            continue;
        }
        fold(j);
    }
    j.folding = false;
}

// Appends the line of what changed since the journal's last store and flushes it;
// false when the journal has no room for it or the disk did not take it (the save is
// then written whole, which renews the journal). Under the journal's lock.
bool append_line(Journal& j, const Store& store, std::size_t text_size) {
    std::string record;
    JsonText out(record, JsonText::Layout::compact);
    out.open_object();
    std::string head = store.head_text();
    if (head != j.head) {
        out.key("head");
        out.raw(head);
    }
    if (!store.presets.shares_with(j.written->presets)) write_presets_change(out, j.written->presets, store);
    out.close_object();
    const std::string line = line_of(record);
    // Past the file's own size the fold costs no more than the journal saves.
    if (j.length + line.size() > std::max<std::uint64_t>(kFromBytes, text_size)) return false;
    int error = write_at(j.fd, line, j.length);
    if (error == 0 && ::fdatasync(j.fd) != 0) error = errno;
    if (error != 0) {
        // The line may be partly on the disk: cut it off, or stop using the journal.
        if (::ftruncate(j.fd, static_cast<off_t>(j.length)) != 0 || ::fdatasync(j.fd) != 0) j.close();
        return false;
    }
    j.length += line.size();
    ++j.lines;
    j.written = persisted(store);
    j.head = std::move(head);
    j.last = Clock::now();
    return true;
}

}  // namespace

fs::path path_of(const fs::path& state_file) {
    fs::path out = state_file;
    out += ".journal";
    return out;
}

Base base_of(unsigned long long inode, std::string_view bytes) { return Base{inode, bytes.size(), crc_of(bytes)}; }

std::size_t replay(const fs::path& state_file, unsigned long long inode, std::string_view bytes, json::Value& value,
                   std::uint64_t* replayed_bytes) {
    if (replayed_bytes) *replayed_bytes = 0;
    const fs::path path = path_of(state_file);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxStoreFileBytes) break;
    }
    ::close(fd);
    std::string_view rest = text;
    auto next_line = [&rest]() -> std::optional<std::string_view> {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return line_json(line);
    };
    const auto header = next_line();
    if (!header || !value.is_object()) return 0;
    // The checksum last: only a journal of the file's inode and size costs reading it.
    try {
        const json::Value named = json::parse(*header);
        if (named.at("inode").get<unsigned long long>() != inode || named.at("size").get<std::size_t>() != bytes.size())
            return 0;
        if (*header != header_json(base_of(inode, bytes))) return 0;
    } catch (const std::exception&) {
        return 0;
    }
    std::size_t applied = 0;
    auto mark = [&] {
        if (replayed_bytes) *replayed_bytes = text.size() - rest.size();
    };
    mark();
    while (auto line = next_line()) {
        try {
            json::Value change = json::parse(*line, json::ReadLimits{kMaxStoreDepth});
            check_fits(change, value);
            apply(change, value);
        } catch (const std::exception& e) {
            log_line(log_stamp() + " zov: " + path.string() + " stops at a line that does not fit " +
                     state_file.string() + ": " + e.what());
            break;
        }
        ++applied;
        mark();
    }
    return applied;
}

void take_up(const fs::path& state_file, const Store& store, unsigned long long inode, std::string_view bytes,
             std::uint64_t replayed_bytes, std::size_t lines) {
    if (bytes.size() < kFromBytes) return;
    Journal& j = journal_for(state_file);
    std::lock_guard guard(j.lock);
    if (j.fd >= 0 || j.written) return;
    const bool made = replayed_bytes == 0;
    j.fd = made ? ::open(j.path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                : ::open(j.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (j.fd < 0) return j.close();
    std::uint64_t length = replayed_bytes;
    if (made) {
        // Cut first: a crash before the header leaves an empty journal, which is stale.
        const std::string header = line_of(header_json(base_of(inode, bytes)));
        if (::ftruncate(j.fd, 0) != 0 || write_at(j.fd, header, 0) != 0 || ::fdatasync(j.fd) != 0) return j.close();
        if (korvel::flush_folder_of(j.path)) return j.close();
        length = header.size();
        lines = 0;
    } else if (::ftruncate(j.fd, static_cast<off_t>(length)) != 0 || ::fdatasync(j.fd) != 0) {
        return j.close();
    }
    j.length = length;
    j.lines = lines;
    j.written = persisted(store);
    j.head = store.head_text();
    j.last = Clock::now();
}

std::optional<std::string> save(const fs::path& state_file, const Store& store, std::size_t bytes,
                                const std::function<const StoreText&()>& text,
                                const std::function<std::optional<std::string>()>& write_whole) {
    Journal& j = journal_for(state_file);
    std::lock_guard guard(j.lock);
    if (j.fd >= 0 && j.written && bytes >= kFromBytes) {
        if (append_line(j, store, bytes)) {
            if (!j.folding) {
                j.folding = true;
                try {
                    threads::spawn_plain("store-fold", [&j] { fold_when_idle(j); });
                } catch (const std::exception&) {
                    j.folding = false;  // folded by the next whole save instead
                }
            }
            j.saved.notify_all();
            return std::nullopt;
        }
    }
    if (auto error = write_whole()) return error;
    renew(j, store, text());
    return std::nullopt;
}

void hold_folds(bool held) { folds_held.store(held); }

bool folding(const fs::path& state_file) {
    Journal& j = journal_for(state_file);
    std::lock_guard guard(j.lock);
    return j.folding;
}

void fold_now(const fs::path& state_file) {
    Journal& j = journal_for(state_file);
    std::lock_guard guard(j.lock);
    if (j.written && j.lines > 0) fold(j);
}

}  // namespace zov::journal
