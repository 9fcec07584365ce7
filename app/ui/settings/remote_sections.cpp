#include "app/ui/settings/remote_sections.h"

#include <algorithm>
#include <ctime>

#include <QStringList>

#include "app/ui/kit/text/qs.h"

namespace korvel::app::settings {

std::vector<RemoteSection> remoteSections(bool remoteOn, bool streamingOn, const std::optional<Remote>& remote) {
    if (!remoteOn) return {RemoteSection::off};
    if (!remote) return {RemoteSection::waiting};
    std::vector<RemoteSection> sections{RemoteSection::remote};
    if (remote->running) sections.push_back(RemoteSection::pairing);
    sections.push_back(RemoteSection::phones);
    sections.push_back(RemoteSection::guests);
    if (remote->running && streamingOn) sections.push_back(RemoteSection::playFromPhones);
    return sections;
}

namespace {
QString twoDigits(int value) { return QString("%1").arg(value, 2, 10, QChar('0')); }
}  // namespace

// Relative "Last seen" phrases: "just now", "5 minutes ago", "yesterday", "3 weeks ago"...
QString lastSeen(std::int64_t when, std::int64_t now) {
    const std::int64_t ago = std::max<std::int64_t>(0, now - when);
    auto unit = [](std::int64_t n, const char* one) {
        return n == 1 ? QString("1 %1 ago").arg(one) : QString("%1 %2s ago").arg(n).arg(one);
    };
    QString phrase;
    if (ago < 60) phrase = "just now";
    else if (ago < 3600) phrase = unit(ago / 60, "minute");
    else if (ago < 86400) phrase = unit(ago / 3600, "hour");
    else if (ago < 2 * 86400) phrase = "yesterday";
    else if (ago < 7 * 86400) phrase = unit(ago / 86400, "day");
    else if (ago < 30 * 86400) phrase = unit(ago / (7 * 86400), "week");
    else if (ago < 365 * 86400) phrase = unit(ago / (30 * 86400), "month");
    else phrase = unit(ago / (365 * 86400), "year");
    return "Last seen " + phrase;
}

QString guestDetail(const RemoteGuest& guest) {
    QString level = guest.level == GuestLevel::music           ? "Music"
                    : guest.level == GuestLevel::musicControls ? "Music + Controls"
                                                               : "Full";
    std::time_t end = static_cast<std::time_t>(guest.expiresAt);
    std::tm local{};
    localtime_r(&end, &local);
    return level + ", until " + twoDigits(local.tm_hour) + ":" + twoDigits(local.tm_min);
}

std::optional<QString> signInLine(const std::vector<std::string>& services) {
    if (services.empty()) return std::nullopt;
    QStringList names;
    for (const std::string& service : services) names << (service == "tidal" ? "TIDAL" : "Apple Music");
    return "Signed in to " + names.join(", ");
}

std::vector<QString> tidalAccountLines(const OwnAccount& account) {
    std::vector<QString> lines{account.name && !account.name->empty() ? qs(*account.name) : QString("Signed in")};
    if (account.country && !account.country->empty()) lines.push_back(qs(*account.country).toUpper());
    return lines;
}

QString revokeTitle(const std::optional<std::string>& name) {
    return "Revoke " + (name ? qs(*name) : QString("this phone")) + "?";
}

}  // namespace korvel::app::settings
