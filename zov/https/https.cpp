#include "zov/https/https.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace zov::remote_tls {
namespace json = korvel::json;

std::mutex kCertificateState;

std::string_view state_word(State state) {
    switch (state) {
    case State::provisioning: return "provisioning";
    case State::waiting_for_dns: return "waiting_for_dns";
    case State::issuing: return "issuing";
    case State::ready: return "ready";
    case State::renewing: return "renewing";
    case State::retrying: return "retrying";
    case State::expired: return "expired";
    case State::key_unavailable: return "key_unavailable";
    case State::listener_failed: return "listener_failed";
    }
    return "retrying";
}

Https::Https(Config config)
    : config_(std::move(config)), served_(std::make_shared<Served>(config_.hostname, config_.clock)) {}

std::shared_ptr<Https> Https::create(Config config) { return std::shared_ptr<Https>(new Https(std::move(config))); }

std::uint64_t Https::backoff(std::uint32_t failures) {
    std::uint32_t doublings = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 16);
    return std::min<std::uint64_t>(300ULL << doublings, 21600);
}

void Https::spawn() {
    try {
        std::thread([self = shared_from_this()] {
            pthread_setname_np(pthread_self(), "remote-tls");
            try {
                self->run();
            } catch (...) {
                std::fputs("zov: remote: the certificate engine stopped after a panic\n", stderr);
                self->set(State::retrying, "the certificate engine stopped unexpectedly: restart zov to try again", std::nullopt);
            }
        }).detach();
    } catch (const std::system_error&) {
        set(State::retrying, "can't start the certificate engine", std::nullopt);
    }
}

std::uint64_t Https::pause_seconds() {
    std::uint64_t now = config_.clock->now();
    std::uint64_t pause = 60;
    {
        auto lock = memo_lock();
        if (memo_.pending) {
            auto ders = pem_certificates(memo_.pending->generation.chain);
            std::optional<CertInfo> info;
            if (ders && !ders->empty()) info = parse_cert(ders->front());
            if (info) {
                std::uint64_t x = 0;
                if (info->not_before > now) {
                    x = info->not_before - now;
                } else if (memo_.pending->retry) {
                    std::uint64_t mono = config_.clock->mono();
                    x = *memo_.pending->retry > mono ? *memo_.pending->retry - mono : 0;
                }
                pause = std::clamp<std::uint64_t>(x, 1, 60);
            }
        }
        if (auto expiry = served_->expiry(); expiry && *expiry > now) pause = std::min(pause, *expiry - now);
    }
    return std::max<std::uint64_t>(pause, 1);
}

void Https::run() {
    bool recheck = true;
    for (;;) {
        {
            std::lock_guard state(kCertificateState);
            if (!stopped()) tick(recheck);
        }
        auto t0 = std::chrono::steady_clock::now();
        std::uint64_t w0 = config_.clock->now();
        std::uint64_t pause = pause_seconds();
        std::unique_lock lock(signal_mutex_);
        if (!woken_) {
            if (stopped_) return;
            signal_.wait_for(lock, std::chrono::seconds(pause));
        }
        if (stopped_) return;
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
        std::uint64_t now = config_.clock->now();
        std::uint64_t advance = now > w0 ? now - w0 : 0;
        recheck = woken_ || advance > static_cast<std::uint64_t>(elapsed) + 120;
        woken_ = false;
    }
}

void Https::tick(bool recheck) {
    pass(recheck);
    tell();
}

void Https::set(State state, std::optional<std::string> error, std::optional<std::uint64_t> next_retry_at) {
    {
        std::lock_guard lock(status_mutex_);
        status_ = Status{state, std::move(error), next_retry_at};
    }
    tell();
}

Status Https::status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

void Https::tell() {
    Status now_status = status();
    bool serving = served_->leaf().has_value();
    auto expiry = served_->expiry();
    {
        std::lock_guard lock(told_mutex_);
        auto view = std::make_tuple(now_status, serving, expiry);
        if (told_ && *told_ == view) return;
        told_ = view;
    }
    std::lock_guard lock(change_mutex_);
    if (change_) change_();
}

void Https::on_change(std::function<void()> callback) {
    std::lock_guard lock(change_mutex_);
    change_ = std::move(callback);
}

