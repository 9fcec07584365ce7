#pragma once
// A sentence shown to the user: as shown (localised) and in English (for logs and
// analytics). Built from the English sentence, looked up in the application's string
// table with the sentence as its key; without a translation the English one is shown.

#include <exception>
#include <string>
#include <vector>

namespace korvel::app {

struct AppMessage {
    std::string text;
    std::string english;

    // The message for an English sentence.
    static AppMessage english_(const std::string& sentence);
    // The message for an English template whose "%@" marks are filled, in order, with
    // the values: plain substitution in one pass, so a value is never read as a mark.
    static AppMessage filled(const std::string& english, const std::vector<std::string>& values);
    // What to show for a failure: a `ZovError`'s prepared message when it has one, else
    // its sentence; any other error's what().
    static AppMessage failure(const std::exception& error);

    bool operator==(const AppMessage&) const = default;
};

// The sentence in the user's language; the English sentence when there is no
// translation.
std::string localized(const std::string& english);

}  // namespace korvel::app
