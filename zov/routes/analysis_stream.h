#pragma once
// GET /spectrum: an event stream of the output's spectrum, one analysis shared by every
// stream (services/spectrum_service.h). Each frame is the event
// "spectrum" with {"db": [96 levels]} (and "level" when the output level meter has a
// reading), sent only when it differs from the last frame sent; while no engine runs, or
// nothing changes, only a keep-alive comment goes out every 15 s (support/pacing.h).

#include <optional>
#include <span>
#include <string>

#include "base/json.h"
#include "zov/http/router.h"
#include "zov/services/daemon.h"
#include "zov/services/spectrum_service.h"

namespace zov {

// Keeps the engine's output analysis on while it lives: the first watcher turns it on,
// the last to go turns it off. Takes the watcher count's lock, then the engine's.
class SpectrumWatcher {
public:
    explicit SpectrumWatcher(Daemon& daemon);
    ~SpectrumWatcher();
    SpectrumWatcher(const SpectrumWatcher&) = delete;
    SpectrumWatcher& operator=(const SpectrumWatcher&) = delete;

private:
    Daemon& daemon_;
};

// GET /spectrum: the stream, fed by the daemon's one spectrum writer.
void get_spectrum(Daemon& daemon, StreamCall call);

}  // namespace zov
