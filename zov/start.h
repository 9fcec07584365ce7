#pragma once
// The whole life of korveld: command line, log, data folder, local server, crash-loop
// guard, signals, state, engine and services, then the request loop.

namespace zov {

// Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace zov
