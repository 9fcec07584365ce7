/*
 * Reads a journal left beside the state file and applies its lines to the parsed store in place.
 * `replay` reads the journal into memory, matches its header against the state file's inode, size
 * and checksum, then takes the lines in order. Each line is parsed, checked for fit, checked for
 * its presets and only then applied, so a refused line leaves the store as the lines before it
 * made it. Replaying does not remove the journal: `retire` is a separate step for the caller.
 */
#include "zov/store/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/checked_line.h"
#include "base/json.h"
#include "base/whole_file.h"
#include "zov/presets/builtins.h"
#include "zov/presets/named_preset.h"
#include "zov/store/log.h"
#include "zov/store/store.h"

namespace zov::journal {

namespace fs = std::filesystem;
namespace json = korvel::json;

namespace {

// The result is compared whole with the journal's first line, so member order, spacing and the
// checksum's zero padding all count: 0x1f comes out as "0000001f". Eight digits and the closing
// zero fill `crc` exactly.
std::string header_json(unsigned long long inode, std::string_view bytes) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(korvel::crc32_of(bytes)));
    return "{\"journal\":1,\"inode\":" + std::to_string(inode) + ",\"size\":" + std::to_string(bytes.size()) +
           ",\"crc\":\"" + crc + "\"}";
}

// Checks that one line's change fits the file's object before anything of it is
// applied; throws json::Error when it does not.
void check_fits(const json::Value& change, const json::Value& file) {
    json::expect_object(change, "a journal line");
    const json::Value* presets = json::find(file, "presets");
    if (presets == nullptr || !presets->is_array()) throw json::Error("the file's presets are not a list");
    if (const json::Value* head = json::find(change, "head")) json::expect_object(*head, "the journal's head");
    // Follows the list's length through the steps in the order `apply` takes them, so each index
    // is checked against the list it will meet. With 5 presets and two drops, `set` may name 0 to
    // 2 only.
    std::size_t size = presets->size();
    if (const json::Value* whole = json::find(change, "presets")) {
        if (!whole->is_array()) throw json::Error("the journal's presets are not a list");
        size = whole->size();
    }
    if (const json::Value* drop = json::find(change, "drop")) {
        if (!drop->is_array()) throw json::Error("the journal's drops are not a list");
        std::size_t next = 0;  // ascending and distinct
        for (const json::Value& at : *drop) {
            // For [1, 1] the first entry makes `next` 2 and the second is refused. Distinct
            // indices below `size` also keep the subtraction below from wrapping.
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
    // A head stands in for every member of the file but the presets: those are moved across first,
    // and a member the head lacks is gone afterwards.
    if (json::Value* head = member(change, "head")) {
        json::Value rebuilt = std::move(*head);
        rebuilt["presets"] = std::move(file["presets"]);
        file = std::move(rebuilt);
    }
    // Taken only now, since a head replaces the object this reference points into.
    json::Value& list = file["presets"];
    if (json::Value* whole = member(change, "presets")) list = std::move(*whole);
    // From the highest index down, so an erase does not shift the ones still to come: dropping [1,
    // 3] from a, b, c, d, e erases d, then b, and `set` index 1 then means c.
    if (const json::Value* drop = member(change, "drop"))
        for (auto it = drop->rbegin(); it != drop->rend(); ++it) list.erase(it->get<std::size_t>());
    if (json::Value* set = member(change, "set"))
        for (json::Value& pair : *set) list[pair[0].get<std::size_t>()] = std::move(pair[1]);
    if (json::Value* add = member(change, "add"))
        for (json::Value& p : *add) list.push_back(std::move(p));
}

// Throws json::Error when a preset the line carries does not read, is a built-in's id
// or fails its checks: the file's reader would refuse the whole store for it.
void check_presets(const json::Value& change) {
    static const std::set<std::string> reserved = [] {
        std::set<std::string> ids;
        for (const NamedPreset& b : presets::builtins()) ids.insert(b.id);
        return ids;
    }();
    auto check = [](const json::Value& value) {
        const NamedPreset preset = NamedPreset::from_json(value);
        if (reserved.count(preset.id) != 0) throw json::Error("preset id " + quoted_id(preset.id) + " is reserved for a built-in");
        if (auto problem = preset.check()) throw json::Error("preset " + quoted_id(preset.id) + ": " + *problem);
    };
    if (const json::Value* whole = json::find(change, "presets"))
        for (const json::Value& p : *whole) check(p);
    // Reads `pair[1]` without looking at the pair's shape, so `check_fits` has to have passed the
    // line first.
    if (const json::Value* set = json::find(change, "set"))
        for (const json::Value& pair : *set) check(pair[1]);
    if (const json::Value* add = json::find(change, "add"))
        for (const json::Value& p : *add) check(p);
}

// The journal's bytes, at most one past what a store file may hold; the reason it was
// not read otherwise.
std::optional<std::string> read_journal(const fs::path& path, std::string& text, bool& found) {
    // Non-blocking and never through a link: a FIFO or a link put there cannot hang the
    // start or lead it elsewhere.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A missing journal is the ordinary case and no error; another failure to open, a link at the
    // name included, counts as found, with its reason.
    if (fd < 0) {
        found = errno != ENOENT;
        return found ? std::optional<std::string>(std::strerror(errno)) : std::nullopt;
    }
    found = true;
    struct stat st {};
    std::optional<std::string> error;
    // Asked of the open descriptor, so the type checked is that of the very file read below.
    if (::fstat(fd, &st) != 0)
        error = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        error = "not a regular file";
    char buffer[65536];
    while (!error) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = std::strerror(errno);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked as the bytes arrive rather than from the reported size, so a file that grows
        // while it is read is stopped too.
        if (text.size() > kMaxStoreFileBytes) error = "the journal is over " + std::to_string(kMaxStoreFileBytes >> 20) + " MiB";
    }
    ::close(fd);
    return error;
}

}  // namespace

