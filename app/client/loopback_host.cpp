/*
 * Accepts "localhost" in any letter case or a literal loopback address; other names fail without a
 * lookup.
 */
#include "app/client/loopback_host.h"

#include <QHostAddress>

namespace korvel::app {

bool isLoopbackHost(const QString& host) {
    if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
    QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace korvel::app
