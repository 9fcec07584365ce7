/*
 * Turns settings model values into finished display strings and keeps no state between calls.
 * Fixed wording goes through `say`; wording that carries a value goes through
 * `AppMessage::filled`, which takes std::string values for its `%@` slots, and `qs` makes the
 * result a QString again. Each enum switch lets its last case break out, so the return after the
 * switch words that case and any value without a case of its own. The functions with an optional
 * result return nullopt when there is nothing to tell.
 */
#include "app/ui/settings/settings_texts.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <QLocale>

#include "app/client/app_message.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/text/say.h"

namespace korvel::app::settings {

QString settingsText(OutputKind kind) { return say(kind == OutputKind::headphones ? "Headphones" : "Speakers"); }

std::optional<QString> settingsMovedNote(const Volume& volume) {
    // The empty case is tested first, so the dereference is valid. Written as a negated `> 0`, the
    // test turns away NaN too, which `<= 0` would let through.
    if (!volume.movedDb || !(*volume.movedDb > 0)) return std::nullopt;
    // The digit count below comes from the value rounded to tenths: 2.5 gives 25, remainder 5, so
    // one digit; 2.96 gives 30, remainder 0, so it reads "3" and not "3.0".
    const double db = *volume.movedDb;
    // At most one fraction digit, and none when it would be a zero.
    const int digits = std::lround(db * 10) % 10 ? 1 : 0;
    return qs(AppMessage::filled("%@ dB moved to the device", {QLocale().toString(db, 'f', digits).toStdString()}).text);
}

QString settingsText(GuestLevel level) {
    switch (level) {
        case GuestLevel::music: return say("Music");
        case GuestLevel::musicControls: return say("Music + Controls");
        case GuestLevel::full: break;
    }
    return say("Full");
}

QString settingsDetail(const RemoteGuest& guest) {
    const std::time_t end = static_cast<std::time_t>(guest.expiresAt);
    // `localtime_r` fills this local struct, so no static buffer is shared with other threads.
    std::tm local{};
    localtime_r(&end, &local);
    const QString time = QString("%1:%2").arg(local.tm_hour, 2, 10, QChar('0')).arg(local.tm_min, 2, 10, QChar('0'));
    return qs(AppMessage::filled("%@, until %@", {settingsText(guest.level).toStdString(), time.toStdString()}).text);
}

QString settingsAllows(GuestAccess access) {
    switch (access) {
        case GuestAccess::ask: return say("A phone's Invite asks what its guests can do.");
        case GuestAccess::music: return say("Guests pick music and edit the queue.");
        case GuestAccess::musicControls:
            return say("Guests pick music and edit the queue, and also play, pause, skip and change the volume.");
        case GuestAccess::full: break;
    }
    return say("Guests can do everything, the EQ included, except invite others.");
}

// A state added to the enum without a case here would read as a port failure.
QString settingsText(RemoteHttps::State state) {
    using S = RemoteHttps::State;
    switch (state) {
        case S::provisioning: return say("Setting up");
        case S::waitingForDns: return say("Waiting for DNS");
        case S::issuing: return say("Getting a certificate");
        case S::ready: return say("Ready");
        case S::renewing: return say("Renewing the certificate");
        case S::updatingAddress: return say("Updating LAN address");
        case S::retrying: return say("Retrying");
        case S::expired: return say("Certificate expired");
        case S::keyUnavailable: return say("Key unavailable");
        case S::listenerFailed: break;
    }
    return say("Can't listen on the port");
}

// Each row pairs the choice's own name, nullopt for the automatic one, with its label, so a picked
// row can be told apart without parsing translated text.
std::vector<std::pair<std::optional<std::string>, QString>> settingsChoices(const RemoteLan& lan) {
    std::vector<std::pair<std::optional<std::string>, QString>> rows;
    for (const RemoteLan::Choice& choice : lan.choices()) {
        QString label;
        if (!choice.name) {
            label = say("Automatic");
        } else if (auto listed = std::find_if(lan.interfaces.begin(), lan.interfaces.end(),
                                              [&](const RemoteLan::Interface& i) { return i.name == *choice.name; });
                   listed != lan.interfaces.end()) {
            // The system's own name and address: nothing to translate.
            label = qs(listed->name) + " (" + qs(listed->address) + ")";
        } else {
            label = qs(AppMessage::filled("%@ (not connected)", {*choice.name}).text);
        }
        rows.emplace_back(choice.name, label);
    }
    return rows;
}

std::optional<QString> settingsWhy(const std::optional<AppleForPhones>& told) {
    // The order matters: `told` must be known before it is read, and a missing setup is reported
    // ahead of a missing storefront.
    if (!told)
        return say("This computer's player for phones isn't connected to korvel's sound engine yet, so phones can't "
                   "pick music here.");
    if (!told->setUp) return say("To let phones browse it, add its developer token to music.json in korvel's data folder.");
    if (!told->storefront)
        return say("Apple didn't confirm this computer's storefront, so phones can't browse Apple Music. Check the "
                   "developer token in music.json and the network; korvel asks again every minute.");
    return std::nullopt;
}

QString lastSeen(std::int64_t when, std::int64_t now) {
    // A `when` later than `now`, as clocks that disagree can give, counts as 0 and reads "just
    // now".
    const std::int64_t ago = std::max<std::int64_t>(0, now - when);
    // The singular is a whole phrase of its own; only the plural has a slot for the number.
    auto unit = [](std::int64_t n, const char* one, const char* many) {
        return n == 1 ? say(one) : qs(AppMessage::filled(many, {std::to_string(n)}).text);
    };
    QString phrase;
    // Limits rise, so the first one above the age decides, and division drops the remainder: 7199
    // seconds is "1 hour ago", 13 days "1 week ago", 364 days "12 months ago". "Yesterday" means
    // 24 to 48 hours elapsed, whatever the calendar day.
    if (ago < 60) phrase = say("just now");
    else if (ago < 3600) phrase = unit(ago / 60, "1 minute ago", "%@ minutes ago");
    else if (ago < 86400) phrase = unit(ago / 3600, "1 hour ago", "%@ hours ago");
    else if (ago < 2 * 86400) phrase = say("yesterday");
    else if (ago < 7 * 86400) phrase = unit(ago / 86400, "1 day ago", "%@ days ago");
    else if (ago < 30 * 86400) phrase = unit(ago / (7 * 86400), "1 week ago", "%@ weeks ago");
    else if (ago < 365 * 86400) phrase = unit(ago / (30 * 86400), "1 month ago", "%@ months ago");
    else phrase = unit(ago / (365 * 86400), "1 year ago", "%@ years ago");
    return qs(AppMessage::filled("Last seen %@", {phrase.toStdString()}).text);
}

}  // namespace korvel::app::settings
