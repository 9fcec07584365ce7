/*
 * Writes a Python script named `systemctl` into a scratch folder and puts that folder first on
 * PATH, so code under test that runs systemctl by name reaches the script. The C++ side and the
 * script share no memory, only the state folder: the script leaves process ids, enabled marks,
 * loaded units and the call log there, and `running()` and `calls()` read them back.
 * XDG_CONFIG_HOME is pointed at the scratch folder too, so the unit folder compiled into the
 * script is the one `unitFile()` names. Destruction kills what the process id files name, then
 * restores both variables.
 */
#pragma once
// A user service manager for tests, behind a `systemctl` on PATH: no user manager can
// run here (the machine was not booted with systemd, and a user instance refuses to
// start without it). It keeps the units of the user's unit folder the way systemctl
// --user is asked to (is-enabled, enable, disable --now, daemon-reload, start, restart,
// try-restart, is-active): a started unit runs its ExecStart, read back from the unit's
// double-quoted words ("\"", "\\", "\xNN", "%%" and, past the program, "$$"), in a
// session of its own with its output in "<unit>.log"; the process ids stay in files, so
// a later run of systemctl finds what an earlier one started. Every call is kept, one a
// line, in "calls.txt". Units still running at the end are stopped.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/app/daemon_fakes.h"

namespace korvel::app::testing {

// The environment belongs to the whole process: make this before the code under test reads either
// variable, and let two that overlap go in reverse order, or the wrong values are put back.
struct UserManager {
    ::korvel::app::testing::Scratch scratch{"user-manager"};
    // These paths are initialised from `scratch`, which therefore has to stay declared above them.
    std::filesystem::path bin = scratch.path / "bin";
    std::filesystem::path state = scratch.path / "state";
    std::filesystem::path config = scratch.path / "config";
    // Read by the member initialisers, before the constructor's body changes the environment. An
    // unset PATH is kept as an empty one.
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Unset is kept apart from empty here, so that the destructor can remove the variable again.
    std::optional<std::string> oldConfig =
        std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;

