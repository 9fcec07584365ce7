/*
 * Runs dbus-daemon and mpv as child processes and asks mpv about itself through dbus-send.
 * PrivateBus::start() makes a temporary folder for the socket and returns once something listens
 * there; PrivatePlayer::start() builds on it, adds a second folder as mpv's home and polls until a
 * tagged track plays. Queries go through property() or press() into mpris(), which runs a shell
 * command and judges it by its exit status. Both start() functions return null on failure and
 * leave the clean-up to the destructors, which therefore also run on half-built objects.
 */
#include "tests/platform/media/private_player.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/socket_listens.h"

extern char** environ;

namespace korvel::testing {

namespace {

using namespace std::chrono_literals;

constexpr const char* kMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";

// Starts argv[0], looked up in PATH, with standard input from /dev/null, and gives its pid, or -1
// when it can't be started. `quiet` silences standard output alone, not standard error.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra, bool quiet) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Pointers into `env` are taken only once it is complete: growing it later could move its
    // strings and leave envp dangling.
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Standard output of a command, or none when it fails.
std::optional<std::string> output_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // Success with nothing printed gives an empty string, which is not the same as none.
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

void end(pid_t pid) {
    // kill() reads -1 as every process it may signal, so the -1 of a process that never started
    // must not reach it.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

std::optional<std::string> PrivatePlayer::missing() {
    for (const char* program : {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/bin/mpv", kMprisPlugin})
        if (::access(program, X_OK | R_OK) != 0 && ::access(program, R_OK) != 0)
            return std::string(program) + " is missing (scripts/setup installs dbus, mpv and mpv-mpris)";
    return std::nullopt;
}

std::unique_ptr<PrivatePlayer> PrivatePlayer::start(const std::vector<std::filesystem::path>& files,
                                                    const std::string& audio_output) {
    std::unique_ptr<PrivatePlayer> p(new PrivatePlayer);
    p->bus_ = PrivateBus::start();
    if (!p->bus_) return nullptr;
    p->address_ = p->bus_->address();
    char pattern[] = "/tmp/korvel-player-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return nullptr;
    p->folder_ = pattern;
    std::vector<std::string> argv = {"mpv", "--no-config", std::string("--script=") + kMprisPlugin, "--ao=" + audio_output,
                                     "--vo=null", "--no-video", "--really-quiet", "--no-terminal", "--idle=no"};
    for (const auto& f : files) argv.push_back(f.string());
    p->player_pid_ = spawn(argv, {"DBUS_SESSION_BUS_ADDRESS=" + p->address_, "HOME=" + p->folder_.string()}, true);
    if (p->player_pid_ <= 0) return nullptr;
    // Each round asks before it looks at the clock. Metadata that never shows xesam:artist ends in
    // null after some 20 s, even when the file plays.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;;) {
        // Playing, with the file's tags read (the file name stands in for the title until then).
        auto status = p->playback_status();
        auto metadata = p->property("Metadata");
        if (status && *status == "Playing" && metadata && metadata->find("xesam:artist") != std::string::npos) break;
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(50ms);
    }
    return p;
}

std::unique_ptr<PrivateBus> PrivateBus::start() {
    std::unique_ptr<PrivateBus> b(new PrivateBus);
    char pattern[] = "/tmp/korvel-bus-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return nullptr;
    b->folder_ = pattern;
    b->address_ = "unix:path=" + (b->folder_ / "bus").string();
    // --nofork keeps the daemon in the process spawned here, so pid_ is the one to signal and
    // reap.
    b->pid_ = spawn({"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--nopidfile",
                     "--address=" + b->address_},
                    {}, true);
    if (b->pid_ <= 0) return nullptr;
    for (auto deadline = std::chrono::steady_clock::now() + 15s; !socket_listens(b->folder_ / "bus");) {
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(20ms);
    }
    return b;
}

PrivateBus::~PrivateBus() {
    end(pid_);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

PrivatePlayer::~PrivatePlayer() {
    // The player goes before its bus, and its home is deleted only after it has ended.
    end(player_pid_);
    bus_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::optional<std::string> PrivatePlayer::mpris(const std::string& call) const {
    // `call` stands unquoted so that the shell splits it into dbus-send's separate arguments.
    return output_of("DBUS_SESSION_BUS_ADDRESS='" + address_ +
                     "' dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.mpv /org/mpris/MediaPlayer2 " + call +
                     " 2>/dev/null");
}

std::optional<std::string> PrivatePlayer::property(const std::string& name) const {
    return mpris("org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:" + name);
}

std::optional<std::string> PrivatePlayer::playback_status() const {
    auto reply = property("PlaybackStatus");
    if (!reply) return std::nullopt;
    // The search includes the quotes dbus-send prints around a string value, so only the whole
    // word matches.
    for (const char* status : {"Playing", "Paused", "Stopped"})
        if (reply->find(std::string("\"") + status + "\"") != std::string::npos) return std::string(status);
    return std::nullopt;
}

bool PrivatePlayer::press(const std::string& method) const {
    // The name becomes part of a shell command, so only letters pass: "Pause" does, "Seek 5" is
    // refused before anything runs.
    if (method.empty() || !std::all_of(method.begin(), method.end(), [](unsigned char c) { return std::isalpha(c); }))
        return false;
    return mpris("org.mpris.MediaPlayer2.Player." + method).has_value();
}

void PrivatePlayer::write_track(const std::filesystem::path& path, const std::string& title, const std::string& artist,
                                const std::string& album, double seconds, int rate_hz) {
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return;
    // Tags come before the samples because libsndfile accepts them for FLAC only ahead of the
    // audio data.
    sf_set_string(file, SF_STR_TITLE, title.c_str());
    sf_set_string(file, SF_STR_ARTIST, artist.c_str());
    sf_set_string(file, SF_STR_ALBUM, album.c_str());
    // With one channel, samples and frames are the same count: 2.5 s at 8000 Hz is 20000 zeros.
    std::vector<short> silence(static_cast<std::size_t>(info.samplerate * seconds), 0);
    sf_write_short(file, silence.data(), static_cast<sf_count_t>(silence.size()));
    sf_close(file);
}

std::string PrivatePlayer::track_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace korvel::testing
