/*
 * Turns pasted text into a MusicLink from the URL alone: its scheme, host, path and, for Apple
 * Music, one query item. MusicLink::parse picks the service by exact host and hands the path
 * segments to that service's helper, which drops optional leading segments and then matches a kind
 * word and an id. Ids are checked for their shape, not for whether the item exists. Whatever fits
 * no rule ends in notMusic, which throws, so a link that is returned has passed its service's
 * checks.
 */
#include "app/system/music_link.h"

#include <algorithm>
#include <vector>

#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace korvel::app {

namespace {

using LinkKind = MusicLink::Kind;

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Changes only A to Z; other bytes, such as those of UTF-8 text, pass through whatever the locale.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
    return text;
}

[[noreturn]] void notMusic() { throw LinkError(LinkError::Case::notMusic); }

const std::vector<std::string> spotifyWeb = {"open.spotify.com", "play.spotify.com"};
const std::vector<std::string> spotifyShort = {"spotify.link", "spoti.fi"};
const std::vector<std::string> appleMusic = {"music.apple.com", "geo.music.apple.com", "embed.music.apple.com"};
const std::vector<std::string> tidal = {"tidal.com", "listen.tidal.com"};

bool among(const std::vector<std::string>& hosts, const std::string& host) {
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

// Needs a kind word followed directly by its id; segments after those two are ignored. The kind
// word matches in any case, but the id is kept as written.
MusicLink spotify(std::vector<std::string> segments) {
    if (!segments.empty() && lower(segments[0]) == "embed") segments.erase(segments.begin());
    if (segments.size() < 2) notMusic();
    static const std::vector<std::pair<std::string, LinkKind>> words = {
        {"track", LinkKind::song}, {"album", LinkKind::album}, {"artist", LinkKind::artist}, {"playlist", LinkKind::playlist}};
    const std::string word = lower(segments[0]);
    for (const auto& [name, kind] : words)
        if (word == name && MusicLink::isSpotifyID(segments[1])) return {MusicLink::Spotify{kind, segments[1]}};
    notMusic();
}

// Reads an optional storefront, then the kind word, then the id. `song` is the link's "i" query
// item and counts only for album links.
MusicLink apple(std::vector<std::string> segments, const std::optional<std::string>& song) {
    std::optional<std::string> storefront;
    if (!segments.empty()) {
        const QString first = QString::fromStdString(segments[0]);
        // Two letters in front are taken as the storefront, so "/us/album/name/123" leaves "album"
        // as the kind word. Without them the storefront stays unset.
        if (first.size() == 2 && first[0].isLetter() && first[1].isLetter()) {
            storefront = first.toLower().toStdString();
            segments.erase(segments.begin());
        }
    }
    if (segments.empty()) notMusic();
    const std::string word = lower(segments[0]);
    // Library links name no catalogue item. A playlist among them gets its own error, because its
    // sentence tells the user how to share it instead.
    if (word == "library") {
        for (const std::string& s : segments)
            if (lower(s) == "playlist") throw LinkError(LinkError::Case::libraryPlaylist);
        notMusic();
    }
    // The id is the last segment, which skips a readable name in between. With the kind word alone
    // the id is empty and fails each check below.
    std::string id = segments.size() >= 2 ? segments.back() : std::string();
    // An id written as "id123" becomes "123", so that it can pass the digits-only check.
    if (lower(id).starts_with("id")) id.erase(0, 2);
    if (word == "playlist" && MusicLink::isApplePlaylistID(id)) return {MusicLink::Apple{LinkKind::playlist, id, storefront}};
    if (word == "playlist" && id.starts_with("p.")) throw LinkError(LinkError::Case::libraryPlaylist);
    if (word == "artist" && MusicLink::isCatalogID(id)) return {MusicLink::Apple{LinkKind::artist, id, storefront}};
    if (word == "album" && MusicLink::isCatalogID(id)) {
        // An album link with a valid "i" means one song: "/album/name/123?i=456" gives song 456.
        // If "i" is not a catalogue id, the link still gives album 123.
        if (song && MusicLink::isCatalogID(*song)) return {MusicLink::Apple{LinkKind::song, *song, storefront}};
        return {MusicLink::Apple{LinkKind::album, id, storefront}};
    }
    if (word == "song" && MusicLink::isCatalogID(id)) return {MusicLink::Apple{LinkKind::song, id, storefront}};
    notMusic();
}

// A track is looked for anywhere in the path and wins over what stands before it:
// "/album/12/track/34" gives song 34. Only the first "track" counts; if no valid id follows it,
// the first two segments decide.
MusicLink tidalLink(std::vector<std::string> segments) {
    if (!segments.empty() && lower(segments[0]) == "browse") segments.erase(segments.begin());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (lower(segments[i]) != "track") continue;
        if (i + 1 < segments.size() && MusicLink::isCatalogID(segments[i + 1]))
            return {MusicLink::Tidal{LinkKind::song, segments[i + 1]}};
        break;
    }
    if (segments.size() < 2) notMusic();
    const std::string word = lower(segments[0]);
    const std::string& id = segments[1];
    if (word == "album" && MusicLink::isCatalogID(id)) return {MusicLink::Tidal{LinkKind::album, id}};
    if (word == "artist" && MusicLink::isCatalogID(id)) return {MusicLink::Tidal{LinkKind::artist, id}};
    // Playlist ids are lowered, so two spellings of one id compare equal; mix ids below keep their
    // case.
    if (word == "playlist" && MusicLink::isTidalPlaylistID(lower(id))) return {MusicLink::Tidal{LinkKind::playlist, lower(id)}};
    if (word == "mix" && MusicLink::isTidalPlaylistID(id)) return {MusicLink::Tidal{LinkKind::playlist, id}};
    notMusic();
}

}  // namespace

