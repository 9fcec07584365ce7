#pragma once
// The TIDAL client's failures, each with the sentence a user reads (what()). Two are
// equal when their kinds and payloads are. The status of `failed` is never shown.

#include <optional>
#include <stdexcept>
#include <string>

namespace korvel::app {

class TidalError : public std::runtime_error {
public:
    enum class Kind { notFound, failed, signIn, notSignedIn, signedOut, busy, notInstalled, didNotStart };

    // A web API request answered 404; `country` is that of the tokens used.
    static TidalError notFound(std::optional<std::string> country);
    // A status not handled otherwise; 0 when the reply wasn't HTTP.
    static TidalError failed(int status);
    // A sign-in step failed; `sentence` is the whole user text.
    static TidalError signIn(std::string sentence);
    static TidalError notSignedIn();
    static TidalError signedOut();
    static TidalError busy();
    static TidalError notInstalled();
    static TidalError didNotStart();

    Kind kind() const { return kind_; }
    const std::optional<std::string>& country() const { return country_; }
    int status() const { return status_; }
    bool operator==(const TidalError& other) const;

private:
    TidalError(Kind kind, std::string sentence, std::optional<std::string> country = std::nullopt, int status = 0);
    Kind kind_;
    std::optional<std::string> country_;
    int status_ = 0;
};

}  // namespace korvel::app
