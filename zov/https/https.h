#pragma once
// The certificate engine: keeps one TLS certificate current for the phone remote's
// enrolled host name. Its own thread ("remote-tls") runs one pass at a time under the
// process-wide `kCertificateState` lock, sleeps between passes (1 to 60 s, less when a
// time that matters comes sooner) and reports each change of its status through the
// change callback. The listener serves whatever the engine installed in `served()`.
//
// Daemon's calling order: `Https::create(Config)`, `on_change`, `spawn`; later `wake`,
// `set` (only with listener_failed), `json`; finally `stop`, then drop the share.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "base/json.h"
#include "zov/https/config.h"

namespace zov::remote_tls {

enum class State { provisioning, waiting_for_dns, issuing, ready, renewing, retrying, expired, key_unavailable, listener_failed };
std::string_view state_word(State state);

struct Status {
    State state = State::provisioning;
    std::optional<std::string> error;
    std::optional<std::uint64_t> next_retry_at;
    bool operator==(const Status&) const = default;
};

// An issued certificate that is not installed yet.
struct Pending {
    std::optional<std::uint64_t> retry;  // monotonic second before which installing waits
    Generation generation;
    std::uint32_t attempts = 0;
};

struct Memo {
    std::optional<std::uint64_t> hold;  // monotonic: no issuance before it
    std::optional<std::pair<std::uint64_t, std::uint64_t>> last;  // (now, mono) of the previous pass
    std::optional<Schedule> schedule;
    std::optional<Pending> pending;
    std::optional<Ca> ca;  // of the certificate last installed
};

// One pass at a time in the whole process, also across an old and a new engine.
extern std::mutex kCertificateState;

// The outcome of one issuance attempt.
struct HeldPending {};
using Issued = std::variant<Verified, HeldPending, Fault>;

class Https : public std::enable_shared_from_this<Https> {
public:
    static std::shared_ptr<Https> create(Config config);

    void spawn();
    void run();
    void tick(bool recheck);
    void set(State state, std::optional<std::string> error, std::optional<std::uint64_t> next_retry_at);
    Status status() const;
    void tell();
    void on_change(std::function<void()> callback);
    void wake();
    void stop();
    bool stopped() const;

    // The HTTPS status object of the remote's information.
    korvel::json::Value json(std::uint16_t port) const;
    std::shared_ptr<Served> served() const { return served_; }

    // --- the steps, public for tests ---
    void pass(bool recheck);
    Result<std::optional<Verified>> load(std::uint64_t now);
    Outcome save(const Schedule& schedule);
    Result<Schedule> current_schedule();
    Result<Verified> publish(const Generation& generation, std::uint64_t now);
    Issued issue(const std::optional<Verified>& current, const Schedule& schedule);
    void issued(const Verified& verified, std::uint64_t now);
    void check_ari(const Verified& verified, Schedule& schedule, std::uint64_t now);
    // none: no usable account (and `create` false).
    Result<std::shared_ptr<AcmeAccount>> account(Ca ca, bool create);

    template <class T, class Reader>
    Result<std::optional<T>> get_json(const std::string& name, Reader read);
    template <class T>
    Outcome put_json(const std::string& name, const T& record);

    // Locked access to the memo.
    std::unique_lock<std::mutex> memo_lock() const { return std::unique_lock(memo_mutex_); }
    Memo& memo() { return memo_; }
    const Config& config() const { return config_; }

    // The retry pause after `failures` failures: 300 s doubling to 21600 s.
    static std::uint64_t backoff(std::uint32_t failures);

private:
    explicit Https(Config config);
    Outcome authorize(AcmeAccount& account, const Order& order, std::vector<std::string>& cleanup);
    std::uint64_t renewal_point(const CertInfo& info);
    std::uint64_t pause_seconds();

    // The steps of `pass`, in its order; each true when it ended the pass.
    struct Pass;
    // Whether the wall clock moved apart from the monotonic one since the last pass.
    bool clock_jumped(const Pass& p);
    // Starts a new schedule for a new certificate; waits while it isn't valid yet.
    bool waits_for_validity(Pass& p);
    bool installs_pending(Pass& p);
    // The certificate serves on until its renewal is due.
    bool stays_ready(Pass& p);
    void issue_now(Pass& p);
    // The order's certificate is held pending until it begins.
    void wait_for_pending(Pass& p);

    Config config_;
    std::shared_ptr<Served> served_;
    mutable std::mutex status_mutex_;
    Status status_;  // guarded by `status_mutex_`
    mutable std::mutex signal_mutex_;
    std::condition_variable signal_;
    bool woken_ = false;    // guarded by `signal_mutex_`
    bool stopped_ = false;  // guarded by `signal_mutex_`; never cleared
    mutable std::mutex memo_mutex_;
    Memo memo_;  // guarded by `memo_mutex_`
    std::mutex change_mutex_;
    std::function<void()> change_;  // guarded by `change_mutex_`
    std::mutex told_mutex_;
    std::optional<std::tuple<Status, bool, std::optional<std::uint64_t>>> told_;  // guarded by `told_mutex_`
};

template <class T, class Reader>
Result<std::optional<T>> Https::get_json(const std::string& name, Reader read) {
    auto bytes = config_.keychain->get(name);
    if (failed(bytes)) return Fault{sentence(bytes)};
    const auto& item = std::get<std::optional<std::string>>(bytes);
    if (!item) return std::optional<T>();
    try {
        return std::optional<T>(read(*item));
    } catch (const korvel::json::Error& e) {
        return Fault{name + ": " + e.what()};
    }
}

template <class T>
Outcome Https::put_json(const std::string& name, const T& record) {
    return config_.keychain->put(name, write(record));
}

}  // namespace zov::remote_tls
