#include "app/ui/settings/remote_sections.h"

#include <algorithm>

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
