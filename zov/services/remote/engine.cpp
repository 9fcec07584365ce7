/*
 * Fits the certificate engine of remote_tls to the interfaces the remote and its listener work
 * with. production_https gives the factory that follow_engine calls with an enrolled name; the
 * Engine it returns passes its calls on to one Https, whose keys reach the listener through
 * EngineServed.
 */
#include "zov/services/remote/engine.h"

#include "zov/https/config.h"
#include "zov/https/https.h"
#include "zov/https/served.h"

namespace zov::remote {
namespace {

// The engine's certificate as the listener asks for it at each handshake.
class EngineServed final : public remote_http::Served {
public:
    explicit EngineServed(std::shared_ptr<remote_tls::Served> served) : served_(std::move(served)) {}
    std::string hostname() const override { return served_->hostname(); }
    // The key is resolved anew for each connection, so a changed certificate needs no new
    // listener. Without a key for the name this returns false.
    bool use(SSL* ssl, std::string_view server_name) const override {
        auto key = served_->resolve(server_name);
        return key && key->use(ssl);
    }

private:
    std::shared_ptr<remote_tls::Served> served_;
};

class Engine final : public HttpsEngine {
public:
    explicit Engine(std::shared_ptr<remote_tls::Https> https)
        : https_(std::move(https)), served_(std::make_shared<EngineServed>(https_->served())) {}
    std::string hostname() const override { return https_->served()->hostname(); }
    std::shared_ptr<const remote_http::Served> served() const override { return served_; }
    korvel::json::Value json(std::uint16_t port) const override { return https_->json(port); }
    void listener_failed(const std::string& error) override {
        https_->set(remote_tls::State::listener_failed, error, std::nullopt);
    }
    void wake() override { https_->wake(); }
    std::shared_ptr<remote_tls::Broker> broker() const override { return https_->config().broker; }
    std::shared_ptr<remote_tls::Clock> clock() const override { return https_->config().clock; }
    void stop() override { https_->stop(); }

private:
    std::shared_ptr<remote_tls::Https> https_;
    // Made once and handed out unchanged: follow_listener compares this pointer, and a new wrapper
    // for each call would make it restart the listener every time.
    std::shared_ptr<EngineServed> served_;
};

}  // namespace

HttpsFactory production_https() {
    return [](const std::string& hostname, std::function<void()> changed) -> std::shared_ptr<HttpsEngine> {
        auto https = remote_tls::Https::create(remote_tls::Config::production(hostname));
        // Set before spawn, so no change goes unheard once the engine runs.
        https->on_change(std::move(changed));
        https->spawn();
        return std::make_shared<Engine>(std::move(https));
    };
}

}  // namespace zov::remote
