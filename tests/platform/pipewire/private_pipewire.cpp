/*
 * Runs a PipeWire server and its session manager for one test, apart from those of the user. The
 * constructor writes a configuration into a temporary folder, points the program's environment at
 * it and only then forks the session, which inherits that environment; it returns when the
 * speakers are the default output or when it has given up. From then on the methods work from
 * outside: some signal the processes through pid files that the session script writes, others read
 * the output of command-line tools through run(). The destructor ends the whole process group and
 * puts the environment back.
 */
#include "tests/platform/pipewire/private_pipewire.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/pipewire/bounded_command.h"
#include "tests/support/proc_text.h"
#include "tests/support/run_ahead.h"
#include "tests/support/stale_folders.h"

namespace korvel::testing {

namespace {

using namespace std::chrono_literals;

// No value means the variable is removed, which programs may tell apart from an empty one.
void set_variable(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

bool on_path(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace

// Asks at least once, even with a deadline of zero: the last call, after the loop, also catches
// what came true during the final sleep. The condition may be called many times, so it should bear
// repeating.
bool comes_true(const std::function<bool()>& ready, std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ready();
}

// There are three ways out besides success. A missing program sets unavailable_, before any folder
// is made or the environment touched; a server that does not come up leaves ready_ unset and the
// reason in why_; a failed mkdtemp throws, also before the environment changes, as no destructor
// would run to restore it.
PrivatePipeWire::PrivatePipeWire(const std::string& extra, const std::string& speakers, const std::string& launcher) {
    for (const char* program : {"pipewire", "wireplumber", "dbus-run-session", "pw-cli", "pw-metadata"})
        if (!on_path(program)) {
            unavailable_ = true;
            why_ = std::string("PipeWire cannot run here: ") + program + " is not installed";
            return;
        }
    run_ahead();
    // Named after this process, so that a later test removes it should this one be killed.
    std::string pattern = fresh_folder_pattern("korvel-pw-");
    // mkdtemp writes the name it chose into the pattern itself, so the pattern is the folder's
    // path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "run");
    // A runtime folder is meant to be open to its owner alone, whatever the umask would have given
    // it.
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(folder_ / "config/pipewire/pipewire.conf.d");
    std::filesystem::create_directories(folder_ / "state");
    // The text in `speakers` lands inside the node's args, so it can add properties to the sink.
    // The file is closed at the end of the statement, well before the server reads it.
    std::ofstream(folder_ / "config/pipewire/pipewire.conf.d/speakers.conf") << R"(
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "test.speakers"
             node.description = "Test Speakers" media.class = "Audio/Sink"
             audio.position = [ FL FR ] priority.session = 1000 priority.driver = 1000 )" << speakers << R"( } }
]
)";
    if (!extra.empty()) std::ofstream(folder_ / "config/pipewire/pipewire.conf.d/extra.conf") << extra;
    // Both come back when they end: a test may restart the server.
    std::ofstream(folder_ / "session.sh")
        << "exec 2>> \"$1/session.log\"\n"
           "(while :; do $2 pipewire >> \"$1/pipewire.log\" 2>&1 & echo $! > \"$1/pipewire.pid\"; wait $!; done) &\n"
           "while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ]; do sleep 0.05; done\n"
           "(while :; do echo >> \"$1/wireplumber.starts\"; wireplumber >> \"$1/wireplumber.log\" 2>&1 &\n"
           "  echo $! > \"$1/wireplumber.pid\"; wait $!; sleep 0.2; done) &\n"
           "if command -v pipewire-pulse >/dev/null; then\n"
           "  (while :; do pipewire-pulse >> \"$1/pipewire-pulse.log\" 2>&1; sleep 0.2; done) &\n"
           "fi\n"
           "wait\n";
    // Every process of this test talks to the private server, while it lives: the
    // destructor gives the test program its environment back, so that a later case of
    // the same program (a keyring on the program's own session bus, say) finds it as it was.
    const std::pair<const char*, std::optional<std::string>> environment[] = {
        {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
        {"XDG_CONFIG_HOME", (folder_ / "config").string()},
        {"XDG_STATE_HOME", (folder_ / "state").string()},
        {"PIPEWIRE_REMOTE", std::nullopt},
        // PulseAudio and ALSA programs reach the private server through its own
        // pipewire-pulse (its socket in the private runtime folder) and pipewire-alsa.
        {"PULSE_SERVER", std::nullopt},
        {"PULSE_RUNTIME_PATH", std::nullopt},
        {"PULSE_COOKIE", std::nullopt},
        {"PIPEWIRE_RUNTIME_DIR", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
    };
    // Each old value is copied into a string before the variable is set, because the pointer from
    // getenv may not outlive the change.
    for (const auto& [name, value] : environment) {
        const char* was = std::getenv(name);
        environment_before_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
        set_variable(name, value);
    }

    // The fork comes after the environment is set, since the child and all it starts inherit it
    // from here.
    session_ = fork();
    if (session_ == 0) {
        // Parent and child both set the group, as either may run first; so it exists before the
        // child starts its program and before the parent could signal it. The one that comes
        // second changes nothing.
        setpgid(0, 0);
        // In the script, $1 is the folder and $2 the launcher. The script leaves $2 unquoted, so
        // an empty launcher vanishes and one with arguments is split into words.
        const std::string script = (folder_ / "session.sh").string(), logs = folder_.string();
        execlp("dbus-run-session", "dbus-run-session", "--", "sh", script.c_str(), logs.c_str(), launcher.c_str(),
               nullptr);
        // Reached only when the exec failed. _exit, unlike exit, runs none of the test program's
        // exit handlers and does not flush its copied output buffers a second time.
        _exit(127);
    }
    setpgid(session_, session_);
    // Ready once the session manager made the speakers the default output.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Where pipewire-pulse is installed its socket must be there too, or a PulseAudio player
        // started right away would find no server.
        const bool pulse = !on_path("pipewire-pulse") || std::filesystem::exists(folder_ / "run/pulse/native");
        if (pulse && run("pw-metadata -n default 0 default.audio.sink 2>/dev/null").find(kSpeakers) != std::string::npos) {
            ready_ = true;
            return;
        }
        int status = 0;
        // A session that has already ended will not come up any more, so the wait stops early. It
        // is reaped by this call, and session_ is cleared so that the destructor does not signal
        // its old number.
        if (waitpid(session_, &status, WNOHANG) == session_) {
            session_ = -1;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    // The destructor keeps the folder in this case, so that the logs named here can be read.
    why_ = "the private PipeWire did not come up; see " + folder_.string();
}

// Where a program keeps two servers, the later one should go first: each puts back the environment
// it found, and in the other order the program would end up with the folders of a server that is
// gone.
PrivatePipeWire::~PrivatePipeWire() {
    if (session_ > 0) {
        // The signal goes to the whole group, as the script's loops would otherwise start again
        // what had just been ended.
        kill(-session_, SIGTERM);
        int status = 0;
        // Up to 100 rounds of 20 ms, about two seconds, for an orderly end.
        for (int i = 0; i < 100 && waitpid(session_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
        // Sent even when the leader has ended, for members of the group that outlived it; a server
        // paused with SIGSTOP does not act on SIGTERM, but does die of this. If the loop has
        // reaped the leader, the waitpid after it returns at once.
        kill(-session_, SIGKILL);
        waitpid(session_, &status, 0);
    }
    for (const auto& [name, value] : environment_before_) set_variable(name, value);
    std::error_code ignored;
    if (!folder_.empty() && ready_) std::filesystem::remove_all(folder_, ignored);
}

// True means that the signal was sent, not that the server is back: the script's loop starts a new
// one, which a test has to wait for.
bool PrivatePipeWire::restart_server() { return signal_server(SIGKILL); }

// A paused server keeps its process and its socket but answers nothing, so run() calls that need
// it use up their limit until it goes on.
bool PrivatePipeWire::pause_server(bool paused) { return signal_server(paused ? SIGSTOP : SIGCONT); }

bool PrivatePipeWire::pause_session_manager(bool paused) {
    return signal_program("wireplumber", paused ? SIGSTOP : SIGCONT);
}

bool PrivatePipeWire::restart_session_manager() { return signal_program("wireplumber", SIGTERM); }

// Unlike the SIGTERM of a restart, this leaves the session manager no chance to finish anything.
// The script starts it again after 0.2 s in both cases.
bool PrivatePipeWire::kill_session_manager() { return signal_program("wireplumber", SIGKILL); }

bool PrivatePipeWire::signal_server(int signal) const { return signal_program("pipewire", signal); }

// The file is read anew at each call because every restart writes another pid. A missing or empty
// file, or a pid that is not positive, gives false: kill would take 0 or a negative number for a
// group of processes.
bool PrivatePipeWire::signal_program(const std::string& program, int signal) const {
    std::ifstream file(folder_ / (program + ".pid"));
    pid_t pid = 0;
    if (!(file >> pid) || pid <= 0) return false;
    return kill(pid, signal) == 0;
}

// The script adds one empty line before each start, so the first start counts too: after one
// restart the answer is 2. Without the file it is 0.
int PrivatePipeWire::session_manager_starts() const {
    std::ifstream file(folder_ / "wireplumber.starts");
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

// Leaves the lanes' own wiring out of the listing. A line that begins with "  |" is a link of the
// port named above it; any other line names a port. Under a port of korvel.io.lanes both the name
// and its links are dropped; under another port just the links that mention the lanes are, and the
// port's name stays, even with no link left.
std::string PrivatePipeWire::wires() const {
    std::istringstream all(run("pw-link -l"));
    std::string out, line;
    bool lanes_port = false;
    while (std::getline(all, line)) {
        const bool link = line.rfind("  |", 0) == 0;
        if (!link) lanes_port = line.rfind("korvel.io.lanes:", 0) == 0;
        if (lanes_port || (link && line.find("korvel.io.lanes:") != std::string::npos)) continue;
        out += line + "\n";
    }
    return out;
}

std::string PrivatePipeWire::run(const std::string& command, std::chrono::milliseconds limit) const {
    // This server's folders, named whatever the environment names now: a program may
    // keep two servers, and the environment names the last one started.
    const std::string against = "export XDG_RUNTIME_DIR='" + (folder_ / "run").string() + "' XDG_CONFIG_HOME='" +
                                (folder_ / "config").string() + "' XDG_STATE_HOME='" + (folder_ / "state").string() +
                                "'; " + command;
    // The exports hold for the command's shell alone. The paths stand in single quotes, so they
    // must not contain one. No value back means that the limit passed: the test is marked as
    // failed but goes on, and the caller gets an empty string, just as from a command that printed
    // nothing.
    std::optional<std::string> out = run_bounded(against, limit);
    if (out) return *out;
    ADD_FAILURE() << "The audio server did not answer `" << command << "` in " << limit.count() / 1000.0
                  << " s; the command was ended. " << server_state() << ".";
    return "";
}

// Tells a hung server from a busy or dead one, for the failure message of run(). It reads the
// process's state and processor time twice, half a second apart, so it takes that long itself.
std::string PrivatePipeWire::server_state() const {
    std::ifstream file(folder_ / "pipewire.pid");
    pid_t pid = 0;
    if (!(file >> pid) || pid <= 0) return "The server's process was never started";
    const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    // The fields after the name (which may hold spaces, ended by its last ')'): the state,
    // then the 11th and 12th after it, user and system time in clock ticks.
    const auto sample = [&](char& state, long& ticks) {
        const std::string stat = proc_text(proc / "stat");
        const auto end = stat.rfind(')');
        if (end == std::string::npos) return false;
        std::istringstream fields(stat.substr(end + 1));
        std::string field;
        fields >> state;
        // The state is field 3 of the line and user time field 14, so the ten fields from 4 to 13
        // are passed over.
        for (int i = 0; i < 10; ++i) fields >> field;
        long user = 0, system = 0;
        if (!(fields >> user >> system)) return false;
        ticks = user + system;
        return true;
    };
    char state = '?', later_state = '?';
    long ticks = 0, later_ticks = 0;
    const std::string who = "The server's process (" + std::to_string(pid) + ") ";
    if (!sample(state, ticks)) return who + "is gone";
    const auto span = 500ms;
    std::this_thread::sleep_for(span);
    if (!sample(later_state, later_ticks)) return who + "ended just now";
    // Stopped and ended processes are told first, as they use no processor time and would
    // otherwise pass for waiting ones.
    if (later_state == 'T' || later_state == 't') return who + "is alive but stopped";
    if (later_state == 'Z') return who + "has ended, not yet reaped";
    // At 100 ticks a second, 50 ticks in the half second are 50 / 100 / 0.5 = 1.0, a full core and
    // "spinning"; 20 ticks are 0.4, "waiting" at 40%. Several busy threads can add up to more than
    // 100%.
    const double busy = static_cast<double>(later_ticks - ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                        std::chrono::duration<double>(span).count();
    std::ostringstream words;
    words << who << "is alive and " << (busy > 0.5 ? "spinning" : "waiting") << ", using "
          << static_cast<int>(busy * 100 + 0.5) << "% of a core over half a second";
    return words.str();
}

// Finds the value by the key with its quotes, so a longer key that contains this one does not
// match: key:'clock.rate' value:'48000' gives 48000. A key that is not listed gives an empty
// string.
std::string PrivatePipeWire::setting(const std::string& key) const {
    const std::string out = run("pw-metadata -n settings 0 " + key + " 2>/dev/null");
    const std::string mark = "key:'" + key + "' value:'";
    const auto at = out.find(mark);
    if (at == std::string::npos) return "";
    const auto from = at + mark.size();
    const std::string value = out.substr(from, out.find('\'', from) - from);
    // PipeWire takes a forced rate of 0 to mean that none is forced, so it is answered like a
    // missing key; a 0 under another key is returned as it is.
    return value == "0" && key == "clock.force-rate" ? "" : value;
}

}  // namespace korvel::testing
