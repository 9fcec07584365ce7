#pragma once
// What one supervised child's runs leave in the log. A run that ends before the child
// wrote a line of output failed; a failure exactly like the one before it (the same
// lines of standard error, the same end) is not logged again, so a child that cannot
// start (no session bus, say) is named once per run of failures and not at every
// restart. A run that answers ends the run of failures. Used by one supervisor thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zov::now_playing {

class RestartLog {
public:
    using Log = std::function<void(const std::string&)>;

    // `label` names the child in the lines written here ("now playing adapter").
    RestartLog(std::string label, Log log);

    // A run starts.
    void started();
    // One line of the child's standard error: logged at once while the child answers,
    // held until the run's end while it has not.
    void error_line(const std::string& line);
    // The child's first line of output in this run (later calls do nothing).
    void answered();
    // The run's end; `last` is its last log line (how the child ended, or why it could
    // not start).
    void ended(const std::string& last);

    // How many failed runs in a row, the current one included if it failed.
    std::size_t failures() const { return failures_; }

private:
    // Lines held from a run that has not answered; more are dropped.
    static constexpr std::size_t kHeldLines = 16;

    std::string label_;
    Log log_;
    bool answered_ = false;
    std::vector<std::string> held_;
    std::optional<std::vector<std::string>> last_failure_;  // what the last failure said
    std::size_t failures_ = 0;
};

}  // namespace zov::now_playing
