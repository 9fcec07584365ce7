#include <csignal>
#include <string_view>
#include <vector>

#include <cstdlib>

#include "platform/audio/pipewire/route_keeper.h"
#include "zov/plugins/trial.h"
#include "zov/start.h"

int main(int argc, char** argv) {
    // A write to a closed connection fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The daemon tries a downloaded plugin in a child of its own first.
    if (argc > 1 && std::string_view(argv[1]) == zov::plugins::kTrialFlag)
        zov::plugins::run_trial(std::vector<std::string>(argv + 2, argv + argc));
    // What takes the daemon's routes back when it cannot.
    if (argc == 3 && std::string_view(argv[1]) == korvel::audio::kRouteKeeperFlag)
        return korvel::audio::run_route_keeper(static_cast<pid_t>(std::atoi(argv[2])));
    return zov::run(argc, argv);
}
