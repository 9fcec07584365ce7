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


// The path of the running executable; none when it cannot be read.
std::optional<std::string> self_executable();
// The executable path of process `pid` as raw bytes (at most 4096 of them), read from
// /proc; none when it cannot be read. Any thread.
std::optional<std::string> executable_of(pid_t pid);

// The application a daemon at `daemon` (its executable's path) keeps running when it
// was started by `starter` (the starting process's executable, when known): the
// starter itself when it is the application "korvel"; else the application of the
// installed layout, "<prefix>/bin/korvel" for a daemon at
// "<prefix>/lib/korvel/bin/korveld"; else the bundle's "Contents/MacOS/korvel" for a
// daemon in a bundle's "Contents/MacOS". None for a daemon in none of these places.
std::optional<std::string> kept_application(const std::string& daemon, const std::optional<std::string>& starter);

}  // namespace korvel::platform::process
