// Runs a program on whose behalf the system refuses every flush to the disk (fsync,
// fdatasync, syncfs, sync_file_range fail with EIO): a test's way to see which writes
// wait for the disk, as a disk that others keep busy makes them wait.
//
//     refuse-flushes PROGRAM ARGUMENT...

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tests/support/refused_calls.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: refuse-flushes PROGRAM ARGUMENT...\n", stderr);
        return 2;
    }
    if (!korvel::testing::refuse_calls({__NR_fsync, __NR_fdatasync, __NR_syncfs, __NR_sync_file_range}, EIO)) {
        std::perror("refuse-flushes: seccomp");
        return 127;
    }
    ::execv(argv[1], argv + 1);
    std::perror("refuse-flushes: exec");
    return 127;
}
