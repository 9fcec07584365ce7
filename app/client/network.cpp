#include "app/client/network.h"

#include <mutex>

#include <openssl/crypto.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace korvel::app {

namespace {

// TLS runs on Qt's own HTTP thread of each access manager, and that thread frees its
// per-thread TLS state only after the manager's wait for it has returned: at the
// process's exit, that freeing can run at the same time as the library's own clean-up
// and free the same memory twice. The library is told, before anything starts it, to
// leave its state to the process's end.
[[maybe_unused]] const bool tlsLeftToTheEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

std::optional<std::string> headerValue(const Headers& headers, std::string_view name) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i) same = lower(key[i]) == lower(name[i]);
        if (same) return value;
    }
    return std::nullopt;
}

QNetworkAccessManager* Network::streamManager() {
    auto* manager = new QNetworkAccessManager();
    manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setAutoDeleteReplies(false);
    return manager;
}

Network::Network(const std::string& threadName) : thread_(std::make_unique<QtThread>(threadName)) {
    thread_->post([this] { manager_ = streamManager(); });
    thread_->setAtExit([this] {
        delete manager_;
        manager_ = nullptr;
        // TLS's per-thread state is freed here, while the thread is still being waited
        // for: left to the thread's own end, it is freed after the wait has returned,
        // and at the process's exit that races the library's own clean-up.
        OPENSSL_thread_stop();
    });
}

Network::~Network() { thread_.reset(); }

void Network::stop() { thread_->stop(); }

void Network::run(std::function<void(QNetworkAccessManager&)> work) {
    thread_->post([this, work = std::move(work)] { work(*manager_); });
}

namespace {

struct Threads {
    std::mutex lock;
    std::shared_ptr<Network> requests;  // guarded by lock
    std::shared_ptr<Network> streams;   // guarded by lock
};

// Never destroyed: threads still running at exit are left to the process's end.
Threads& threads() {
    static auto* t = new Threads();
    return *t;
}

std::shared_ptr<Network> made(std::shared_ptr<Network> Threads::*slot, const char* name) {
    Threads& t = threads();
    std::lock_guard guard(t.lock);
    auto& network = t.*slot;
    if (!network) network = std::make_shared<Network>(name);
    return network;
}

}  // namespace

std::shared_ptr<Network> Network::requests() { return made(&Threads::requests, "zov-requests"); }

std::shared_ptr<Network> Network::streams() { return made(&Threads::streams, "zov-streams"); }

namespace {
// The network a thread made by `Network::own` belongs to; none on every other thread.
thread_local std::weak_ptr<Network> ownNetwork;
}  // namespace

std::shared_ptr<Network> Network::own(const std::string& threadName) {
    auto network = std::make_shared<Network>(threadName);
    network->run([weak = std::weak_ptr<Network>(network)](QNetworkAccessManager&) { ownNetwork = weak; });
    return network;
}

void Network::shutdown() {
    std::shared_ptr<Network> requests, streams;
    {
        Threads& t = threads();
        std::lock_guard guard(t.lock);
        requests = std::move(t.requests);
        streams = std::move(t.streams);
    }
    // Stopped here, at the one place where nothing running on them waits for this
    // thread; whoever drops the last hold later finds them stopped and waits for nothing.
    if (requests) requests->stop();
    if (streams) streams->stop();
}

Async<HttpExchange> qtTransport(HttpRequest request) {
    return Async<HttpExchange>([request = std::move(request)](Completion<HttpExchange> done,
                                                              Executor&) -> Async<HttpExchange>::Abort {
        auto network = ownNetwork.lock();
        if (!network) network = Network::requests();
        // The reply, once made; only touched on the network thread.
        auto live = std::make_shared<QNetworkReply*>(nullptr);
        auto abandoned = std::make_shared<bool>(false);
        network->run([request, done, live, abandoned](QNetworkAccessManager& manager) {
            if (*abandoned) return;
            QNetworkRequest q(request.url);
            q.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            // No exchange keeps or sends cookies: a site's cookie never follows us to the next.
            q.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
            q.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
            q.setTransferTimeout(static_cast<int>(request.timeout.count()));
            if (!request.trustedRootsPem.empty()) {
                QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
                tls.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(request.trustedRootsPem)));
                q.setSslConfiguration(tls);
            }
            for (const auto& [name, value] : request.headers)
                q.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
            QByteArray verb = QByteArray::fromStdString(request.method);
            QNetworkReply* reply = request.body ? manager.sendCustomRequest(q, verb, QByteArray::fromStdString(*request.body))
                                                : manager.sendCustomRequest(q, verb);
            *live = reply;
            auto body = std::make_shared<std::string>();
            auto settled = std::make_shared<bool>(false);
            auto answer = [reply, body, done, settled](int status) {
                *settled = true;
                HttpExchange exchange;
                exchange.body = std::move(*body);
                exchange.response.status = status;
                for (const auto& [name, value] : reply->rawHeaderPairs())
                    exchange.response.headers.emplace_back(name.toStdString(), value.toStdString());
                done.resolve(std::move(exchange));
            };
            const std::size_t keep = request.keepAtMost.value_or(kMaxReplyBytes);
            const bool cuts = request.keepAtMost.has_value();
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, done, settled, answer, keep, cuts] {
                if (*settled) return;
                QByteArray chunk = reply->readAll();
                if (body->size() + static_cast<std::size_t>(chunk.size()) > keep) {
                    if (cuts) {
                        body->append(chunk.constData(), keep - body->size());
                        answer(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
                    } else {
                        *settled = true;
                        done.fail(std::make_exception_ptr(TransportError("zov's reply is larger than the client takes")));
                    }
                    reply->abort();
                    return;
                }
                body->append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
            });
            if (request.deadline) {
                QTimer::singleShot(*request.deadline, reply, [reply, done, settled] {
                    if (*settled) return;
                    *settled = true;
                    done.fail(std::make_exception_ptr(TransportError("the exchange took longer than its limit")));
                    reply->abort();
                });
            }
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, done, live, settled, answer] {
                *live = nullptr;
                reply->deleteLater();
                if (*settled) return;
                QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (!status.isValid()) {
                    std::string why = reply->errorString().toStdString();
                    if (reply->error() == QNetworkReply::ConnectionRefusedError)
                        done.fail(std::make_exception_ptr(ConnectionRefused(why)));
                    else
                        done.fail(std::make_exception_ptr(TransportError(why, static_cast<int>(reply->error()))));
                    return;
                }
                QByteArray rest = reply->readAll();
                body->append(rest.constData(), static_cast<std::size_t>(rest.size()));
                answer(status.toInt());
            });
        });
        return [network, live, abandoned] {
            network->run([live, abandoned](QNetworkAccessManager&) {
                *abandoned = true;
                if (*live) (*live)->abort();
            });
        };
    });
}

}  // namespace korvel::app
