/*
 * Turns keys, templates and caught errors into `AppMessage`s that carry the shown sentence and its
 * English twin. A key goes through `make` to its template in `rawValue`; `filled` then looks the
 * template up in Qt's translations and puts the values into both versions. `failure` starts from
 * an error instead, sorts it by its dynamic type and falls back on a general sentence.
 * `OutsideWords::fromReply` decodes a server's refusal, whose words later pass through `failure`
 * untranslated. No state is kept between calls.
 */
#include "app/client/app_message.h"

#include <QCoreApplication>

#include <system_error>

#include "app/client/account_error.h"
#include "app/client/http.h"
#include "app/client/zov_error.h"
#include "app/json/coding.h"

namespace korvel::app {

// The context "korvel" and the sentence together form the lookup key, so a change to either one
// makes the lookup miss and the English comes back. The result is fixed when made: a message built
// before a translator is installed stays as it was.
std::string localized(const std::string& english) {
    // Qt's translators use the English sentence as the key; with none installed it comes back.
    return QCoreApplication::translate("korvel", english.c_str()).toStdString();
}

AppMessage AppMessage::english_(const std::string& sentence) { return AppMessage{localized(sentence), sentence}; }

namespace {

// Copies `text` byte by byte, replacing the n-th "%@" with the n-th value: "Kept %@: %@" with
// "Rock" and "in use" gives "Kept Rock: in use". Surplus values are ignored and surplus marks stay
// as text. Going by position means that a translation must hold its marks in the same order as the
// English.
std::string fill(const std::string& text, const std::vector<std::string>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // At the last byte `compare` sees just one character, which cannot equal the mark, so
        // nothing past the end is read. A lone "%", as in "50% off", fails the test and is copied.
        if (text.compare(at, 2, "%@") == 0 && next < values.size()) {
            out += values[next++];
            ++at;
        } else {
            out += text[at];
        }
    }
    return out;
}

}  // namespace

// Translates the template before filling it, since a filled sentence such as "Deleted Rock." is no
// key in the translations. The values themselves are not translated and go unchanged into both
// versions.
AppMessage AppMessage::filled(const std::string& english, const std::vector<std::string>& values) {
    return AppMessage{fill(localized(english), values), fill(english, values)};
}

// Sorts by dynamic type, so the caller must pass the caught exception by reference; a copy made as
// `std::exception` would lose its type and end at the general sentence.
AppMessage AppMessage::failure(const std::exception& error) {
    if (const auto* message = dynamic_cast<const AppMessage*>(&error)) return *message;
    if (const auto* zov = dynamic_cast<const ZovError*>(&error)) {
        if (zov->shown) return *zov->shown;
        return AppMessage{zov->message, zov->message};
    }
    if (const auto* account = dynamic_cast<const AccountError*>(&error)) {
        switch (account->kind) {
            // Both kinds share one sentence that names no exact time; `seconds` is not shown here,
            // so a caller that wants a countdown reads it from the error itself.
            case AccountError::Kind::limited:
            case AccountError::Kind::tooManyRequests: return make(AppText::tooManyRequestsWait);
            case AccountError::Kind::server:
                if (account->words) return AppMessage{account->words->text, account->words->text};
                break;
            case AccountError::Kind::app:
                if (account->message) return *account->message;
                break;
            case AccountError::Kind::signedOut: return make(AppText::signedOutAgain);
        }
        // A server or app kind without its field leaves the switch and ends here. That can happen
        // because `kind` and the fields are public and set separately: a default `AccountError`
        // has kind `app` and no message.
        return make(AppText::somethingWentWrong);
    }
    // Errors that describe themselves: decoding, the exchange, the system's error codes.
    if (dynamic_cast<const json::CodingError*>(&error) || dynamic_cast<const TransportError*>(&error) ||
        dynamic_cast<const UnsupportedUrl*>(&error) || dynamic_cast<const std::system_error*>(&error) ||
        dynamic_cast<const SystemFailure*>(&error))
        return AppMessage{error.what(), error.what()};
    // A plain `std::runtime_error`, such as the one `pkce::verifier` throws, ends here although
    // `SystemFailure` and `std::system_error` derive from the same class: the casts above name the
    // derived types, not the base. Widening them would put internal text before the user.
    return make(AppText::somethingWentWrong);
}

