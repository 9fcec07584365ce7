#include <csignal>

#include "zov/start.h"

int main(int argc, char** argv) {
    // A write to a closed connection fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    return zov::run(argc, argv);
}
