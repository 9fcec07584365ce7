/*
 * Saves a ledger as a full file plus a journal of later differences, and rebuilds it from the two.
 * A change given to `write` is reduced to what differs from the writer's own copy, `ledger_`, then
 * appended as one checksummed line; when appending is not possible, `whole` replaces the file and
 * begins a new journal. Reading takes the file first and then replays the journal's lines in
 * order. The two sides meet in `journalHeader`, which both compute from the file's inode and text.
 * `stillOurs` compares the recorded inodes and byte counts with the disk before an append.
 */
#include "app/sync/ledger_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "app/sync/base64_member.h"
#include "app/sync/ledger_members.h"
#include "base/checked_line.h"
#include "base/json.h"
#include "platform/records/bounded_read.h"
#include "base/whole_file.h"

namespace korvel::app {

namespace {

using Value = korvel::json::Value;

// The reader builds this line again and compares it as text, so the members' order and spelling
// are part of the format: after a change to either, journals already on the disk count as stale.
std::string journalHeader(ino_t inode, std::string_view file) {
    return korvel::checked_line("{\"ledgerJournal\":1,\"inode\":" + std::to_string(inode) + ",\"size\":" +
                       std::to_string(file.size()) + ",\"crc\":" + std::to_string(korvel::crc32_of(file)) + "}");
}

// The whole content of a plain file at most `limit` bytes long, never through a link;
// none when it is not there, the reason otherwise.
std::variant<std::optional<std::string>, std::string> readPlainFile(const std::filesystem::path& path, std::size_t limit,
                                                                     ino_t* inode) {
    struct stat info {};
    auto text = platform::records::read_bounded(path, &info, limit);
    if (text) {
        if (inode) *inode = info.st_ino;
        return text;
    }
    // The reason is taken from `errno`, so no call that may set it can come between the read and
    // these tests. A missing file gives an empty optional, which is not the same as a file with no
    // bytes.
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == EFBIG) return "the file is larger than " + std::to_string(limit) + " bytes";
    if (errno == EINVAL || errno == ELOOP) return std::string("not a plain file");
    return std::string(std::strerror(errno));
}

// One line's changes onto the ledger, whole or not at all: throws, changing nothing,
// when the line does not read.
void applyLine(SyncLedger& ledger, const Value& line) {
    korvel::json::expect_object(line, "a ledger change");
    // Every member is read into these locals first; the ledger is touched only after the loop,
    // when nothing is left to parse.
    std::vector<std::pair<std::string, std::optional<SyncLedger::Entry>>> presets;
    std::map<std::string, std::optional<std::string>> records;
    std::optional<bool> fetchedOnce;
    // The outer optional says whether the line names the member, the inner one what it becomes:
    // `"engine":null` clears the engine, while a line without `engine` leaves it as it was.
    std::optional<std::optional<std::string>> engine;
    std::optional<std::optional<std::vector<SyncLedger::Pending>>> waiting;
    std::optional<std::optional<std::map<std::string, double>>> deleted;
    for (const auto& [key, member] : line.items()) {
        if (key == "presets") {
            korvel::json::expect_object(member, "the presets");
            for (const auto& [id, entry] : member.items())
                presets.emplace_back(id, entry.is_null() ? std::nullopt : std::optional(readLedgerEntry(entry)));
        } else if (key == "engineRecords") {
            records = readLedgerRecords(member);
        } else if (key == "fetchedOnce") {
            fetchedOnce = korvel::json::to_bool(member, "fetchedOnce");
        } else if (key == "engine") {
            engine = member.is_null() ? std::nullopt : std::optional<std::string>(unbase64(member, "engine"));
        } else if (key == "waiting") {
            waiting = member.is_null() ? std::nullopt : readLedgerWaiting(member);
        } else if (key == "deleted") {
            deleted = member.is_null() ? std::nullopt : readLedgerDeleted(member);
        } else {
            // An unknown member refuses the whole line, and with it the rest of the journal, since
            // the replay stops at the first line that throws.
            throw korvel::json::Error("unknown member `" + key + "`");
        }
    }
    ledger.presets.apply(std::move(presets));
    ledger.records.apply(std::move(records));
    if (fetchedOnce) ledger.fetchedOnce = *fetchedOnce;
    if (engine) ledger.engine = std::move(*engine);
    if (waiting) ledger.waiting = std::move(*waiting);
    if (deleted) ledger.deleted = std::move(*deleted);
}

// The entries of `change` that differ from what `was` holds, as `write` writes them (null
// for one dropped that `was` holds).
template <class V, class Write>
Value differing(const TouchedMap<V>& was, const std::map<std::string, std::optional<V>>& change, Write write) {
    Value out = Value::object();
    for (const auto& [name, now] : change) {
        const auto at = was.find(name);
        // Skips an entry already equal and a drop of something not held. With `was` {a: "1"}, the
        // change {a: "1", b: none, c: "2"} gives {"c": "2"}, and {a: none} gives {"a": null}.
        if (now ? at != was.end() && at->second == *now : at == was.end()) continue;
        out[name] = now ? write(*now) : Value(nullptr);
    }
    return out;
}

}  // namespace