// A text here is both what English readers see and the key `localized` looks up, so rewording one
// loses its translations until they are keyed by the new sentence. The returned views point at
// string literals and stay valid for the whole run. A new `AppText` needs its case here: there is
// no default, and without a case the key yields an empty sentence.
std::string_view rawValue(AppText key) {
    switch (key) {
        case AppText::signedInAs: return "Signed in as %@.";
        case AppText::signedOutAgain: return "You're signed out. Sign in again.";
        case AppText::relaunchFailed: return "Couldn't restart korvel: quit it and open it again.";
        case AppText::removedUntilRestartOne: return "%@ is removed. It keeps playing on this computer until you restart korvel.";
        case AppText::removedUntilRestartMany: return "%@ are removed. They keep playing on this computer until you restart korvel.";
        case AppText::changedRestartToFinish: return "%@ changed: restart korvel to finish.";
        case AppText::syncApplyRetrying: return "korvel couldn't apply a synced setting or assignment. It keeps trying.";
        case AppText::clipboardNoText: return "The clipboard has no text to import.";
        case AppText::filterFileTooBig: return "%@ is over 256 KiB, too big to be a filter file.";
        case AppText::exportNotSaved: return "The preset couldn't be saved, so it wasn't exported.";
        case AppText::nothingToExport: return "There's no preset to export.";
        case AppText::presetChangedDuringExport: return "The preset changed while it was being exported. Export it again.";
        case AppText::engineCouldNotDoThat: return "korvel's sound engine couldn't do that. Try again.";
        case AppText::bandMayStillPlay: return "The band may still be playing on its own. korvel keeps trying to bring the rest back.";
        case AppText::signInLinkIncomplete: return "That sign-in link is incomplete. Sign in again.";
        case AppText::signInStartAgain: return "Start signing in from korvel again.";
        case AppText::accountServerUnreachable: return "We couldn't reach our account server. Try again soon.";
        case AppText::tooManyRequestsWait: return "Too many requests. Try again in a few minutes.";
        case AppText::engineOlderVersion: return "korvel's sound engine is from an older version (this app %@). Restart korvel.";
        // The engine's version comes first and the app's second; swapped arguments would still
        // read as a plausible sentence.
        case AppText::engineOtherVersion: return "korvel's sound engine is from another version (%@, this app %@). Restart korvel.";
        case AppText::updateNotInstalled: return "korvel wasn't updated\nIt couldn't stop its sound engine in time, so nothing was installed, and your sound carries on as before. To try again, choose \"Check for Updates…\".";
        case AppText::updateVersionMismatch: return "The update didn't finish: korvel's sound engine is from another version. Restart your computer.";
        case AppText::anotherCopyRunning: return "Another copy of korvel is running, so this one is waiting. Quit the other copy of korvel, or restart your computer.";
        case AppText::serviceWayUnconfirmed: return "korvel couldn't confirm that nothing else is in the way of its background service, so it's waiting. Quit any other copy of korvel, or restart your computer.";
        case AppText::engineNotAnswering: return "korvel's sound engine isn't answering. Restart korvel.\nThe engine runs in the background as zov. Details: %@";
        case AppText::savingAutoPresets: return "Saving auto presets…";
        case AppText::autoPresetChoiceGone: return "The preset you chose no longer exists, so that auto preset wasn't saved.";
        case AppText::noSessionOf: return "No %@ session";
        case AppText::somethingWentWrong: return "Something went wrong. Try again.";
        case AppText::toneNoAnswer: return "korvel's sound engine didn't answer in time, so the tone stopped. Try again.";
        case AppText::microphoneStopped: return "The microphone stopped or heard too much, so the measurement stopped. Check the microphone, then measure again.";
        case AppText::microphoneUnusable: return "korvel couldn't use the microphone. Check that it's connected and not muted in the sound settings, then measure again.";
        case AppText::measurementUnfinished: return "The measurement couldn't finish. Check that this output is your speakers, then measure again.";
        case AppText::notCalibrationFile: return "That file isn't a microphone calibration file. It needs a frequency and a level on each line.";
        case AppText::deletedName: return "Deleted %@.";
        case AppText::autoPresetFallsBack: return "The music it was an Auto preset for plays your selected preset now.";
        case AppText::noCorrectionNow: return "%@ has no correction now.";
        case AppText::rereadStillFailing: return "korvel couldn't read the sound engine again to show what changed. It tries again.";
        case AppText::saveFailedKept: return "Couldn't save. Your changes are still here.";
        case AppText::saveFailedReverted: return "Couldn't save your last change. The preset is back to what was stored.";
        case AppText::goBackFailed: return "Couldn't go back. Your changes are still here.";
        case AppText::microphoneNotHeard: return "The microphone didn't hear the test signal. Check that the speakers play and that this microphone is in front of them, then measure again.";
        case AppText::microphoneServerGone: return "The audio server went away, so the microphone stopped and the measurement with it. Measure again once your sound is back.";
        case AppText::microphoneGone: return "The microphone went away, so the measurement stopped. Check that it's connected, then measure again.";
        case AppText::updateOffered: return "korvel %@ is available\nYou have %@. It comes from your system's software sources.";
        case AppText::updateInstalledForNextStart: return "korvel %@ is installed\nThe version you have keeps playing; the new one runs the next time you open korvel.";
        case AppText::updateNone: return "You're up to date\nkorvel %@ is the newest version in your system's software sources.";
        case AppText::updateCheckFailed: return "korvel couldn't check for updates\n%@. Try again later.";
        case AppText::updateDownloaded: return "korvel %@ is ready to install\nkorvel's sound engine stops while it installs, so your sound pauses for a moment, then korvel opens again.";
        case AppText::deletedButUnread: return "%@ is deleted, but korvel couldn't read the sound engine again to show what changed. It tries again.";
        case AppText::serviceNeedsFullPath: return "The sound engine's path \"%@\" isn't a full one, so korvel runs the engine itself rather than as a background service. Start korvel by its full path.";
        case AppText::serviceFolderUnusable: return "systemd runs no program whose path holds a quote, an apostrophe or a backslash, so korvel runs its sound engine itself rather than as a background service (\"%@\"). Move korvel to a folder whose name has none of them.";
        case AppText::serviceControlCharacter: return "A line break or another control character in the sound engine's path or settings keeps korvel from running the engine as a background service, so korvel runs it itself. Move korvel, or its data, to a folder whose name has none.";
        case AppText::formIncomplete: return "Fill in your name and a valid email.";
        case AppText::offlineTryAgain: return "You're offline. Connect, then try again.";
        case AppText::tooManyLinks: return "Too many links asked for. Try again in a few minutes.";
        case AppText::linkNotSent: return "Couldn't send the link. Try again.";
        case AppText::codeNotRight: return "That code isn't right or has expired.";
        case AppText::codeTriesEnded: return "Too many tries. Send a new code.";
        case AppText::codeTooManyTries: return "Too many tries. Try again in a few minutes.";
        case AppText::codeNotChecked: return "Couldn't check the code. Try again.";
        case AppText::signInRefused: return "The sign-in was refused from the email.";
        case AppText::signInHasEnded: return "This sign-in has ended. Send a new code.";
        case AppText::waitingOffline: return "You're offline. korvel keeps checking.";
        case AppText::deleteWordMismatch: return "That doesn't match. Type \"delete\" to confirm.";
        case AppText::deletionServerUnreachable: return "We couldn't reach our account server, so your account is not deleted. Try again soon.";
        case AppText::deletionTooMany: return "Too many tries, so your account was not deleted. Try again in a few minutes.";
        case AppText::deletionFailed: return "Your account was not deleted. Try again.";
        case AppText::deletionUnknown: return "We couldn't reach our account server, so we don't know yet whether your account was deleted. When you're back online, open Settings, Account, to see.";
        case AppText::deletePresetOne: return "Delete 1 Preset";
        // Counts come in as text, since `make` takes strings, and a count of 1 has its own key:
        // this one would give "Delete 1 Presets".
        case AppText::deletePresetsMany: return "Delete %@ Presets";
        case AppText::confirmDeleteOne: return "Delete 1 preset?";
        case AppText::confirmDeleteMany: return "Delete %@ presets?";
        case AppText::cannotBeUndone: return "This can't be undone.";
        case AppText::presetInUse: return "It's used by an Auto preset or as an output's correction. That goes back to your usual sound.";
        case AppText::onePresetInUse: return "1 of them is used by an Auto preset or as an output's correction. That goes back to your usual sound.";
        case AppText::presetsInUse: return "%@ of them are used by Auto presets or as an output's correction. Those go back to your usual sound.";
        case AppText::deletionKept: return "Kept %@: %@";
        case AppText::deletedWasPlaying: return "%@ was playing. %@ plays now.";
        case AppText::deletedCorrected: return "%@ corrected %@, which has no correction now.";
        case AppText::deletedAutoPreset: return "%@ was an auto preset. That music plays your selected preset now.";
        case AppText::deletedAutoPresets: return "%@ was %@ auto presets. That music plays your selected preset now.";
        case AppText::accountDeletedNote: return "Your korvel account is deleted.";
        case AppText::deleteAccountWarning: return "Deleting your account can't be undone. It is deleted straight away; signing up again with the same email starts from nothing. Your equaliser and your presets stay.";
        case AppText::typeDeleteToConfirm: return "Type \"delete\" to confirm.";
    }
    // Reached only by a value outside the enumerators; `make` then gives an empty message.
    return {};
}

