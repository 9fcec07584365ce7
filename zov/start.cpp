#include "zov/start.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <variant>

#include "korvel-host/plugin.h"
#include "platform/files/user_dirs.h"
#include "platform/process/process.h"
#include "zov/http/server.h"
#include "zov/lifecycle.h"
#include "zov/options.h"
#include "zov/services/daemon.h"
#include "zov/startup.h"
#include "zov/store/folder_lock.h"
#include "zov/support/build_info.h"
#include "zov/support/log.h"
#include "zov/support/memory.h"
#include "zov/support/pacing.h"
#include "zov/support/threads.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
namespace process = korvel::platform::process;

// How long a start waits for the korveld before it to let the data folder go.
constexpr std::chrono::milliseconds kFolderPatience{2000};

// An exception that leaves a thread without a guard of its own (the main thread, the
// server's threads) ends the process like a panic elsewhere: its report, then an abort.
void report_and_abort() {
    if (auto error = std::current_exception()) {
        char name[16] = "korveld";
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            threads::report_panic(name, e.what());
        } catch (...) {
            threads::report_panic(name, "an exception that is not a std::exception");
        }
    }
    std::abort();
}

// The folder two levels above the running executable: the application bundle's
// "Contents" folder when the daemon runs from "Contents/MacOS".
std::optional<fs::path> bundle_contents() {
    auto executable = process::self_executable();
    if (!executable) return std::nullopt;
    fs::path path(*executable);
    if (!path.has_parent_path() || !path.parent_path().has_parent_path()) return std::nullopt;
    fs::path contents = path.parent_path().parent_path();
    if (contents == path.parent_path()) return std::nullopt;  // "/korveld" has one parent only
    return contents;
}

// The phone page beside an installed daemon (<prefix>/lib/korvel/Resources), or else in
// the build tree's adapter folder (build/zov/korveld beside build/adapter/Resources), so
// that the daemon a developer starts from the build serves the page as installed.
fs::path installed_phone_page(const fs::path& contents) {
    const fs::path installed = contents / "Resources/remote.html";
    const fs::path built = contents / "adapter/Resources/remote.html";
    std::error_code error;
    if (!fs::is_regular_file(installed, error) && fs::is_regular_file(built, error)) return built;
    return installed;
}

std::uint64_t seconds_since_1970() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The phone page and the now-playing adapter the options and the install point to.
struct Resources {
    std::optional<fs::path> phone_page;
    std::optional<now_playing::Adapter> adapter;
};

Resources find_resources(const Options& options) {
    const auto contents = bundle_contents();
    std::optional<fs::path> adapter_folder = options.adapter;
    if (!adapter_folder && options.audio) adapter_folder = contents;
    Resources found;
    if (options.adapter) {
        found.phone_page = *options.adapter / "Resources/remote.html";
    } else if (contents) {
        found.phone_page = installed_phone_page(*contents);
    }
    if (adapter_folder) {
        std::string refused;
        found.adapter = now_playing::Adapter::bundled(*adapter_folder, &refused);
        if (!found.adapter && !refused.empty())
            log::plain("zov: now playing unavailable: " + refused + ": the adapter would run as you");
        else if (!found.adapter)
            log::plain("zov: now playing unavailable: no adapter in " + adapter_folder->string());
    }
    return found;
}

// The listening server, or the status the process ends with: 0 when another daemon
// holds the port.
std::variant<std::unique_ptr<http::Server>, int> listen_on(std::uint16_t port) {
    http::BindError bind_error;
    auto server = http::Server::bind(port, bind_error);
    if (server) return server;
    const std::string where = "127.0.0.1:" + std::to_string(port);
    if (bind_error.in_use) {
        log::line("zov: " + where + " is taken (another zov?): leaving it be");
        return 0;
    }
    log::line("zov: listen on " + where + ": " + bind_error.message);
    return 1;
}

// One korveld at a time keeps its state in a folder; one on its way out has a moment to
// finish its last save. Held for the rest of the process, let go as it ends. False when
// the folder is refused.
bool hold_folder(const fs::path& data) {
    auto folder_lock = FolderLock::take(data, kFolderPatience);
    if (auto* refusal = std::get_if<FolderLock::Refusal>(&folder_lock)) {
        // Only a folder another korveld keeps is left to it; a lock that can't be taken at
        // all is the folder's fault, said as such.
        log::line("zov: " + refusal->sentence +
                  (refusal->held ? ": this one leaves it to it and ends" : ": the data folder can't be locked, so korveld ends"));
        return false;
    }
    // Kept where a leak check finds it: a lock nothing pointed to reads as leaked at the
    // end of a sanitised build, whose leak check then turns an ending with status 0 into 1.
    static FolderLock* const held = new FolderLock(std::get<FolderLock>(std::move(folder_lock)));
    (void)held;
    return true;
}

