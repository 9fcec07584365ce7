/*
 * Turns plain values of the remote's state into the list of sections and the texts of rows,
 * without touching a widget or the store.
 */
#include "app/ui/settings/remote_sections.h"

#include <algorithm>

#include <QStringList>

#include "app/ui/kit/text/qs.h"

namespace korvel::app::settings {

std::vector<RemoteSection> remoteSections(bool remoteOn, bool streamingOn, const std::optional<Remote>& remote) {
    if (!remoteOn) return {RemoteSection::off};
    if (!remote) return {RemoteSection::waiting};
    std::vector<RemoteSection> sections{RemoteSection::remote};
    // While the listener is stopped the list is remote, phones, guests: pairing needs a running
    // listener, but those already paired stay in view.
    if (remote->running) sections.push_back(RemoteSection::pairing);
    sections.push_back(RemoteSection::phones);
    sections.push_back(RemoteSection::guests);
    if (remote->running && streamingOn) sections.push_back(RemoteSection::playFromPhones);
    return sections;
}

std::optional<QString> signInLine(const std::vector<std::string>& services) {
    if (services.empty()) return std::nullopt;
    QStringList names;
    // Any id other than "tidal" reads as Apple Music, and the order given is kept.
    for (const std::string& service : services) names << (service == "tidal" ? "TIDAL" : "Apple Music");
    return "Signed in to " + names.join(", ");
}

// Empty strings count as missing. A username with the country "no" and no e-mail gives the
// username and then "NO".
std::vector<QString> tidalAccountLines(const OwnAccount& account) {
    const auto given = [](const std::optional<std::string>& text) { return text && !text->empty(); };
    const bool named = given(account.name);
    const QString title = named ? qs(*account.name) : given(account.email) ? qs(*account.email) : QString("Signed in");
    QStringList details;
    // The e-mail address only beside the username: as the title it isn't said twice.
    if (named && given(account.email)) details << qs(*account.email);
    if (given(account.country)) details << qs(*account.country).toUpper();
    return {title, details.join(", ")};
}

QString revokeTitle(const std::optional<std::string>& name) {
    return "Revoke " + (name ? qs(*name) : QString("this phone")) + "?";
}

}  // namespace korvel::app::settings
