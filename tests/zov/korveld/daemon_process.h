#pragma once
// Starts the real korveld for a test and watches it: its standard output is read for
// the listening line, its standard error goes to a file the test can read, and every
// wait has a deadline. Reuse it for any test that needs a running daemon:
//
//     korvel::testing::TempFolder dir;
//     auto daemon = korvel::testing::DaemonProcess::start_listening(dir.path() / "data");
//     korvel::testing::HttpConnection connection(daemon->port());

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/zov/korveld/deadline.h"

namespace korvel::testing {

using zov::testing::TempFolder;

// How a process ended: its exit status, or the signal that ended it.
struct Ended {
    bool exited = false;
    int status = 0;  // exit status when `exited`, else the signal number
};

// Environment changes for the started process: a value sets the variable, none removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

class DaemonProcess {
public:
    // Starts korveld with `args` (after the program name), standard error appended to a
    // file in a folder of its own.
    static std::unique_ptr<DaemonProcess> start(const std::vector<std::string>& args, const EnvChanges& env = {});
    // The same with another copy of the program.
    static std::unique_ptr<DaemonProcess> start_from(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args, const EnvChanges& env = {});
    // Starts "--no-audio --port 0 --data <data>" plus `extra`, and waits for it to listen;
    // the test fails (and this returns null) when it doesn't.
    static std::unique_ptr<DaemonProcess> start_listening(const std::filesystem::path& data,
                                                         const std::vector<std::string>& extra = {},
                                                         const EnvChanges& env = {});
    ~DaemonProcess();  // kills the daemon when it still runs

    // Reads standard output until the listening line; the bound port, or none when the
    // daemon ended or the deadline passed first (`not_listening` then tells which).
    std::optional<std::uint16_t> wait_listening(std::chrono::seconds deadline = kDeadline);
    // Why no listening line came, for a failure's message: how long the wait lasted,
    // whether korveld still runs or how it ended, and all it wrote.
    std::string not_listening();
    // Waits for the daemon to end; none when the deadline passes first.
    std::optional<Ended> wait_ended(std::chrono::seconds deadline = kDeadline);
    void signal(int number);
    // Asks the daemon to end (SIGTERM) and waits: success only when it exited with status 0;
    // a failure carries what happened and its standard error.
    ::testing::AssertionResult stop(std::chrono::seconds deadline = kDeadline);

    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    // All that standard output and standard error have carried so far.
    std::string stdout_text();
    std::string stderr_text() const;

private:
    DaemonProcess() = default;
    void drain_stdout(int timeout_ms);

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::string stdout_;
    std::uint16_t port_ = 0;
    std::chrono::steady_clock::duration waited_{};  // by the last `wait_listening`
    std::optional<Ended> ended_;
    TempFolder* logs_ = nullptr;
    std::unique_ptr<TempFolder> owned_logs_;
};

// A running process's state letter ("R", "S", "D"...) and the processor time it has
// used, in words: whether a daemon that did not answer ran, slept or waited on the disk.
std::string run_state(pid_t pid);

// Polls `ready` every 20 ms until it answers true or the deadline passes.
bool eventually(const std::function<bool()>& ready, std::chrono::seconds deadline = kDeadline);

// Whole content of a file, or none.
std::optional<std::string> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace korvel::testing
