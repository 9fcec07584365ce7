/*
 * Formats the time left to pair and instantiates the JSON coding of the phone, guest and pairing
 * records.
 */
#include "app/wire/remote_people.h"

#include <cmath>
#include <cstdio>

#include "app/json/coding.h"

namespace korvel::app {

std::string PairingWindow::countdown(double now) const {
    double left = openUntil ? std::max(0.0, static_cast<double>(*openUntil) - now) : 0.0;
    // Rounding up keeps "0:00" for a closed or expired window: 59.2 seconds left show as "1:00",
    // 0.3 as "0:01".
    auto seconds = static_cast<std::int64_t>(std::ceil(left));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02d", static_cast<long long>(seconds / 60), static_cast<int>(seconds % 60));
    return text;
}

}  // namespace korvel::app

namespace korvel::app::json {

template struct RecordCoding<RemotePhone>;
template struct RecordCoding<RemoteGuest>;
template struct RecordCoding<PairingWindow>;
template struct RecordCoding<RemotePairing>;

}  // namespace korvel::app::json
