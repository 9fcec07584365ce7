#include "app/updates/after_update.h"

#include <QLocalSocket>

namespace korvel::app {

bool waitForPreviousCopy(const QString& name, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    const auto left = [&] {
        return static_cast<int>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    for (;;) {
        QLocalSocket previous;
        previous.connectToServer(name);
        // A local connection is made or refused at once; no answer within the bound
        // counts as one that holds on.
        if (!previous.waitForConnected(std::min(left(), 1000)))
            return previous.error() == QLocalSocket::ServerNotFoundError ||
                   previous.error() == QLocalSocket::ConnectionRefusedError;
        if (left() == 0) return false;
        // The old copy's end closes the connection; then the name is looked at again.
        if (!previous.waitForDisconnected(left()) && previous.state() != QLocalSocket::UnconnectedState) return false;
    }
}

}  // namespace korvel::app
