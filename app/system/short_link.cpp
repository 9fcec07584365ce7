/*
 * Resolves a short code by reading the page behind it and trying the page's final address first,
 * then its body.
 */
#include "app/system/short_link.h"

#include <QRegularExpression>
#include <QString>

namespace korvel::app {

std::optional<std::string> spotifyLinkIn(std::string_view body) {
    // A language part such as intl-de is optional, and the match ends after the 22-character id,
    // so a query behind it is left out.
    static const QRegularExpression link(
        R"(https://open\.spotify\.com/(?:intl-[a-z-]+/)?(?:track|album|artist|playlist)/[A-Za-z0-9]{22})",
        QRegularExpression::CaseInsensitiveOption);
    auto match = link.match(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(0).toStdString();
}

namespace {
// A text that does not parse and a link of another kind both give none, so the caller can go on to
// its next candidate.
std::optional<MusicLink> spotifyOf(const std::string& text) {
    try {
        MusicLink parsed = MusicLink::parse(text);
        if (std::holds_alternative<MusicLink::Spotify>(parsed.link)) return parsed;
    } catch (const LinkError&) {
    }
    return std::nullopt;
}
}  // namespace

Task<MusicLink> expandShortLink(MusicLink::SpotifyShort link, PageReader read, std::string base) {
    std::optional<FetchedPage> page;
    try {
        // Encoding keeps the code one path segment: a slash in it becomes %2F.
        auto reading = read(base + QString::fromStdString(link.code).toUtf8().toPercentEncoding().toStdString());
        page = co_await std::move(reading);
    } catch (const LinkError&) {
        throw;  // the reader's own verdict (busy)
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        throw LinkError(LinkError::Case::unreadable);
    }
    // Each failure above throws, so `page` holds a value from here on.
    if (auto found = spotifyOf(page->url)) co_return *found;
    if (auto inBody = spotifyLinkIn(page->body))
        if (auto found = spotifyOf(*inBody)) co_return *found;
    throw LinkError(LinkError::Case::unreadable);
}

}  // namespace korvel::app