std::string_view MusicLink::name(LinkKind kind) {
    switch (kind) {
        case LinkKind::song: return "song";
        case LinkKind::album: return "album";
        case LinkKind::artist: return "artist";
        case LinkKind::playlist: return "playlist";
    }
    return "song";
}

// Inverts name() by trying each kind, so the two can't drift apart. The match is exact: "Song"
// gives none.
std::optional<MusicLink::Kind> MusicLink::kind(std::string_view text) {
    for (LinkKind k : {LinkKind::song, LinkKind::album, LinkKind::artist, LinkKind::playlist})
        if (name(k) == text) return k;
    return std::nullopt;
}

bool MusicLink::isSpotifyID(std::string_view text) {
    return text.size() == 22 && std::all_of(text.begin(), text.end(), isAsciiAlnum);
}

bool MusicLink::isApplePlaylistID(std::string_view text) {
    return text.starts_with("pl.") && text.size() >= 4 && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return isAsciiAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Accepts hex digits grouped 8-4-4-4-12 by dashes, or 16 to 40 hex digits without dashes. The
// split keeps empty pieces, so a doubled dash changes the count or a length and fails.
bool MusicLink::isTidalPlaylistID(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (;;) {
        std::size_t dash = text.find('-', from);
        pieces.push_back(text.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
        if (dash == std::string_view::npos) break;
        from = dash + 1;
    }
    const std::size_t uuid[] = {8, 4, 4, 4, 12};
    if (pieces.size() == 5) {
        bool fits = true;
        for (std::size_t i = 0; i < 5; ++i)
            fits = fits && pieces[i].size() == uuid[i] && std::all_of(pieces[i].begin(), pieces[i].end(), isHex);
        if (fits) return true;
    }
    return text.size() >= 16 && text.size() <= 40 && std::all_of(text.begin(), text.end(), isHex);
}

// Ids stay text throughout: 20 digits can exceed what a 64-bit integer holds.
bool MusicLink::isCatalogID(std::string_view text) {
    return !text.empty() && text.size() <= 20 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

MusicLink MusicLink::parse(std::string_view text) {
    const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    // Strict mode makes malformed text invalid, where Qt's tolerant mode would try to repair it.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) notMusic();
    const QString scheme = url.scheme().toLower();
    if (scheme != "https" && scheme != "http") notMusic();
    std::string host = url.host().toLower().toStdString();
    if (host.empty()) notMusic();
    if (host.starts_with("www.")) host.erase(0, 4);
    std::vector<std::string> segments;
    // Empty parts are skipped, so doubled or trailing slashes don't shift the segments that the
    // helpers index.
    for (const QString& piece : url.path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts)) segments.push_back(piece.toStdString());

    if (among(spotifyWeb, host)) {
        // A language prefix such as "intl-de" goes first; spotify() can then still drop an "embed"
        // behind it.
        if (!segments.empty() && lower(segments[0]).starts_with("intl-")) segments.erase(segments.begin());
        return spotify(std::move(segments));
    }
    if (among(spotifyShort, host)) {
        // A short link is exactly one segment of letters and digits. The code is kept as written,
        // since no kind or id can be read from it.
        if (segments.size() != 1) notMusic();
        const QString code = QString::fromStdString(segments[0]);
        for (QChar c : code)
            if (!c.isLetterOrNumber()) notMusic();
        return {SpotifyShort{segments[0]}};
    }
    if (among(appleMusic, host)) {
        std::optional<std::string> song;
        // The first "i" item decides, even when it is empty; an empty one leaves `song` unset, and
        // the link is read as an album.
        for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            if (name == "i") {
                if (!value.isEmpty()) song = value.toStdString();
                break;
            }
        return apple(std::move(segments), song);
    }
    if (among(tidal, host)) return tidalLink(std::move(segments));
    notMusic();
}

// The visitor has one overload for each alternative, so adding a service to the variant won't
// compile until it has words here.
std::string MusicLink::described() const {
    struct Words {
        std::string operator()(const Spotify& l) const { return "Spotify " + std::string(name(l.kind)); }
        std::string operator()(const SpotifyShort&) const { return "Spotify short link"; }
        std::string operator()(const Apple& l) const { return "Apple Music " + std::string(name(l.kind)); }
        std::string operator()(const Tidal& l) const { return "TIDAL " + std::string(name(l.kind)); }
    };
    return std::visit(Words{}, link);
}

// The base class is initialised before the members, so sentence() reads the parameter before it is
// moved into `service`.
LinkError::LinkError(Case which, std::string service)
    : std::runtime_error(sentence(which, service)), which(which), service(std::move(service)) {}

std::string LinkError::sentence(Case which, const std::string& service) {
    switch (which) {
        // The only case that uses `service`: exactly "tidal" names TIDAL, anything else Apple
        // Music.
        case Case::notOnMac:
            return "This computer doesn't play " + std::string(service == "tidal" ? "TIDAL" : "Apple Music") +
                   ", so it can't open that playlist.";
        case Case::notMusic: return "That link isn't a song, album, artist or playlist korvel can find.";
        case Case::unreadable: return "Couldn't read that Spotify link.";
        case Case::unreadablePlaylist: return "Couldn't read that Spotify playlist. It may be private.";
        case Case::libraryPlaylist:
            return "Couldn't read that Apple Music playlist: it's in someone's library. Share it with Copy Link in Music instead.";
        case Case::notFound: return "Couldn't find this on Apple Music or TIDAL.";
        case Case::busy: return "Too many links at once. Try again in a minute.";
    }
    return {};
}

}  // namespace korvel::app
