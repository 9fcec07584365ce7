#pragma once
// The account service's refusals as the application holds them: wait some seconds before
// asking again, the server's own words, a sentence of the application's, a session the
// service no longer accepts, or too many requests. `AppMessage::failure` and the usage
// events read its kind; what() names the kind only, for logs.

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "app/client/app_message.h"

namespace korvel::app {

struct AccountError : std::exception {
    enum class Kind { limited, server, app, signedOut, tooManyRequests };

    Kind kind = Kind::app;
    std::int64_t seconds = 0;            // limited: how long to wait
    std::optional<OutsideWords> words;   // server
    std::optional<AppMessage> message;   // app

    static AccountError limited(std::int64_t seconds);
    static AccountError server(OutsideWords words);
    static AccountError app(AppMessage message);
    static AccountError signedOut();
    static AccountError tooManyRequests();
    // A refused reply: the server's words when the body reads as {"error", "code"}, else
    // the application's sentence that the account server could not be reached.
    static AccountError reply(int status, std::string_view body);

    const char* what() const noexcept override;
};

}  // namespace korvel::app
