/*
 * Decides whether a TXT value has reached a zone's name servers by running dig until each of them
 * returns it. PublicDns::visible gets the server list, then queries the servers in turn; Command
 * starts each process, collects its output on a second thread and watches for its exit. One
 * deadline, set at the start of visible, is passed down, so each run gets only the time that
 * remains.
 */
#include "zov/https/dns.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "base/status_text.h"
#include "zov/support/utf8.h"

extern char** environ;

namespace zov::remote_tls {
namespace {

// Accepts lower case only, so servers folds case before calling it. At least two labels are
// needed: "ns1.example.com" passes, "localhost" doesn't. Message lines from dig, which contain
// spaces or semicolons, are refused too.
bool host_name(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t labels = 0, start = 0;
    // The "<=" lets a trailing dot produce a final empty label, which the length test refuses.
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string::npos) end = name.size();
        std::size_t length = end - start;
        if (length < 1 || length > 63 || name[start] == '-' || name[end - 1] == '-') return false;
        for (std::size_t i = start; i < end; ++i) {
            char c = name[i];
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
        }
        ++labels;
        start = end + 1;
    }
    return labels >= 2;
}

}  // namespace

Command::Command(std::string program) : program_(std::move(program)) {}

Result<std::string> Command::run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other programs started at the same time; one holding
    // the write end would delay the reader's end of file. The copy dup2 makes as descriptor 1
    // doesn't carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Fault{"no output pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(program_.data());
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end must be closed as well, or the reader thread would never see end of
    // file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        return Fault{"can't run " + program_ + ": " + std::strerror(error)};
    }
    std::promise<std::string> gathered;
    auto output = gathered.get_future();
    // Reading has to go on while the loop below waits, since a child facing a full pipe would
    // block and never exit. The thread owns the descriptor and the promise, so run can return at
    // the limit without joining it.
    std::thread([fd = pipe_fds[0], promise = std::move(gathered)]() mutable {
        std::string bytes;
        char buffer[4096];
        // Keeps the first 65,536 bytes but drains the rest, so a talkative program
        // ends normally rather than by a broken pipe.
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // With 65,000 bytes already held, a read of 4,096 keeps 536; later reads keep 0.
            std::size_t keep = std::min(static_cast<std::size_t>(n), 65536 - bytes.size());
            bytes.append(buffer, keep);
        }
        ::close(fd);
        promise.set_value(std::move(bytes));
    }).detach();

    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, which lets the loop check the deadline about
        // every 20 ms.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fault{program_ + " failed: " + korvel::wait_status_text(status)};
            // The child may exit before its last output has been read, so this waits for the
            // reader's end of file.
            return zov::utf8::lossy(output.get());
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // Collects the killed child so that it doesn't stay a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return Fault{program_ + " took too long"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PublicDns::PublicDns(std::shared_ptr<Runner> runner, std::chrono::milliseconds total, std::chrono::milliseconds pause, Zones zones)
    : runner_(std::move(runner)), total_(total), pause_(pause), zones_(std::move(zones)) {}

Result<std::vector<std::string>> PublicDns::dig(const std::vector<std::string>& query, Deadline deadline) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Fault{"out of time"};
    // "-r" keeps a user's .digrc from changing the output; a single two-second try keeps a silent
    // server from using up the deadline.
    std::vector<std::string> arguments{"-r", "+short", "+time=2", "+tries=1"};
    arguments.insert(arguments.end(), query.begin(), query.end());
    auto output = runner_->run(arguments, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (failed(output)) return Fault{sentence(output)};
    std::vector<std::string> lines;
    const std::string& text = std::get<std::string>(output);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        std::size_t first = line.find_first_not_of(" \t\r\v\f");
        std::size_t last = line.find_last_not_of(" \t\r\v\f");
        if (first != std::string::npos) lines.push_back(line.substr(first, last - first + 1));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> PublicDns::servers(const std::string& zone, Deadline deadline) {
    auto answer = dig({"NS", zone}, deadline);
    std::vector<std::string> out;
    // A failed query looks like an empty list, which makes visible try the parent zone.
    if (failed(answer)) return out;
    for (std::string line : std::get<std::vector<std::string>>(answer)) {
        if (!line.empty() && line.back() == '.') line.pop_back();
        for (char& c : line)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (host_name(line)) out.push_back(line);
    }
    return out;
}

Outcome PublicDns::visible(const std::string& name, const std::string& value) {
    Deadline deadline = std::chrono::steady_clock::now() + total_;
    auto list = servers(zones_.remote, deadline);
    if (list.empty()) list = servers(zones_.parent, deadline);
    if (list.empty()) return "can't find " + zones_.parent + "'s name servers";
    // dig prints TXT strings in double quotes, so the value abc must match the line "abc" with its
    // quotes.
    const std::string expected = "\"" + value + "\"";
    for (;;) {
        bool all = true;
        for (const auto& server : list) {
            // "+norecurse" asks for what the server itself holds. A failed query counts as not
            // visible yet and is repeated in the next round.
            auto answer = dig({"+norecurse", "TXT", name, "@" + server}, deadline);
            bool has = false;
            if (!failed(answer))
                for (const auto& line : std::get<std::vector<std::string>>(answer)) has = has || line == expected;
            if (!has) {
                all = false;
                break;
            }
        }
        // Each round starts again at the first server, so success means that all of them answered
        // correctly within one round.
        if (all) return std::nullopt;
        // Gives up early if the pause would reach the deadline: with 180 s and 5 s, no pause
        // begins after about 175 s.
        if (std::chrono::steady_clock::now() + pause_ >= deadline) return "the DNS challenge didn't reach every name server in time";
        std::this_thread::sleep_for(pause_);
    }
}

}  // namespace zov::remote_tls