// Fewer arguments than marks are not refused: `make(AppText::noSessionOf)` gives "No %@ session",
// so each caller must match the count and order of the marks in `rawValue`.
AppMessage AppMessage::make(AppText key, const std::vector<std::string>& arguments) {
    return filled(std::string(rawValue(key)), arguments);
}

std::optional<AppMessage> AppMessage::sentences(const std::vector<AppMessage>& messages) {
    if (messages.empty()) return std::nullopt;
    // Starts from a copy of the first message, so the loop begins at the second and adds no space
    // before the first: "A." and "B." give "A. B.".
    AppMessage joined = messages.front();
    for (std::size_t i = 1; i < messages.size(); ++i) {
        joined.text += " " + messages[i].text;
        joined.english += " " + messages[i].english;
    }
    return joined;
}

AppMessage AppMessage::signedIn(const std::string& email) { return make(AppText::signedInAs, {email}); }

// `names` fills a single mark, so several names must arrive already joined into one string.
AppMessage AppMessage::changedRestart(const std::string& names) {
    return make(AppText::changedRestartToFinish, {names});
}

// `count` picks the sentence but is not shown in it; 0 reads in the plural, as does 2. It must
// agree with the number of names joined in `names`, which is not checked here.
AppMessage AppMessage::removedRestart(const std::string& names, std::int64_t count) {
    return make(count == 1 ? AppText::removedUntilRestartOne : AppText::removedUntilRestartMany, {names});
}

namespace {
struct RefusalReply {
    std::string error;
    std::optional<std::string> code;
};
}  // namespace
}  // namespace korvel::app

namespace korvel::app::json {
// Ties the JSON names to the fields and stands before `fromReply`, whose `decode` works on this
// type.
KORVEL_APP_KEYS(RefusalReply, key("error", &T::error), key("code", &T::code));
}  // namespace korvel::app::json

namespace korvel::app {

// `status` is stored beside the words and decides nothing: {"error": "No"} with 403 gives the text
// "No", status 403 and no code.
std::optional<OutsideWords> OutsideWords::fromReply(std::string_view body, std::optional<int> status) {
    try {
        auto reply = json::decode<RefusalReply>(body);
        return OutsideWords{std::move(reply.error), status, std::move(reply.code)};
    } catch (const std::exception&) {
        // A body in another form, such as a proxy's HTML page, is an expected case, so the failed
        // decoding becomes "none" and `AccountError::reply` uses the application's sentence
        // instead.
        return std::nullopt;
    }
}

}  // namespace korvel::app
