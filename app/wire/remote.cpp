/*
 * Builds the link that pairs a phone and instantiates the JSON coding of the remote's records.
 */
#include "app/wire/remote.h"

#include "app/json/coding.h"

namespace korvel::app {

std::optional<std::string> Remote::pairingURL(bool unencrypted) const {
    // A missing fallback gives none, not the main `urlBase`; the reference keeps the conditional's
    // temporary alive.
    const std::optional<std::string>& base = unencrypted ? (fallback ? fallback->urlBase : std::nullopt) : urlBase;
    if (!base) return std::nullopt;
    return *base + "/#c=" + pairing.code;
}

}  // namespace korvel::app

namespace korvel::app::json {

template struct RecordCoding<RemoteHttps>;
template struct RecordCoding<RemoteFallback>;
template struct RecordCoding<Remote>;

}  // namespace korvel::app::json
