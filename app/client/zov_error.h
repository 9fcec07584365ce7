#pragma once
// A daemon reply that was not status 200, as the application holds it: the status (0
// when the response was not HTTP, or for errors the application makes itself), the
// daemon's sentence or the fallback sentence, the body exactly as received, and a ready
// message when the daemon's own sentence could not be read. what() is the sentence to
// show.

#include <optional>
#include <stdexcept>
#include <string>

#include "app/client/app_message.h"

namespace korvel::app {

class ZovError : public std::exception {
public:
    ZovError(int status, std::string message, std::optional<std::string> body, std::optional<AppMessage> shown);

    // From a reply: the body read as {"error": text, "code": optional text}, keys exactly
    // as written; any other body gives the fallback sentence and a prepared message.
    static ZovError reply(int status, const std::string& body);

    // The localised sentence: `shown`'s text when present, else `message`.
    const char* what() const noexcept override { return description_.c_str(); }

    int status = 0;
    std::string message;
    std::optional<std::string> body;
    std::optional<AppMessage> shown;

private:
    std::string description_;
};

}  // namespace korvel::app