std::filesystem::path journalOf(const std::filesystem::path& file) {
    auto journal = file;
    journal += ".journal";
    return journal;
}

std::variant<SyncLedger, std::string> readJournaledLedger(const std::filesystem::path& file) {
    ino_t inode = 0;
    auto base = readPlainFile(file, kMaxLedgerFile, &inode);
    if (auto* reason = std::get_if<std::string>(&base)) return *reason;
    auto& text = std::get<std::optional<std::string>>(base);
    // No file means an empty ledger, and a journal left beside it is not looked at.
    if (!text) return SyncLedger{};
    auto read = readLedgerText(*text);
    // Points into `read`, so the lines applied below change the very value that is returned.
    auto* ledger = std::get_if<SyncLedger>(&read);
    if (!ledger) return read;
    // The journal is only ever an addition: one that does not read, is stale or is cut
    // short leaves the file's ledger (and what its whole lines added).
    auto journal = readPlainFile(journalOf(file), 2 * kMaxLedgerFile, nullptr);
    auto* lines = std::get_if<std::optional<std::string>>(&journal);
    if (!lines || !*lines) return read;
    std::string_view rest = **lines;
    const std::string expected = journalHeader(inode, *text);
    if (!rest.starts_with(expected)) return read;
    rest.remove_prefix(expected.size());
    // Each line holds only differences from the state the lines before it left, so the first one
    // that fails ends the replay: later ones cannot be applied over a gap.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) break;  // cut short: never acknowledged
        const auto change = korvel::checked_line_text(rest.substr(0, end));
        if (!change) break;
        try {
            applyLine(*ledger, korvel::json::parse(*change));
        } catch (const std::exception&) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return read;
}

LedgerMembers LedgerMembers::of(const SyncLedger& ledger) {
    return {ledger.fetchedOnce, ledger.engine, ledger.waiting, ledger.deleted};
}

void LedgerMembers::putIn(SyncLedger& ledger) && {
    ledger.fetchedOnce = fetchedOnce;
    ledger.engine = std::move(engine);
    ledger.waiting = std::move(waiting);
    ledger.deleted = std::move(deleted);
}

// The marks are forgotten before the copy is taken, so the copy is of an unmarked ledger. The
// small members travel twice, in `whole` and in `members`; `write` lets those in `members` win.
LedgerChange LedgerChange::wholeOf(SyncLedger& ledger) {
    ledger.presets.forget();
    ledger.records.forget();
    LedgerChange change;
    change.members = LedgerMembers::of(ledger);
    change.whole = ledger;
    return change;
}

LedgerChange LedgerChange::of(SyncLedger& ledger) {
    if (ledger.presets.allTouched() || ledger.records.allTouched()) return wholeOf(ledger);
    LedgerChange change;
    change.presets = ledger.presets.marked();
    change.records = ledger.records.marked();
    change.members = LedgerMembers::of(ledger);
    // From here the change is the only record of what was marked, so it has to reach a writer.
    ledger.presets.forget();
    ledger.records.forget();
    return change;
}

// A later whole replaces everything. Two partial changes merge by name, the later winning: {a:
// "1"} and then {a: none, b: "2"} gives {a: none, b: "2"}. The none has to stay in the map,
// because it is what tells the journal of the drop.
void LedgerChange::then(LedgerChange later) {
    if (later.whole || !whole) {
        if (later.whole) {
            *this = std::move(later);
            return;
        }
        for (auto& [id, entry] : later.presets) presets[id] = std::move(entry);
        for (auto& [name, text] : later.records) records[name] = std::move(text);
        members = std::move(later.members);
        return;
    }
    // A partial change after a whole one goes into the whole. Only `members` is renewed beside it,
    // so the members inside `whole` may lag until `write` puts the newer ones in.
    whole->presets.apply(std::move(later.presets));
    whole->records.apply(std::move(later.records));
    members = std::move(later.members);
}

LedgerJournal::LedgerJournal(std::filesystem::path file) : file_(std::move(file)), journal_(journalOf(file_)) {}

LedgerJournal::~LedgerJournal() { close(); }

// Only the descriptor goes. `ledger_` stays, so a partial change can still be taken afterwards,
// and `write` sees the negative `fd_` and writes the file whole.
void LedgerJournal::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Looks at the journal both by its path and through the open descriptor: if another file had taken
// the path, appends would go on into the old one, where no reader finds them. `lstat` makes a link
// put in either place count as a different file.
bool LedgerJournal::stillOurs() const {
    struct stat file {}, journal {}, open {};
    return ::lstat(file_.c_str(), &file) == 0 && file.st_ino == fileInode_ &&
           static_cast<std::size_t>(file.st_size) == fileBytes_ && ::lstat(journal_.c_str(), &journal) == 0 &&
           journal.st_ino == journalInode_ && ::fstat(fd_, &open) == 0 && open.st_ino == journalInode_ &&
           static_cast<std::size_t>(open.st_size) == journalBytes_;
}

