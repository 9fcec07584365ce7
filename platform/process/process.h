#pragma once
// Processes: starting programs detached, listing what runs, and the parent process.
// The daemon uses this layer to reopen the application and to watch its parent.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel::platform::process {

// Starts `program` with `args` (not including the program itself) in a session of its
// own, with standard input, output and error on /dev/null, through no shell. The child
// is reaped in the background once it ends. Returns the system's error text when the
// program could not be started.
std::optional<std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// The executable path of every process that can be inspected, each cut to 4096 bytes;
// none when the process list itself cannot be read.
std::optional<std::vector<std::string>> executables();

// The parent process's id, as the system reports it now.
pid_t parent_id();

// The executable of an application bundle: "<bundle>/Contents/MacOS/<name>".
std::string bundle_executable(const std::string& bundle, const std::string& name);

// Opens the application bundle in the background: starts its executable detached.
// Returns the error text when it could not be started.
std::optional<std::string> open_application(const std::string& bundle, const std::string& name);

// The path of the running executable; none when it cannot be read.
std::optional<std::string> self_executable();

}  // namespace korvel::platform::process