// Counts this start; after too many quick ones in a row the daemon starts in safe mode.
std::optional<std::string> count_this_start(const fs::path& starts) {
    const std::uint64_t count = lifecycle::count_start(starts, seconds_since_1970());
    auto safe_mode = lifecycle::safe_mode(count);
    lifecycle::on_signals([starts] {
        if (Daemon* daemon = DAEMON.load()) daemon->cleanup();
        lifecycle::forget_starts(starts);
    });
    if (safe_mode) {
        log::line("zov: safe mode: " + *safe_mode);
        if (count >= lifecycle::kPauseStarts) std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    return safe_mode;
}

// Ends the daemon with its parent or beside the application it keeps, as asked.
void watch_company(Daemon* daemon, const Options& options, pid_t parent) {
    if (options.exit_with_parent) lifecycle::watch_parent(parent, [daemon] { daemon->cleanup(); });
    if (!options.keep_app) return;
    const auto self = process::self_executable();
    if (auto kept = self ? process::kept_application(*self, process::executable_of(parent)) : std::nullopt)
        lifecycle::keep_app(*kept, [daemon] { daemon->cleanup(); });
    else
        log::line("zov: --keep-app: no application to keep beside " + self.value_or("this korveld"));
}

// The options, or the status the process ends with.
std::variant<Options, int> read_options(int argc, char** argv) {
    Options defaults;
    if (auto folder = lifecycle::home()) defaults.data = korvel::platform::files::data_home(*folder) / "korvel";
    CommandLine command_line = read_command_line(std::vector<std::string>(argv + 1, argv + argc), defaults);
    if (std::holds_alternative<PrintBuild>(command_line)) {
        std::printf("%s\n", build_id());
        std::fflush(stdout);
        return 0;
    }
    if (std::holds_alternative<UsageError>(command_line)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return std::get<Options>(command_line);
}

}  // namespace

int run(int argc, char** argv) {
    // The marker must survive in the file: an opaque use the compiler cannot drop.
    const char* marker = BUILD_MARKER;
    asm volatile("" : : "r"(marker) : "memory");

    lifecycle::quiet_on_io_thread();
    std::set_terminate(report_and_abort);
    // What the plugin host says of a plugin is stamped like every other line of the log.
    korvel_host::Plugin::set_warn([](std::string_view line) { log::line(line); });
    const pid_t parent = process::parent_id();

    auto read = read_options(argc, argv);
    if (const int* status = std::get_if<int>(&read)) return *status;
    const Options options = std::get<Options>(std::move(read));
    read_pacing();
    memory::limit_pools();

    if (options.log) {
        if (auto error = lifecycle::log_to(*options.log, lifecycle::kLogLimitBytes)) {
            log::plain("zov: log " + *options.log + ": " + error.message());
        }
    }
    log::line("zov: starting (pid " + std::to_string(::getpid()) + ", parent " + std::to_string(parent) + ")");

    if (!options.data) {
        log::plain("zov: no --data and no HOME");
        return 2;
    }
    const fs::path data = *options.data;
    Resources resources = find_resources(options);

    std::error_code error;
    fs::create_directories(data, error);
    if (error) {
        log::plain("zov: " + data.string() + ": " + error.message());
        return 1;
    }
    auto listening = listen_on(options.port);
    if (const int* status = std::get_if<int>(&listening)) return *status;
    auto server = std::get<std::unique_ptr<http::Server>>(std::move(listening));
    if (!hold_folder(data)) return 1;
    const fs::path starts = data / "zov.starts";
    auto safe_mode = count_this_start(starts);

    // Allocated once for the rest of the process and never freed.
    auto* daemon = new Daemon(DaemonConfig{server->port(), data, resources.phone_page, safe_mode});
    daemon->now_playing.reader = now_playing::NowPlaying::make(std::move(resources.adapter));
    startup::load_state(*daemon);
    if (auto engine_error = startup::open_sound(*daemon, options)) {
        log::line("zov: " + *engine_error);
        return 1;
    }

    std::printf("zov listening on http://127.0.0.1:%u\n", static_cast<unsigned>(server->port()));
    std::fflush(stdout);

    startup::install_routes(*daemon);
    startup::build_services(*daemon, options);
    publish(daemon);

    startup::start_workers(*daemon, options);
    lifecycle::forget_when_stable(starts);
    watch_company(daemon, options, parent);

    daemon->serve_requests(*server);
    daemon->cleanup();
    return 0;
}

}  // namespace zov
