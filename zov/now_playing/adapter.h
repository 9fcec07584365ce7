#pragma once
// The now-playing adapter: a script and its framework in the adapter folder, run by
// perl. Its "stream" prints what plays as JSON lines; "get", "send" and "seek" are
// one-shot calls. On Linux the framework folder holds our MPRIS adapter program,
// which the script runs.
//
// The adapter runs as the user, so a script or folder that anyone else may write is
// refused: it could be made to run anything.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zov/now_playing/child.h"

namespace zov::now_playing {

struct Adapter {
    std::string program = "/usr/bin/perl";
    std::vector<std::string> args;  // the script's path, then the framework's
    // How long a one-shot call may take before it is killed.
    std::chrono::milliseconds timeout{5000};

    // The adapter in `folder`: "Resources/mediaremote-adapter.pl" (a regular file)
    // and "Frameworks/MediaRemoteAdapter.framework" (a folder), resolved canonically.
    // None when either is missing; also none, with the reason in `refused`, when the
    // folder, the script, the framework or anything in it may be written by another
    // user than its owner, or belongs to someone other than this user or root.
    static std::optional<Adapter> bundled(const std::filesystem::path& folder, std::string* refused = nullptr);

    // Starts the adapter with the call's own arguments after `args`.
    std::variant<Child, std::string> command(const std::vector<std::string>& call,
                                             Child::Errors errors = Child::Errors::inherited,
                                             Child::Input input = Child::Input::none) const;
    // Runs a one-shot call: its standard output, or an error text ("timed out", the
    // exit status in words, the system's error). Any thread; holds no lock.
    std::variant<std::string, std::string> run(const std::vector<std::string>& call) const;
};

}  // namespace zov::now_playing
