/*
 * Finds the desktop entry of an application, either by its id or by the program it runs. Both
 * lookups go through first(), which keeps one index for the whole process behind a mutex and
 * rebuilds it when the data folders change or it grows too old. A rebuild walks the `applications`
 * folder of each data folder in order of precedence, parses each file with GLib and keeps what the
 * lookups compare. Limits on folders, depth, files and bytes bound the work, and a file that can't
 * be used is passed over without an error.
 */
#include "platform/desktop/desktop_entries.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace korvel::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileFree {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// Takes ownership of a string GLib allocated and frees it. Null, which GLib answers for an absent
// key, becomes an empty string.
std::string taken(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// An absent key or a value that isn't a boolean sets the error, and either counts as false.
bool flag(GKeyFile* k, const char* key) {
    GError* error = nullptr;
    const gboolean on = g_key_file_get_boolean(k, kGroup, key, &error);
    if (error) g_error_free(error);
    return !error && on;
}

std::string file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The program a command line runs: its first word past "env" and its settings.
std::string program_of(const std::string& command) {
    gchar** argv = nullptr;
    if (command.empty() || !g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) return {};
    std::string out;
    // For `env LANG=C /usr/bin/player %U` the first word is passed over as env, the second for its
    // `=`, and the third gives `player`. Without env in front the first word is the answer at
    // once.
    for (gchar** word = argv; *word; ++word) {
        const std::string w = *word;
        if (word == argv && file_name(w) == "env") continue;
        if (word != argv && out.empty() && file_name(argv[0]) == "env" && (w.find('=') != std::string::npos || w[0] == '-'))
            continue;
        out = file_name(w);
        // Leaves the loop without returning, so that argv is still freed below.
        break;
    }
    g_strfreev(argv);
    return out;
}

// One entry file read, bounded; none for a file too long, unparsable, hidden or not
// an application.
struct Read {
    DesktopEntry entry;
    std::string exec, try_exec;
};
std::optional<Read> read_entry(const fs::path& path, const std::string& id) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // Looked at before reading so that a huge file isn't loaded; the text is measured again
    // afterwards because the file may have changed in between.
    if (error || size > kMaxEntryBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > kMaxEntryBytes) return std::nullopt;
    KeyFile k(g_key_file_new());
    if (!g_key_file_load_from_data(k.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
    if (taken(g_key_file_get_string(k.get(), kGroup, "Type", nullptr)) != "Application") return std::nullopt;
    if (flag(k.get(), "Hidden")) return std::nullopt;
    Read r;
    r.entry.id = id;
    r.entry.name = taken(g_key_file_get_locale_string(k.get(), kGroup, "Name", nullptr, nullptr));
    r.entry.icon = taken(g_key_file_get_string(k.get(), kGroup, "Icon", nullptr));
    // Unlike Hidden, this doesn't drop the entry: it is passed on for the caller to judge.
    r.entry.no_display = flag(k.get(), "NoDisplay");
    r.exec = taken(g_key_file_get_string(k.get(), kGroup, "Exec", nullptr));
    r.try_exec = taken(g_key_file_get_string(k.get(), kGroup, "TryExec", nullptr));
    return r;
}

// The entry files of one "applications" folder by file id, at most `room` of them.
std::vector<std::pair<std::string, fs::path>> files_in(const fs::path& applications, std::size_t room) {
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code error;
    fs::recursive_directory_iterator it(applications, fs::directory_options::skip_permission_denied, error), end;
    // Each step sets `error` afresh, so a failed check on one file doesn't end the walk, while a
    // failed step does. A folder that doesn't exist sets it from the start and gives an empty
    // list.
    for (; !error && it != end && out.size() < room; it.increment(error)) {
        if (it.depth() >= kMaxDepth) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::path& p = it->path();
        if (p.extension() != ".desktop" || !it->is_regular_file(error)) continue;
        // `applications/kde/player.desktop` gets the id `kde-player`. Only the last extension
        // goes, so `org.example.Player.desktop` keeps its dots.
        std::string id = fs::relative(p, applications, error).replace_extension().generic_string();
        std::replace(id.begin(), id.end(), '/', '-');
        out.emplace_back(std::move(id), p);
    }
    // A directory walk has no promised order. Sorting by id, then path, settles which file wins
    // when `a-b.desktop` and `a/b.desktop` share an id.
    std::sort(out.begin(), out.end());
    return out;
}

// The entries as last read: in folder order, the first file of each id only (a hidden
// one, or one that is no application, still hides the same id's files further on).
struct Indexed {
    DesktopEntry entry;
    std::string program, try_program;  // the file names Exec and TryExec run
};
struct Index {
    std::vector<std::string> folders;
    std::chrono::steady_clock::time_point read_at{};
    bool read = false;
    // Empty where read_entry refused the file; first() steps over these.
    std::vector<std::optional<Indexed>> entries;
};

// Read whole, at most kMaxEntries files and kMaxIndexBytes of them.
void read_index(Index& index) {
    index.entries.clear();
    std::set<std::string> seen;
    std::size_t files = 0, bytes = 0;
    for (const std::string& folder : index.folders) {
        for (auto& [id, path] : files_in(fs::path(folder) / "applications", kMaxEntries - files)) {
            ++files;
            // The id is claimed before the file is read, which is how a refused file still hides
            // its namesakes in later folders. Such duplicates count towards the file limit but not
            // the byte limit.
            if (!seen.insert(id).second) continue;
            std::error_code error;
            // On failure file_size answers the largest possible number; the cap turns that into
            // one full entry, so the sum can't overflow.
            bytes += std::min<std::uintmax_t>(fs::file_size(path, error), kMaxEntryBytes);
            // The file that crosses the limit isn't read, and what was indexed before it stays in
            // use.
            if (bytes > kMaxIndexBytes) return;
            std::optional<Indexed> kept;
            if (auto r = read_entry(path, id)) kept = Indexed{std::move(r->entry), program_of(r->exec), file_name(r->try_exec)};
            index.entries.push_back(std::move(kept));
        }
        if (files >= kMaxEntries) return;
    }
}

// The first indexed entry that `wanted` picks, with the index read again when the data
// folders changed or it is older than kIndexAge.
std::optional<DesktopEntry> first(const std::function<bool(const Indexed&)>& wanted) {
    // Held through the rebuild and the search, so other callers wait meanwhile. `wanted` runs
    // under it and must not call back into first(), as the mutex isn't recursive.
    static std::mutex lock;
    static Index index;  // guarded by `lock`
    std::lock_guard held(lock);
    std::vector<std::string> folders = data_folders();
    const auto now = std::chrono::steady_clock::now();
    // `read` tells an index never filled from one read with no folders, which would otherwise
    // compare equal.
    if (!index.read || folders != index.folders || now - index.read_at > kIndexAge) {
        index.folders = std::move(folders);
        read_index(index);
        index.read = true;
        index.read_at = now;
    }
    for (const auto& e : index.entries)
        if (e && wanted(*e)) return e->entry;
    return std::nullopt;
}

void add_folders(std::vector<std::string>& out, const char* list) {
    if (!list) return;
    std::string_view rest = list;
    while (!rest.empty() && out.size() < kMaxFolders) {
        const auto colon = rest.find(':');
        const std::string_view one = rest.substr(0, colon);
        // Relative and empty items are dropped, and a repeated folder keeps its first place:
        // `/a:b:/a:/c` adds `/a` and `/c`.
        if (!one.empty() && one.front() == '/' && std::find(out.begin(), out.end(), one) == out.end())
            out.emplace_back(one);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

// The order is the precedence: the user's own folder comes first, so a file there hides the
// system's file of the same id. A relative XDG_DATA_HOME is passed over in favour of HOME, and an
// empty XDG_DATA_DIRS counts as unset.
std::vector<std::string> data_folders() {
    std::vector<std::string> out;
    const char* home_data = std::getenv("XDG_DATA_HOME");
    if (home_data && home_data[0] == '/') {
        add_folders(out, home_data);
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        out.push_back(std::string(home) + "/.local/share");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    add_folders(out, dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    return out;
}

std::optional<DesktopEntry> entry_by_id(const std::string& id) {
    return first([&](const Indexed& e) { return e.entry.id == id; });
}

// Only file names are compared, so `/opt/player/bin/player` finds an entry whose Exec is plain
// `player`. The first match in index order wins.
std::optional<DesktopEntry> entry_running(const std::string& binary) {
    const std::string wanted = file_name(binary);
    // An entry without TryExec has an empty `try_program`, so an empty name would match the first
    // such entry.
    if (wanted.empty()) return std::nullopt;
    return first([&](const Indexed& e) { return e.program == wanted || e.try_program == wanted; });
}

}  // namespace korvel::desktop