    UserManager() {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(state);
        const std::filesystem::path script = bin / "systemctl";
        // The stream is a temporary, so the script is written out and closed by the end of this
        // statement; Linux refuses to execute a file still open for writing. STATE and UNITS come
        // ahead of `kManager`, which uses them as globals.
        std::ofstream(script) << "#!/usr/bin/python3\nSTATE = " << quotedForPython(state.string())
                              << "\nUNITS = " << quotedForPython((config / "systemd" / "user").string()) << "\n"
                              << kManager;
        ::chmod(script.c_str(), 0755);
        ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    // The body runs before the members are destroyed, so the state folder is still there to list.
    // A unit "a.service" has its process id in "a.service.pid"; its log and enabled mark have
    // other extensions and are passed over.
    ~UserManager() {
        for (const auto& entry : std::filesystem::directory_iterator(state))
            if (entry.path().extension() == ".pid")
                if (auto pid = pidIn(entry.path())) ::kill(*pid, SIGKILL);
        ::setenv("PATH", oldPath.c_str(), 1);
        if (oldConfig)
            ::setenv("XDG_CONFIG_HOME", oldConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // The constructor does not make this folder; whoever writes a unit has to create it first.
    std::filesystem::path unitFile(const std::string& unit) const { return config / "systemd" / "user" / unit; }
    // The process the unit runs; none when it runs none.
    std::optional<pid_t> running(const std::string& unit) const {
        auto pid = pidIn(state / (unit + ".pid"));
        if (!pid) return std::nullopt;
        // A process that is gone has no such file: the line stays empty and the search below finds
        // nothing.
        std::ifstream stat("/proc/" + std::to_string(*pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program's name stands in parentheses and may itself hold one, so the last ")"
        // counts. In "42 (a) b) Z 1" it is at 8, and the state letter at 10. Z is a process that
        // has ended but has not been reaped, which counts as not running.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') return std::nullopt;
        return pid;
    }
    // Holds the arguments as given, options such as --user included, and calls that failed too,
    // since the script logs before it acts. Empty when nothing was called.
    std::string calls() const {
        std::ifstream in(state / "calls.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static std::optional<pid_t> pidIn(const std::filesystem::path& file) {
        std::ifstream in(file);
        pid_t pid = 0;
        // Zero or a negative number must not reach `kill`, where it means a process group or every
        // process that may be signalled. A missing or still empty file gives none as well.
        if (!(in >> pid) || pid <= 0) return std::nullopt;
        return pid;
    }
    // Makes a single-quoted Python literal: /tmp/it's becomes '/tmp/it\'s'.
    static std::string quotedForPython(const std::string& text) {
        std::string out = "'";
        for (char ch : text) {
            if (ch == '\\' || ch == '\'') out += '\\';
            out += ch;
        }
        return out + "'";
    }

    // The unit is taken from the last argument, so options go before it. `command` prefers the
    // copy daemon-reload made, so an edited unit takes effect only after a reload. In `words`,
    // "/bin/a" "x\x20y" "$$5" gives /bin/a, x y and $5. `stop` looks every 0.05 s, 100 times, so a
    // unit has about five seconds after SIGTERM before SIGKILL.
    static constexpr const char* kManager = R"PY(
import os, signal, sys, time

def pidfile(unit): return os.path.join(STATE, unit + '.pid')

def running(unit):
    try:
        pid = int(open(pidfile(unit)).read())
        stat = open('/proc/%d/stat' % pid).read()
    except (OSError, ValueError):
        return None
    return None if stat[stat.rindex(')') + 2] == 'Z' else pid

def words(line):
    out, i = [], 0
    while i < len(line):
        if line[i] == ' ':
            i += 1
            continue
        if line[i] != '"':
            sys.exit('an unquoted word in ExecStart')
        i += 1
        word = bytearray()
        while line[i] != '"':
            c = line[i]
            if c == '\\' and line[i + 1] == 'x':
                word.append(int(line[i + 2:i + 4], 16))
                i += 4
            elif c == '\\':
                word += line[i + 1].encode()
                i += 2
            elif c == '%' or (c == '$' and out):
                if line[i + 1] != c:
                    sys.exit('a lone ' + c + ' in ExecStart')
                word += c.encode()
                i += 2
            else:
                word += c.encode()
                i += 1
        i += 1
        out.append(bytes(word))
    return out

def command(unit):
    loaded = os.path.join(STATE, 'loaded', unit)
    text = open(loaded if os.path.exists(loaded) else os.path.join(UNITS, unit), encoding='utf-8').read()
    for line in text.splitlines():
        if line.startswith('ExecStart='):
            return words(line[len('ExecStart='):])
    sys.exit('no ExecStart')

def start(unit):
    if running(unit):
        return
    argv = command(unit)
    log = open(os.path.join(STATE, unit + '.log'), 'ab')
    pid = os.fork()
    if pid == 0:
        os.setsid()
        os.dup2(log.fileno(), 1)
        os.dup2(log.fileno(), 2)
        devnull = os.open('/dev/null', os.O_RDONLY)
        os.dup2(devnull, 0)
        os.execv(argv[0], argv)
    open(pidfile(unit), 'w').write(str(pid))

def stop(unit):
    pid = running(unit)
    if not pid:
        return
    os.kill(pid, signal.SIGTERM)
    for _ in range(100):
        if not running(unit):
            return
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)

args = [a for a in sys.argv[1:] if a not in ('--user', '--quiet', '--no-block')]
with open(os.path.join(STATE, 'calls.txt'), 'a') as calls:
    calls.write(' '.join(sys.argv[1:]) + '\n')
verb, unit = args[0], (args[-1] if len(args) > 1 else None)
enabled = lambda: os.path.join(STATE, unit + '.enabled')
if verb == 'daemon-reload':
    os.makedirs(os.path.join(STATE, 'loaded'), exist_ok=True)
    # As the real manager does, a file that goes while it reads (another program's
    # unit written through a file of its own, then renamed) is no unit.
    for name in os.listdir(UNITS) if os.path.isdir(UNITS) else []:
        try:
            text = open(os.path.join(UNITS, name)).read()
        except FileNotFoundError:
            continue
        open(os.path.join(STATE, 'loaded', name), 'w').write(text)
elif verb == 'is-enabled':
    if not os.path.exists(os.path.join(UNITS, unit)):
        sys.exit(1)
    print('enabled' if os.path.exists(enabled()) else 'disabled')
    sys.exit(0 if os.path.exists(enabled()) else 1)
elif verb == 'enable':
    if not os.path.exists(os.path.join(UNITS, unit)):
        sys.exit(1)
    open(enabled(), 'w').close()
elif verb == 'disable':
    if os.path.exists(enabled()):
        os.remove(enabled())
    if '--now' in sys.argv:
        stop(unit)
elif verb == 'is-active':
    sys.exit(0 if running(unit) else 3)
elif verb == 'start':
    start(unit)
elif verb == 'restart':
    stop(unit)
    start(unit)
elif verb == 'try-restart':
    if running(unit):
        stop(unit)
        start(unit)
else:
    sys.exit('not stood in for: ' + verb)
)PY";
};

}  // namespace korvel::app::testing
