#pragma once
// A sentence shown to the user: as shown (localised) and in English (for logs and
// analytics). Built from the English sentence, looked up in the application's string
// table with the sentence as its key; without a translation the English one is shown.

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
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
    goBackFailed,
    microphoneNotHeard,
    microphoneServerGone,
    microphoneGone,
    deletedButUnread,
    updateOffered,
    updateDownloaded,
    updateInstalledForNextStart,
    updateNone,
    updateCheckFailed,
    serviceNeedsFullPath,
    serviceFolderUnusable,
    serviceControlCharacter,
    formIncomplete,
    offlineTryAgain,
    tooManyLinks,
    linkNotSent,
    codeNotRight,
    codeTriesEnded,
    codeTooManyTries,
    codeNotChecked,
    signInRefused,
    signInHasEnded,
    waitingOffline,
    deleteWordMismatch,
    deletionServerUnreachable,
    deletionTooMany,
    deletionFailed,
    deletionUnknown,
    deletePresetOne,
    deletePresetsMany,
    confirmDeleteOne,
    confirmDeleteMany,
    cannotBeUndone,
    presetInUse,
    onePresetInUse,
    presetsInUse,
    deletionKept,
    deletedWasPlaying,
    deletedCorrected,
    deletedAutoPreset,
    deletedAutoPresets,
    accountDeletedNote,
    deleteAccountWarning,
    typeDeleteToConfirm
};
// The key's English text.
std::string_view rawValue(AppText key);

// A message is also an error: thrown, it reaches the user as it is; what() is `text`.
struct AppMessage : std::exception {
    std::string text;
    std::string english;

    AppMessage() = default;
    AppMessage(std::string text_, std::string english_) : text(std::move(text_)), english(std::move(english_)) {}
    const char* what() const noexcept override { return text.c_str(); }

    // The message for an English sentence.
    static AppMessage english_(const std::string& sentence);
    // The message for an English template whose "%@" marks are filled, in order, with
    // the values: plain substitution in one pass, so a value is never read as a mark.
    static AppMessage filled(const std::string& english, const std::vector<std::string>& values);
    // What to show for a failure, the first that fits: a thrown message itself; a
    // `ZovError`'s prepared message when it has one, else its sentence; an
    // `AccountError`'s sentence (the server's words as they came); the description
    // of a reply that did not decode, of a failed exchange (`TransportError`,
    // `UnsupportedUrl`), of an error code of the system (std::system_error, file errors
    // included) and of a `SystemFailure`; `AppText::somethingWentWrong` for any other
    // error, whose text was never meant for the user.
    static AppMessage failure(const std::exception& error);
    // The message of a key, its marks filled with the values (none: the text as it is).
    static AppMessage make(AppText key, const std::vector<std::string>& arguments = {});
    // Several messages as one, their sentences joined by a space; none for none.
    static std::optional<AppMessage> sentences(const std::vector<AppMessage>& messages);
    static AppMessage signedIn(const std::string& email);
    static AppMessage changedRestart(const std::string& names);
    // One removed plugin reads in the singular, any other count in the plural.
    static AppMessage removedRestart(const std::string& names, std::int64_t count);

    bool operator==(const AppMessage& other) const { return text == other.text && english == other.english; }
};

// A failure of a call into the system (a file, a program, a desktop service) told in
// the system's own words or in a sentence written for the user; `AppMessage::failure`
// shows it as it is. Plain std::runtime_error text is never shown.
struct SystemFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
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
