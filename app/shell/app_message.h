#pragma once
// A sentence shown to the user: as shown (localised) and in English (for logs and
// analytics). Built from the English sentence, looked up in the application's string
// table with the sentence as its key; without a translation the English one is shown.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::app {

// The keys of the application's message table; each key's English text is its template,
// in which "%@" marks a value and a line break ends a heading.
enum class AppText {
    signedInAs,
    signedOutAgain,
    relaunchFailed,
    removedUntilRestartOne,
    removedUntilRestartMany,
    changedRestartToFinish,
    syncApplyRetrying,
    clipboardNoText,
    filterFileTooBig,
    exportNotSaved,
    nothingToExport,
    presetChangedDuringExport,
    engineCouldNotDoThat,
    bandMayStillPlay,
    signInLinkIncomplete,
    signInStartAgain,
    accountServerUnreachable,
    tooManyRequestsWait,
    engineOlderVersion,
    engineOtherVersion,
    updateNotInstalled,
    updateVersionMismatch,
    anotherCopyRunning,
    serviceWayUnconfirmed,
    engineNotAnswering,
    savingAutoPresets,
    autoPresetChoiceGone,
    noSessionOf,
    somethingWentWrong,
    toneNoAnswer,
    microphoneStopped,
    microphoneUnusable,
    measurementUnfinished,
    notCalibrationFile,
    deletedName,
    autoPresetFallsBack,
    noCorrectionNow,
    rereadStillFailing,
    saveFailedKept,
    saveFailedReverted,
    goBackFailed
};
// The key's English text.
std::string_view rawValue(AppText key);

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
    // The message of a key, its marks filled with the values (none: the text as it is).
    static AppMessage make(AppText key, const std::vector<std::string>& arguments = {});
    // Several messages as one, their sentences joined by a space; none for none.
    static std::optional<AppMessage> sentences(const std::vector<AppMessage>& messages);
    static AppMessage signedIn(const std::string& email);
    static AppMessage changedRestart(const std::string& names);
    // One removed plugin reads in the singular, any other count in the plural.
    static AppMessage removedRestart(const std::string& names, std::int64_t count);

    bool operator==(const AppMessage&) const = default;
};

// A sentence a server wrote itself, shown as it came.
struct OutsideWords {
    std::string text;
    std::optional<int> status;
    std::optional<std::string> code;
    bool operator==(const OutsideWords&) const = default;

    // A refusal's body: "error" (a string, required) and "code" (a string, optional);
    // none when it does not read so.
    static std::optional<OutsideWords> fromReply(std::string_view body, std::optional<int> status);
};

// The sentence in the user's language; the English sentence when there is no
// translation.
std::string localized(const std::string& english);

}  // namespace korvel::app
