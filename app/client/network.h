#pragma once
// The application's HTTP clients: Qt network managers on threads of their own, with no
// proxy (the daemon is on the loopback) and no redirect followed (a redirect is a reply
// like any other, and so a refusal). Requests and event streams use separate managers
// on separate threads, so long-lived streams never take the connections that requests
// need.
//
// The two threads of the process live until `shutdown()`, whoever else holds them.
// Holds are dropped in many places (an aborted request's or a stream's cleanup, often
// inside a cancellation running on the main thread while the network thread waits for
// it to return), so the last hold must never be what stops a thread: waiting for the
// thread there would wait for a thread that waits for us.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/client/http.h"
#include "app/runtime/qt_executor.h"

class QNetworkAccessManager;

namespace korvel::app {

// The largest reply body the client takes; a longer one fails the exchange.
inline constexpr std::size_t kMaxReplyBytes = 64u << 20;

class Network {
public:
    explicit Network(const std::string& threadName);
    ~Network();

    // Runs `work` on the network thread with its manager.
    void run(std::function<void(QNetworkAccessManager&)> work);
    Executor& executor() { return *thread_; }

    // The thread of the daemon's requests and of its event streams, made on first use.
    static std::shared_ptr<Network> requests();
    static std::shared_ptr<Network> streams();
    // A network of its own for work that must never wait behind the application's other
    // requests (a room run's lease renewals): every exchange started on its thread, by a
    // task running on `executor()`, goes through its manager and answers there, so that
    // its timers, its exchanges and their answers all wake that one thread. Whoever made
    // it stops it (`stop()`) from another thread once that work has ended.
    static std::shared_ptr<Network> own(const std::string& threadName);
    // Stops both threads: the work queued on them runs, then they end; work queued later
    // is dropped. Call from the main thread once its event loop has ended and before
    // the Qt application object goes away. Without it they are left running at exit
    // (never torn down after Qt's own state is gone). A later `requests()` or
    // `streams()` makes a new thread.
    static void shutdown();
    // Stops this network's thread as `shutdown()` does.
    void stop();
    // A new manager set up like every manager here (no proxy, no redirects); call on the
    // thread that will use it.
    static QNetworkAccessManager* streamManager();

private:
    std::unique_ptr<QtThread> thread_;
    QNetworkAccessManager* manager_ = nullptr;  // lives and dies on the thread
};

// The default transport: one exchange through `Network::requests()`, or through the
// network whose own thread starts it (`Network::own`).
Async<HttpExchange> qtTransport(HttpRequest request);

}  // namespace korvel::app