fs::path path_of(const fs::path& state_file) {
    fs::path out = state_file;
    out += ".journal";
    return out;
}

Replay replay(const fs::path& state_file, unsigned long long inode, std::string_view bytes, json::Value& value) {
    Replay out;
    const fs::path path = path_of(state_file);
    std::string text;
    out.unread = read_journal(path, text, out.found);
    if (out.unread || !out.found) return out;
    std::string_view rest = text;
    // Empty both for a line without its line break and for one `checked_line_text` refuses; a
    // refused line has been taken off `rest` by then.
    auto next_line = [&rest]() -> std::optional<std::string_view> {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return korvel::checked_line_text(line);
    };
    const auto header = next_line();
    // Without a readable header nothing is applied: `found` stays true, `unread` empty and `lines`
    // 0.
    if (!header || !value.is_object()) return out;
    // The checksum last: only a journal of the file's inode and size costs reading it.
    try {
        const json::Value named = json::parse(*header);
        if (named.at("inode").get<unsigned long long>() != inode || named.at("size").get<std::size_t>() != bytes.size())
            return out;
        if (*header != header_json(inode, bytes)) return out;
    } catch (const std::exception&) {
        return out;
    }
    while (!rest.empty()) {
        const auto line = next_line();
        if (!line) {
            log_line(log_stamp() + " zov: " + path.string() + " ends at a line cut short or damaged, after " +
                     std::to_string(out.lines) + " lines");
            break;
        }
        try {
            json::Value change = json::parse(*line, json::ReadLimits{kMaxStoreDepth});
            check_fits(change, value);
            check_presets(change);
            apply(change, value);
        } catch (const std::exception& e) {
            log_line(log_stamp() + " zov: " + path.string() + " stops at a line that does not fit " +
                     state_file.string() + ": " + e.what());
            break;
        }
        // Counts applied lines only: when the third of five fails, this stays at 2 and the last
        // two are not tried.
        ++out.lines;
    }
    return out;
}

std::optional<std::string> retire(const fs::path& state_file) {
    const fs::path path = path_of(state_file);
    // A journal already gone counts as removed, and the folder is flushed all the same.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
    return korvel::flush_folder_of(path);
}

}  // namespace zov::journal
