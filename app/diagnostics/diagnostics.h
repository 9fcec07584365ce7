#pragma once
// `Diagnostics`: the diagnostics zip a user can hand to support. It reads the daemon's
// routes, the tails of the daemon's and the application's logs, passes every text
// through one `Redactor`, lists each file with its size and SHA-256 in a manifest, keeps
// the whole within 16 MiB and packs it into the destination the user chose. Nothing is
// sent anywhere. The destination is replaced only by a finished archive: it is never
// removed first.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/client/zov_client.h"
#include "app/redaction/redactor.h"
#include "app/runtime/task.h"
#include "app/system/user_folders.h"

namespace korvel::app {

class Diagnostics {
public:
    using Path = std::filesystem::path;
    using Entry = std::pair<std::string, std::string>;  // file name, bytes

    static constexpr std::size_t kLogTail = 4'194'304;
    static constexpr std::size_t kBudget = 16'777'216;
    // The daemon's routes whose answers are kept, in the archive's order.
    static const std::vector<std::string> routes;
    static const char* const readme;

    ZovClient client;
    Redactor::Identity identity = Redactor::Identity::current();
    std::optional<Path> logs;
    const UserFiles* files = &UserFiles::disk();
    // Packs a folder into an archive (the effects boundary's zip call).
    std::function<void(const Path&, const Path&)> zip;
    std::string appVersion;
    std::string build;
    std::string korvelBuild;
    // Runs a program and answers its standard output (the effects boundary's program
    // output call); empty output when it does not run, none when it did not answer within
    // its time limit.
    std::function<Task<std::optional<std::string>>(std::string, std::vector<std::string>)> run =
        [](std::string, std::vector<std::string>) -> Task<std::optional<std::string>> { co_return std::string(); };
    // The program that lists the audio devices as JSON, and its arguments.
    std::string devicesProgram = "pw-dump";
    std::vector<std::string> devicesArguments;
    // Where the archive's files are gathered first, in a folder of their own.
    Path scratchRoot = std::filesystem::temp_directory_path();

    // Writes the archive to `destination`, made at `now`.
    Task<void> write(Path destination, std::chrono::system_clock::time_point now);

    // "korvel-diagnostics-yyyyMMdd-HHmmss.zip" in local time.
    static std::string fileName(std::chrono::system_clock::time_point now);
    // The last 4 MiB of a log file, from its first whole line; empty when unreadable.
    static std::string tail(const Path& file, const UserFiles& files);
    // A log trimmed to 4 MiB from a whole line, redacted, and trimmed again.
    static std::string capped(const std::string& log, Redactor& redactor);
    // Each route's body, or none when the daemon did not answer it with 200.
    Task<std::map<std::string, std::optional<std::string>>> snapshots();
    // The now-playing members that reach the archive.
    static const std::vector<std::string> nowPlayingKept;
    // Numbers the remote's phones and guests ("phone 1"…, across both lists), drops their
    // ids and the pairing code; the names replaced, in order ("" for a phone without one).
    static std::vector<std::string> number(nlohmann::json& remote);
    // The kept members of a now-playing answer, and its track texts.
    static std::pair<nlohmann::json, std::vector<std::string>> reduceNowPlaying(const nlohmann::json& nowPlaying);
    // "summary.txt" of the state snapshot (none: the daemon didn't answer).
    static std::string summary(const std::optional<nlohmann::json>& state);
    // "system.txt": this computer, the application and how the daemon runs.
    std::string system(bool answered, const std::string& runs, const std::optional<std::string>& zovBuild) const;
    // "audio-devices.json" of the device listing's output, serial numbers stripped.
    static std::string audioDevices(const std::string& output);
    // How the daemon runs, as the application log last said.
    static std::string zovRuns(const std::string& appLog);

    // Cuts the entries to what remains of the budget, in order.
    static std::vector<Entry> budgeted(const std::vector<Entry>& entries, std::size_t budget);
    static std::string manifest(const std::vector<Entry>& entries, const Redactor::Counts& counts,
                                std::chrono::system_clock::time_point now, Redactor& redactor, const std::string& appVersion,
                                const std::string& build);
};

}  // namespace korvel::app
