#pragma once
// Stand-ins for what the daemon supervisor talks to: the daemon's port, the service
// manager and child processes, each answering as the test sets it and recording what it
// was asked.

#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include <memory>
#include <string>
#include <vector>

#include "app/client/http.h"
#include "app/system/child_process.h"
#include "app/supervisor/agent_control.h"
#include "tests/support/stale_folders.h"

namespace korvel::app::testing {

// What answers on the daemon's port.
struct FakePort {
    enum class Mode { refused, silent, state, notFound };
    Mode mode = Mode::refused;
    std::string build;  // with `state`; "" leaves "build" out
    int pid = 0;        // with `state`; 0 leaves "pid" out
    int requests = 0;

    Transport transport(std::shared_ptr<FakePort> self) const {
        return [self](HttpRequest) {
            return Async<HttpExchange>([self](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
                ++self->requests;
                switch (self->mode) {
                    case Mode::refused: done.fail(std::make_exception_ptr(ConnectionRefused("Connection refused"))); break;
                    case Mode::silent: done.fail(std::make_exception_ptr(TransportError("Operation timed out"))); break;
                    case Mode::notFound: done.resolve(HttpExchange{"nope", HttpResponse{true, 404, {}}}); break;
                    case Mode::state: {
                        std::string body = R"({"enabled":true,"selected":"Flat")";
                        if (!self->build.empty()) body += R"(,"build":")" + self->build + "\"";
                        if (self->pid != 0) body += R"(,"pid":)" + std::to_string(self->pid);
                        done.resolve(HttpExchange{body + "}", HttpResponse{true, 200, {}}});
                        break;
                    }
                }
                return {};
            });
        };
    }
};

// A scratch folder the test-process guard lets the supervisor name, removed at the end
// (or by a later test process, should this one be killed).
struct Scratch {
    std::filesystem::path path;
    explicit Scratch(const std::string& name) {
        std::string pattern = korvel::testing::fresh_folder_pattern("korvel.tests." + name + "-");
        path = ::mkdtemp(pattern.data());
    }
    // A thread of the code under test may still be ending a write in it (a temporary file
    // it renames or removes): a file gone meanwhile is no failure, and what came meanwhile
    // goes in the next pass.
    ~Scratch() {
        std::error_code ec;
        for (int pass = 0; pass < 5 && std::filesystem::exists(path, ec); ++pass) std::filesystem::remove_all(path, ec);
    }
};

struct FakeChild final : ChildProcess {
    pid_t id;
    bool alive = true;
    bool exitsOnTerm = true;
    bool handlerCleared = false;
    std::vector<int> received;
    explicit FakeChild(pid_t id) : id(id) {}
    pid_t pid() const override { return id; }
    bool running() const override { return alive; }
    void signal(int number) override {
        if (!alive) return;
        received.push_back(number);
        if (number == SIGKILL || (number == SIGTERM && exitsOnTerm)) alive = false;
    }
    void clearTerminationHandler() override { handlerCleared = true; }
};

struct FakeControl final : AgentControl {
    std::vector<std::string> calls;
    AgentPresence presenceAnswer = AgentPresence::absent;
    bool registers = true;
    bool unregisters = true;
    bool unregisterHangs = false;
    ServiceStatus statusAnswer = ServiceStatus::notRegistered;

    Task<AgentPresence> presence(std::string label) override {
        calls.push_back("presence " + label);
        co_return presenceAnswer;
    }
    Task<bool> registerAgent(std::string plist) override {
        calls.push_back("register " + plist);
        co_return registers;
    }
    Task<bool> unregisterAgent(std::string plist) override {
        calls.push_back("unregister " + plist);
        if (unregisterHangs) co_await sleep(std::chrono::hours(1));
        co_return unregisters;
    }
    Task<void> kickstart(std::string label, bool restart) override {
        calls.push_back(std::string("kickstart ") + (restart ? "-k " : "") + label);
        co_return;
    }
    Task<ServiceStatus> status(std::string) override { co_return statusAnswer; }
};

}  // namespace korvel::app::testing
