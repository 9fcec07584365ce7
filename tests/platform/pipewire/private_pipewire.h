#pragma once
// A private PipeWire for a test: pipewire, wireplumber and pipewire-pulse under their
// own D-Bus session, in a temporary runtime folder, with one virtual sink
// "test.speakers" as the speakers. The test process (and every process it starts:
// PipeWire, PulseAudio and ALSA programs alike) talks to it: the constructor points
// XDG_RUNTIME_DIR there, and the destructor gives the environment back.
//
//     korvel::testing::PrivatePipeWire pw;
//     if (!pw.ready()) GTEST_SKIP() << pw.why();

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::testing {

inline constexpr const char* kSpeakers = "test.speakers";

// Waits (polling, up to `deadline`) for `ready` to hold; answers whether it did.
bool comes_true(const std::function<bool()>& ready, std::chrono::seconds deadline = std::chrono::seconds(20));

class PrivatePipeWire {
public:
    // `extra`: more of the server's configuration (a conf.d file), read at its start;
    // `speakers`: more properties of the speakers' node (`device.bus = "usb"` has them
    // stand for an external interface); `launcher`: a command the server runs under
    // ("valgrind --tool=callgrind", say), its words split at spaces.
    explicit PrivatePipeWire(const std::string& extra = {}, const std::string& speakers = {},
                             const std::string& launcher = {});
    ~PrivatePipeWire();
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    // Whether the server and its session manager answer, the speakers being the default.
    bool ready() const { return ready_; }
    // Why not, when not.
    const std::string& why() const { return why_; }
    // Whether the machine cannot run PipeWire at all (no binaries): the only reason a
    // test may skip.
    bool unavailable() const { return unavailable_; }
    // Kills the server; it starts again at once, and the session manager after it.
    bool restart_server();
    // Ends the session manager as a user's restart of it does (SIGTERM); it starts again
    // at once, making its objects (the "default" metadata among them) anew.
    bool restart_session_manager();
    // Kills the session manager (SIGKILL), as a crash of it does; it starts again a moment
    // later.
    bool kill_session_manager();
    // Stops the server where it is (SIGSTOP), as a server that never answers, or lets
    // it go on (SIGCONT).
    bool pause_server(bool paused);
    // Holds the session manager where it is (SIGSTOP), as one that hangs, or lets it go
    // on (SIGCONT).
    bool pause_session_manager(bool paused);
    // How often the session manager was started: more than once when it ended.
    int session_manager_starts() const;
    // What a command prints (standard output), run against this server. One that has not
    // ended in `limit` is killed and fails the case, saying the server did not answer and
    // how the server's process is; it then prints "".
    std::string run(const std::string& command, std::chrono::milliseconds limit = kAnswerLimit) const;
    // The graph's links as `pw-link -l` lists them, those into korveld's lanes left out:
    // each stream in one of its taps has a second link there, beside the tap's sink.
    std::string wires() const;
    // How long a command run against the server may take before the server counts as not
    // answering; ample for a server started under valgrind.
    static constexpr std::chrono::milliseconds kAnswerLimit{30'000};
    // A key of the server's "settings" metadata as pw-metadata reads it; "" when not
    // set (a force-rate of 0 is the server's "not forced").
    std::string setting(const std::string& key) const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    // The server's process as a sentence: gone, stopped, spinning or waiting.
    std::string server_state() const;
    bool signal_server(int signal) const;
    bool signal_program(const std::string& program, int signal) const;
    std::filesystem::path folder_;
    pid_t session_ = -1;
    bool ready_ = false;
    bool unavailable_ = false;
    std::string why_;
    // The variables the constructor changed, as they were.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment_before_;
};

}  // namespace korvel::testing