std::optional<std::string> LedgerJournal::write(SyncLedger& ledger) {
    return write(ledger_ ? LedgerChange::of(ledger) : LedgerChange::wholeOf(ledger));
}

std::optional<std::string> LedgerJournal::write(LedgerChange change) {
    if (change.whole) {
        ledger_ = std::move(*change.whole);
        std::move(change.members).putIn(*ledger_);
        return whole();
    }
    if (!ledger_) return std::string("the ledger's change came before the ledger");
    // A reference to the writer's copy, not a snapshot: the line must be complete before the
    // change is applied below, or nothing would differ any more. `change.members` is also moved
    // from there.
    SyncLedger& was = *ledger_;
    // The line: what the change holds that differs from what the writes so far left.
    Value presets =
        differing(was.presets, change.presets, [](const SyncLedger::Entry& entry) { return ledgerEntryValue(entry); });
    Value records = differing(was.records, change.records, [](const std::string& text) { return Value(text); });
    const LedgerMembers& now = change.members;
    Value line = Value::object();
    if (!presets.empty()) line["presets"] = std::move(presets);
    if (!records.empty()) line["engineRecords"] = std::move(records);
    if (now.fetchedOnce != was.fetchedOnce) line["fetchedOnce"] = now.fetchedOnce;
    if (now.engine != was.engine) line["engine"] = now.engine ? Value(base64(*now.engine)) : Value(nullptr);
    if (now.waiting != was.waiting) line["waiting"] = now.waiting ? ledgerWaitingValue(*now.waiting) : Value(nullptr);
    if (now.deleted != was.deleted) line["deleted"] = now.deleted ? ledgerDeletedValue(*now.deleted) : Value(nullptr);
    // The writes so far and this one: what the file must hold, whichever way it is written.
    was.presets.apply(std::move(change.presets));
    was.records.apply(std::move(change.records));
    std::move(change.members).putIn(was);
    was.presets.forget();
    was.records.forget();
    // Tested before the empty line, so even a change that changes nothing writes the file whole
    // when the journal is closed or either file was replaced.
    if (fd_ < 0 || !stillOurs()) return whole();
    if (line.empty()) return std::nullopt;
    const std::string text = korvel::checked_line(korvel::json::write(line));
    // The header counts in `journalBytes_`. For a file of 100000 bytes the bound is the floor,
    // 262144: with 262100 bytes in the journal, a line of 50 would make 262150, so the file is
    // written whole. For a file of 1000000 bytes the bound is 1000000.
    if (journalBytes_ + text.size() > std::max(kJournalFloor, fileBytes_)) return whole();
    std::size_t put = 0;
    while (put < text.size()) {
        // One call may take only part of the line, so the loop goes on from `put`; an interrupted
        // call is simply made again.
        const ssize_t n = ::write(fd_, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
    }
    journalBytes_ += put;
    // A line not whole on the disk is no write: the file is written whole instead, which
    // begins the journal anew.
    if (put != text.size() || ::fdatasync(fd_) != 0) return whole();
    return std::nullopt;
}

std::optional<std::string> LedgerJournal::whole() {
    // Closed first, so whichever return below is taken early, `fd_` is negative and the next write
    // comes back here.
    close();
    const SyncLedger& ledger = *ledger_;
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return error.message();
    const std::string text = ledgerText(ledger);
    if (auto failed = write_whole_file(file_, text)) return failed->text();
    // The file is whole; a journal that is not begun anew names the file replaced, and
    // is read as stale.
    struct stat file {};
    if (::lstat(file_.c_str(), &file) != 0) return std::nullopt;
    const std::string head = journalHeader(file.st_ino, text);
    // The ledger itself is on the disk by now, so trouble with the journal is not reported as a
    // failed write; it only costs the next write a whole file.
    if (write_whole_file(journal_, head)) return std::nullopt;
    fd_ = ::open(journal_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    struct stat journal {};
    // The journal is opened again by its path, so its size is checked: anything but the bare
    // header would make `journalBytes_` wrong from the start.
    if (fd_ < 0 || ::fstat(fd_, &journal) != 0 || static_cast<std::size_t>(journal.st_size) != head.size()) {
        close();
        return std::nullopt;
    }
    // Recorded only once the journal is open and checked; `stillOurs` is asked only while `fd_` is
    // open, so older values left by an early return are not used.
    fileInode_ = file.st_ino;
    fileBytes_ = text.size();
    journalInode_ = journal.st_ino;
    journalBytes_ = head.size();
    return std::nullopt;
}

}  // namespace korvel::app