void Https::wake() {
    {
        std::lock_guard lock(signal_mutex_);
        woken_ = true;
    }
    signal_.notify_all();
}

void Https::stop() {
    {
        std::lock_guard lock(signal_mutex_);
        stopped_ = true;
    }
    signal_.notify_all();
}

bool Https::stopped() const {
    std::lock_guard lock(signal_mutex_);
    return stopped_;
}

json::Value Https::json(std::uint16_t port) const {
    Status s = status();
    bool serving = served_->leaf().has_value();
    std::optional<Ca> ca;
    {
        auto lock = memo_lock();
        ca = memo_.ca;
    }
    auto expiry = served_->expiry();
    json::Value out = json::Value::object();
    out["ca"] = serving && ca ? json::Value(std::string(ca_word(*ca))) : json::Value();
    out["certificate_expires_at"] = expiry ? json::Value(*expiry) : json::Value();
    out["error"] = s.error ? json::Value(*s.error) : json::Value();
    out["hostname"] = config_.hostname;
    out["next_retry_at"] = s.next_retry_at ? json::Value(*s.next_retry_at) : json::Value();
    out["state"] = std::string(state_word(s.state));
    out["url_base"] = serving ? json::Value("https://" + config_.hostname + ":" + std::to_string(port)) : json::Value();
    return out;
}

Result<Verified> Https::publish(const Generation& generation, std::uint64_t now) {
    if (stopped()) return Fault{"the certificate engine stopped"};
    auto verified = verify(generation, config_.hostname, now);
    if (failed(verified)) return verified;
    const CertInfo& info = std::get<Verified>(verified).info;
    if (now < info.not_before || now >= info.not_after)
        return Fault{"the CA issued a certificate that isn't valid now: kept the current one"};
    std::string text = write(generation);
    if (auto fault = config_.keychain->put("tls-pending", text)) return Fault{*fault};
    auto back = get_json<Generation>("tls-pending", read_generation);
    if (failed(back)) {
        const std::string& why = sentence(back);
        // The reader's failure (not the store's) is worded as the pending certificate's.
        if (why.rfind("tls-pending: ", 0) == 0) return Fault{"the pending certificate: " + why.substr(13)};
        return Fault{why};
    }
    const auto& read_back = std::get<std::optional<Generation>>(back);
    if (!read_back) return Fault{"the pending certificate vanished"};
    auto again = verify(*read_back, config_.hostname, now);
    if (failed(again)) return again;
    if (!(*read_back == generation)) return Fault{"the pending certificate came back changed"};
    if (auto fault = config_.keychain->put("tls", text)) return Fault{*fault};
    (void)config_.keychain->remove("tls-pending");
    served_->swap(std::get<Verified>(again));
    {
        auto lock = memo_lock();
        memo_.ca = read_back->ca;
    }
    return again;
}

Result<std::optional<Verified>> Https::load(std::uint64_t now) {
    auto stored = get_json<Generation>("tls", read_generation);
    if (failed(stored)) return Fault{sentence(stored)};
    const auto& generation = std::get<std::optional<Generation>>(stored);
    if (!generation) return std::optional<Verified>();
    auto verified = verify(*generation, config_.hostname, now);
    if (failed(verified)) return Fault{sentence(verified)};
    Verified& v = std::get<Verified>(verified);
    if (v.info.not_before <= now) {
        served_->swap(v);
        auto lock = memo_lock();
        memo_.ca = generation->ca;
    }
    return std::optional<Verified>(std::move(v));
}

Outcome Https::save(const Schedule& schedule) {
    {
        auto lock = memo_lock();
        memo_.schedule = schedule;
    }
    if (auto fault = put_json("renewal", schedule)) return "the renewal schedule couldn't be saved: " + *fault;
    return std::nullopt;
}

Result<Schedule> Https::current_schedule() {
    {
        auto lock = memo_lock();
        if (memo_.schedule) return *memo_.schedule;
    }
    auto stored = get_json<Schedule>("renewal", read_schedule);
    if (failed(stored)) return Fault{sentence(stored)};
    Schedule schedule = std::get<std::optional<Schedule>>(stored).value_or(Schedule{});
    auto lock = memo_lock();
    memo_.schedule = schedule;
    return schedule;
}

}  // namespace zov::remote_tls
