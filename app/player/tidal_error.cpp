/*
 * Builds each kind of failure through a named function that fixes its sentence and payload, so
 * that callers can't pair a kind with the wrong text. The constructor is private for that reason.
 */
#include "app/player/tidal_error.h"

namespace korvel::app {

TidalError::TidalError(Kind kind, std::string sentence, std::optional<std::string> country, int status)
    : std::runtime_error(std::move(sentence)), kind_(kind), country_(std::move(country)), status_(status) {}

TidalError TidalError::notFound(std::optional<std::string> country) {
    // A copy of its own, taken before `country` is moved into the error; without a country the
    // sentence reads "in this country".
    const std::string where = country.value_or("this country");
    return TidalError(Kind::notFound, "That isn't available on TIDAL in " + where + ".", std::move(country));
}
TidalError TidalError::failed(int status) {
    return TidalError(Kind::failed, "TIDAL on this computer couldn't load that. Try again.", std::nullopt, status);
}
TidalError TidalError::signIn(std::string sentence) { return TidalError(Kind::signIn, std::move(sentence)); }
TidalError TidalError::notSignedIn() { return TidalError(Kind::notSignedIn, "TIDAL isn't signed in on this computer."); }
TidalError TidalError::signedOut() {
    return TidalError(Kind::signedOut, "TIDAL signed out on this computer. Sign in again in korvel's settings.");
}
TidalError TidalError::busy() { return TidalError(Kind::busy, "TIDAL is busy, try again in a few seconds."); }
TidalError TidalError::notInstalled() { return TidalError(Kind::notInstalled, "TIDAL isn't installed on this computer."); }
TidalError TidalError::didNotStart() {
    return TidalError(Kind::didNotStart, "TIDAL didn't start playing. Is it signed in on this computer?");
}

bool TidalError::operator==(const TidalError& other) const {
    if (kind_ != other.kind_ || country_ != other.country_ || status_ != other.status_) return false;
    // Only a sign-in failure carries a sentence that kind, country and status don't determine, so
    // only there is the text compared.
    return kind_ != Kind::signIn || std::string(what()) == other.what();
}

}  // namespace korvel::app
