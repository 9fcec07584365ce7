/*
 * Locates the adapter in a folder, refuses it when ownership or write permissions are wrong, and
 * starts it as a child process. `bundled` fills in the leading arguments, `command` appends those
 * of a call, and `run` builds on `command` for calls that end by themselves. In `run` a separate
 * thread collects the output while the calling thread watches for the exit and the deadline.
 */
#include "zov/now_playing/adapter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "zov/support/threads.h"

namespace zov::now_playing {

namespace fs = std::filesystem;

namespace {

// Why this path may not be trusted to run as the user, or none.
std::optional<std::string> untrusted(const fs::path& path) {
    // Links are followed: what counts is the file that runs.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return path.string() + " can't be inspected";
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return path.string() + " belongs to another user";
    // Either bit is enough to refuse: mode 0755 passes, 0775 fails on the group's bit.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path.string() + " is writable by others";
    return std::nullopt;
}

}  // namespace

std::optional<Adapter> Adapter::bundled(const fs::path& folder, std::string* refused) {
    std::error_code error;
    // An unresolvable folder counts as no adapter, so `refused` stays untouched; it is filled only
    // when an adapter is there but turned down.
    const fs::path root = fs::canonical(folder, error);
    if (error) return std::nullopt;
    const fs::path script = root / "Resources/mediaremote-adapter.pl";
    const fs::path framework = root / "Frameworks/MediaRemoteAdapter.framework";
    if (!fs::is_regular_file(script, error) || !fs::is_directory(framework, error)) return std::nullopt;

    // The folders in between are checked too, because whoever may write a folder can replace what
    // is in it.
    std::vector<fs::path> checked = {root, root / "Resources", script, root / "Frameworks", framework};
    for (const auto& entry : fs::recursive_directory_iterator(framework, error)) checked.push_back(entry.path());
    if (error) {
        if (refused) *refused = framework.string() + " can't be listed";
        return std::nullopt;
    }
    for (const fs::path& path : checked) {
        if (auto why = untrusted(path)) {
            if (refused) *refused = *why;
            return std::nullopt;
        }
    }
    Adapter adapter;
    adapter.args = {script.string(), framework.string()};
    return adapter;
}

std::variant<Child, std::string> Adapter::command(const std::vector<std::string>& call, Child::Errors errors,
                                                 Child::Input input) const {
    std::vector<std::string> all = args;
    all.insert(all.end(), call.begin(), call.end());
    return Child::spawn(program, all, errors, input);
}

// Both alternatives are strings, so only the index tells them apart: 0 is the output, 1 an error
// text. That is why each result is built with `in_place_index`.
std::variant<std::string, std::string> Adapter::run(const std::vector<std::string>& call) const {
    using Result = std::variant<std::string, std::string>;
    auto spawned = command(call);
    if (auto* error = std::get_if<std::string>(&spawned)) return Result(std::in_place_index<1>, *error);
    Child child = std::move(std::get<Child>(spawned));

    // The reader owns a copy of the output's descriptor, so it ends when the pipe
    // closes even after this call gave up on the child.
    const int fd = ::dup(child.output());
    child.close_output();
    // Shared, because on a timeout this call returns while the reader may still have to deliver
    // its bytes.
    auto bytes = std::make_shared<std::promise<std::string>>();
    std::future<std::string> read = bytes->get_future();
    // The output has to be read while the child runs: a child that fills the pipe blocks in its
    // write and would never exit.
    threads::spawn_critical("adapter-output", [fd, bytes] {
        std::string out;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        bytes->set_value(std::move(out));
    });

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<std::string> ended;
    for (;;) {
        // None means still running, an empty text that asking failed; both lead to the kill below.
        ended = child.try_wait();
        if (ended || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended || ended->empty()) {  // still running, or asking for its status failed
        child.kill();
        child.wait();
        return Result(std::in_place_index<1>, "timed out");
    }
    // Waits until the reader has seen the pipe close, so the output is whole. A child that failed
    // has its output dropped in favour of its status.
    std::string out = read.get();
    if (*ended != "exit status: 0") return Result(std::in_place_index<1>, *ended);
    return Result(std::in_place_index<0>, std::move(out));
}

}  // namespace zov::now_playing
