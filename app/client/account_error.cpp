/*
 * Builds the account service's refusals, each factory setting a kind and at most the one field
 * that kind uses, which `AppMessage::failure` later reads to choose the sentence shown.
 */
#include "app/client/account_error.h"

namespace korvel::app {

AccountError AccountError::limited(std::int64_t seconds) {
    AccountError e;
    e.kind = Kind::limited;
    e.seconds = seconds;
    return e;
}

AccountError AccountError::server(OutsideWords words) {
    AccountError e;
    e.kind = Kind::server;
    e.words = std::move(words);
    return e;
}

AccountError AccountError::app(AppMessage message) {
    AccountError e;
    e.kind = Kind::app;
    e.message = std::move(message);
    return e;
}

AccountError AccountError::signedOut() {
    AccountError e;
    e.kind = Kind::signedOut;
    return e;
}

AccountError AccountError::tooManyRequests() {
    AccountError e;
    e.kind = Kind::tooManyRequests;
    return e;
}

// The status alone never picks the kind: a 429 whose body does not decode gives the unreachable
// sentence, so a caller that wants `tooManyRequests` or `signedOut` must decide that before
// calling this.
AccountError AccountError::reply(int status, std::string_view body) {
    if (auto words = OutsideWords::fromReply(body, status)) return server(std::move(*words));
    return app(AppMessage::make(AppText::accountServerUnreachable));
}

const char* AccountError::what() const noexcept {
    switch (kind) {
        case Kind::limited: return "the account service asks to wait";
        case Kind::server: return "the account service refused the request";
        case Kind::app: return "the account service's reply could not be used";
        case Kind::signedOut: return "the account service no longer accepts the session";
        case Kind::tooManyRequests: return "the account service had too many requests";
    }
    // Reached only by a `kind` outside the enumerators.
    return "the account service failed";
}

}  // namespace korvel::app
