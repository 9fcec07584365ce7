// The room measurement's share of start-up: the way out stops the test signal for good,
// and the "audition-lease" thread ends auditions whose lease ran out, sleeping while none
// runs.

#include <chrono>
#include <thread>

#include "zov/lifecycle.h"
#include "zov/startup.h"
#include "zov/support/threads.h"

namespace zov {

using namespace std::chrono_literals;

void MeasurementService::audition_worker() {
    while (!lifecycle::STOPPING.load()) {
        std::optional<std::chrono::steady_clock::duration> wait;
        {
            auto slot = audition_slot.lock();
            if (*slot) wait = std::max<std::chrono::steady_clock::duration>((*slot)->until - std::chrono::steady_clock::now(), 0s);
        }
        // A start while the slot was looked at is a nudge already waiting.
        if (wait) std::this_thread::sleep_for(*wait);
        else audition_started.receive();
        audition_started.drain();
        if (lifecycle::STOPPING.load()) return;
        audition_lapse(std::chrono::steady_clock::now());
    }
}

namespace startup {

void build_measurement(Daemon& daemon) {
    daemon.add_cleanup(Daemon::WayOut::test_signal, [&daemon] { daemon.measurement.stop_stimulus(true); });
}

void start_measurement_workers(Daemon& daemon) {
    threads::spawn_critical("audition-lease", [&daemon] { daemon.measurement.audition_worker(); });
}

}  // namespace startup

}  // namespace zov
