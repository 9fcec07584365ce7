#include "platform/media/default_browser.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/media/process_program.h"

namespace korvel::platform::media {

namespace {

// GIO tells the process it started, as "pid" in what it launched with.
void launched(GAppLaunchContext*, GAppInfo*, GVariant* platform, gpointer into) {
    gint32 pid = 0;
    if (platform && g_variant_lookup(platform, "pid", "i", &pid) && pid > 0) *static_cast<std::optional<pid_t>*>(into) = pid;
}

// Whether only root or this user could have changed what is at `at`.
bool keptBySafeHands(const std::filesystem::path& at) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    // A folder others may write to is kept only while it is sticky (/tmp): they can't
    // move away what is in it, which is itself checked.
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool compiled(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<char, 4> magic{};
    return in.read(magic.data(), magic.size()) && magic == std::array<char, 4>{'\x7f', 'E', 'L', 'F'};
}

std::string programOfApp(GAppInfo* app) {
    const char* command = g_app_info_get_executable(app);
    const char* path = std::getenv("PATH");
    if (!command) return {};
    return programNamed(command, path ? path : "").value_or("");
}

}  // namespace

std::optional<std::string> programNamed(const std::string& command, const std::string& path) {
    if (command.empty()) return std::nullopt;
    std::optional<std::filesystem::path> found;
    if (command.find('/') != std::string::npos) {
        if (command.front() != '/') return std::nullopt;  // it would hang on the folder the desktop ran it in
        found = command;
    } else {
        std::size_t from = 0;
        while (!found && from <= path.size()) {
            const std::size_t to = std::min(path.find(':', from), path.size());
            const std::filesystem::path folder = path.substr(from, to - from);
            from = to + 1;
            if (!folder.is_absolute()) continue;  // "" and "." mean wherever one happens to be
            const std::filesystem::path candidate = folder / command;
            if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) found = candidate;
        }
    }
    if (!found) return std::nullopt;
    char* real = ::realpath(found->c_str(), nullptr);
    if (!real) return std::nullopt;
    const std::filesystem::path program(real);
    std::free(real);
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) return std::nullopt;
    for (std::filesystem::path at = program;; at = at.parent_path()) {
        if (!keptBySafeHands(at)) return std::nullopt;
        if (at == at.root_path()) break;
    }
    if (!compiled(program)) return std::nullopt;
    return program.string();
}

std::string defaultBrowserProgram() {
    GAppInfo* app = g_app_info_get_default_for_uri_scheme("https");
    if (!app) return {};
    std::string program = programOfApp(app);
    g_object_unref(app);
    return program;
}

std::optional<OpenedIn> openInDefaultBrowser(const std::string& address) {
    GAppInfo* app = g_app_info_get_default_for_uri_scheme("https");
    if (!app) return std::nullopt;
    OpenedIn out;
    if (const char* id = g_app_info_get_id(app)) {
        out.entry = id;
        if (out.entry.ends_with(".desktop")) out.entry.resize(out.entry.size() - 8);
    }
    // Told before the start: a browser that runs already may take the page from the
    // started process and end it before that process could be read.
    out.entryProgram = programOfApp(app);
    GAppLaunchContext* context = g_app_launch_context_new();
    g_signal_connect(context, "launched", G_CALLBACK(launched), &out.process);
    GList* uris = g_list_append(nullptr, const_cast<char*>(address.c_str()));
    GError* error = nullptr;
    const bool started = g_app_info_launch_uris(app, uris, context, &error);
    if (error) g_error_free(error);
    g_list_free(uris);
    g_object_unref(context);
    g_object_unref(app);
    if (!started) return std::nullopt;
    // A browser that runs already takes the page from it at once, and it ends.
    if (out.process) out.program = programOf(*out.process).value_or("");
    return out;
}

}  // namespace korvel::platform::media
