#pragma once
// The daemon's handle of the audio engine. Every operation either reads or replaces
// one field of the supervisor state under that field's own short lock, or stores a
// request there and wakes the supervisor thread with one message; only the
// supervisor builds, rebuilds and tears down the engine.
//
// Threads: the daemon's threads call the operations; "korvel-supervisor" runs the
// loop; "korvel-audio-watch" wakes every 250 ms; the audio server's notification
// thread runs the listeners, which only send messages.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "eq-macos/supervised.h"

namespace korvel::engine {

class SystemEq {
public:
    struct Config {
        std::shared_ptr<audio::Server> server;
        // Builds the engine's work for this supervisor state (called once).
        std::function<std::unique_ptr<EngineWork>(Supervised&)> work;
        std::optional<Chain> wanted;
        std::optional<std::string> output;  // the output the wanted chain was planned for
        bool gated = true;
        Supervised::OnStatus on_status;
        Supervised::OnApps on_apps;
    };

    // Any thread. Adds the system-object listeners, starts both threads and asks
    // for the first reconcile. Fails with "watch audio property" when one of the
    // default-output and process-list listeners cannot be added. Throws
    // std::runtime_error when a thread cannot be started.
    static std::variant<std::shared_ptr<SystemEq>, Error> create(Config config);

    ~SystemEq();
    SystemEq(const SystemEq&) = delete;
    SystemEq& operator=(const SystemEq&) = delete;

    // Any thread but the engine's. Replaces the re-plan callback; the engine calls
    // it with its lock held, so it must not call `on_replan`.
    void on_replan(std::function<void()> callback);
    // Any thread. The current status with the live fault count.
    Status status();
    // Any thread. The app list last reported.
    std::vector<apps::App> apps();
    // Any thread but the engine's. Hands a chain (none: the neutral chain) with its
    // limiter factory for the output `uid`. Answers (1, chain id) when handed, (0, 0)
    // when nothing was handed (no engine, a silent engine, another output, nothing
    // new), (2, 0) when a stage went stale since planning (nothing remembered).
    std::pair<std::uint8_t, std::uint64_t> set_preset_on(const std::string& uid, std::optional<Chain> chain,
                                                         std::shared_ptr<eq::StageFactory> factory);
    // Any thread. Whether the engine plays the chain `id` steadily.
    bool chain_plays(std::uint64_t id);
    // Any thread but the engine's. Stops both threads and tears the engine down;
    // a second call returns at once.
    void stop();

    // The shared state, for the engine's operations and for tests.
    Supervised& supervised() { return *supervised_; }

private:
    SystemEq() = default;

    std::shared_ptr<Supervised> supervised_;
    MsgSender* sender_ = nullptr;  // lives for the process: listeners' client data
    std::mutex threads_mutex_;
    std::vector<std::thread> threads_;  // guarded by threads_mutex_
    std::mutex watcher_mutex_;
    std::optional<audio::Channel<bool>::Sender> watcher_stop_;  // guarded by watcher_mutex_
};

}  // namespace korvel::engine
