#pragma once
// What another thread of this process is doing at one moment, for a watch that finds a
// thread held: its state, the system call it is in, the kernel function it sleeps in, its
// page faults that read the disk so far, and (asked of the thread itself, by a signal) its
// stack, named through addr2line. A thread in an uninterruptible wait takes the signal as
// the wait ends: its stack then shows who made the call it waited in.

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/proc_text.h"

extern char** environ;

namespace korvel::testing {

inline std::string demangled(const char* name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : name;
    std::free(plain);
    return out;
}

// What a program prints, run with `args` (looked up on PATH, no shell between), its
// standard error left out; empty when it cannot be run.
inline std::string printed(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR));)
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (spawned == 0)
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    return text;
}

// "function (file:line)" for each return address, inlined callers included, as addr2line
// reads them from the debug information of the file each address lies in.
inline std::vector<std::string> symbolised(const std::vector<void*>& frames) {
    std::vector<std::string> out(frames.size());
    std::map<std::string, std::vector<std::size_t>> byFile;
    std::vector<std::uintptr_t> offsets(frames.size());
    Dl_info self{};
    ::dladdr(reinterpret_cast<void*>(&symbolised), &self);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Dl_info info{};
        if (!::dladdr(frames[i], &info) || !info.dli_fname) {
            out[i] = "?";
            continue;
        }
        // A return address points past its call.
        offsets[i] = reinterpret_cast<std::uintptr_t>(frames[i]) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
        byFile[info.dli_fbase == self.dli_fbase ? "/proc/" + std::to_string(::getpid()) + "/exe" : std::string(info.dli_fname)]
            .push_back(i);
    }
    for (const auto& [file, which] : byFile) {
        std::vector<std::string> args{"addr2line", "-C", "-f", "-i", "-a", "-e", file};
        for (std::size_t i : which) {
            std::ostringstream offset;
            offset << "0x" << std::hex << offsets[i];
            args.push_back(offset.str());
        }
        const std::string text = printed(args);
        // Each address's answer begins with the address; then pairs of function and place.
        std::istringstream lines(text);
        std::string line;
        std::size_t at = 0;
        bool first = true;
        std::string function;
        while (std::getline(lines, line)) {
            if (line.starts_with("0x")) {
                if (!first) ++at;
                first = false;
                function.clear();
                continue;
            }
            if (at >= which.size()) break;
            std::string& entry = out[which[at]];
            if (function.empty()) {
                function = line;
                continue;
            }
            const auto slash = line.rfind('/');
            entry += (entry.empty() ? "" : "\n        inlined in ") + function + " (" +
                     (slash == std::string::npos ? line : line.substr(slash + 1)) + ")";
            function.clear();
        }
    }
    return out;
}

inline const char* syscall_name(long number) {
    switch (number) {
        case SYS_read: return "read";
        case SYS_write: return "write";
        case SYS_openat: return "openat";
        case SYS_close: return "close";
        case SYS_fsync: return "fsync";
        case SYS_fdatasync: return "fdatasync";
        case SYS_futex: return "futex (a lock or a wait on another thread)";
        case SYS_poll: return "poll";
        case SYS_ppoll: return "ppoll";
        case SYS_epoll_wait: return "epoll_wait";
        case SYS_epoll_pwait: return "epoll_pwait";
        case SYS_nanosleep: return "nanosleep";
        case SYS_clock_nanosleep: return "clock_nanosleep";
        case SYS_rename: return "rename";
        case SYS_renameat2: return "renameat2";
        case SYS_unlink: return "unlink";
        case SYS_getdents64: return "getdents64";
        case SYS_flock: return "flock";
        case SYS_mkdir: return "mkdir";
        case SYS_newfstatat: return "newfstatat";
        case SYS_statx: return "statx";
        case SYS_connect: return "connect";
        case SYS_sendto: return "sendto";
        case SYS_recvfrom: return "recvfrom";
        case SYS_sendmsg: return "sendmsg";
        case SYS_recvmsg: return "recvmsg";
        case SYS_mmap: return "mmap";
        case SYS_munmap: return "munmap";
        case SYS_mprotect: return "mprotect";
        case SYS_brk: return "brk";
        case SYS_madvise: return "madvise";
        case SYS_wait4: return "wait4";
        default: return nullptr;
    }
}

// What the kernel said of a thread at one moment.
struct ThreadSample {
    std::chrono::nanoseconds into{0};  // since the watch began waiting
    char state = '?';
    std::string syscall;  // "running" where it is in none
    std::string wchan;
    long diskFaults = 0;  // so far
};

inline ThreadSample sample_thread(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid) + "/";
    ThreadSample s;
    const std::string stat = proc_text(task + "stat", 4096);
    if (const auto close = stat.rfind(')'); close != std::string::npos && close + 2 < stat.size()) {
        s.state = stat[close + 2];
        // Past the state: ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt.
        std::istringstream rest(stat.substr(close + 3));
        std::string field;
        for (int i = 0; i < 8 && rest >> field; ++i) {
        }
        rest >> s.diskFaults;
    }
    std::istringstream call(proc_text(task + "syscall", 512));
    std::string first;
    call >> first;
    if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0]))) {
        const char* name = syscall_name(std::stol(first));
        s.syscall = name ? name : "system call " + first;
    } else {
        s.syscall = first;
    }
    s.wchan = proc_text(task + "wchan", 256);
    return s;
}

namespace thread_stack_detail {
struct Asked {
    std::atomic<pid_t> tid{0};
    std::atomic<std::uint64_t> asked{0}, answered{0};
    void* frames[40] = {};
    std::atomic<int> count{0};
};
inline Asked& asked() {
    static Asked a;
    return a;
}
inline void answer(int) {
    auto& a = asked();
    if (static_cast<pid_t>(::syscall(SYS_gettid)) != a.tid.load()) return;
    const auto number = a.asked.load();
    a.count.store(::backtrace(a.frames, 40));
    a.answered.store(number);
}
inline int signal_number() { return SIGRTMIN + 6; }
}  // namespace thread_stack_detail

// The stack of thread `tid` of this process, as the thread itself reads it when it next
// runs in user space; nothing where it does not within `within`. One at a time.
inline std::vector<void*> stack_of(pid_t tid, std::chrono::milliseconds within) {
    using namespace thread_stack_detail;
    static std::mutex one;
    static std::once_flag installed;
    std::lock_guard guard(one);
    std::call_once(installed, [] {
        void* warm[2];
        ::backtrace(warm, 2);  // loads the unwinder before a handler needs it
        struct sigaction action {};
        action.sa_handler = &answer;
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal_number(), &action, nullptr);
    });
    auto& a = asked();
    a.tid.store(tid);
    const auto number = a.asked.fetch_add(1) + 1;
    if (::syscall(SYS_tgkill, ::getpid(), tid, signal_number()) != 0) return {};
    const auto until = std::chrono::steady_clock::now() + within;
    while (a.answered.load() < number) {
        if (std::chrono::steady_clock::now() > until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int n = a.count.load();
    // Past the handler's own frame and the signal's return.
    return std::vector<void*>(a.frames + std::min(n, 2), a.frames + n);
}

}  // namespace korvel::testing
