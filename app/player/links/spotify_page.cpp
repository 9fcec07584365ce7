/*
 * Turns the text of a web page into a typed description by gathering its meta tags into a map and
 * choosing one of three builders from them. The parser splits the description at its middle dots
 * and passes the parts, the tags, the page title and the release year on. Artist signs are tested
 * first, then song, then album, and the first that fits decides the result. A builder prefers some
 * sources over others and gives none when the title or artist ends up missing or empty.
 */
#include "app/player/links/spotify_page.h"

#include <vector>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "app/player/links/blanks.h"

namespace korvel::app {

namespace {

using LinkKind = MusicLink::Kind;

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string s(const QString& text) { return text.toStdString(); }


// The first match's group 1 of `pattern` in `text`, or none.
std::optional<QString> group(const QRegularExpression& pattern, const QString& text) {
    auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

// Four characters that read as a whole number: "1997" passes, "song" and "10 songs" do not.
bool isYear(const QString& text) {
    if (text.size() != 4) return false;
    bool ok = false;
    text.toInt(&ok);
    return ok;
}

const std::string* value(const std::map<std::string, std::string>& tags, const std::string& key) {
    auto found = tags.find(key);
    return found == tags.end() ? nullptr : &found->second;
}

// The name fills both title and artist, which keeps the rule that neither is empty. The twitter
// tag is consulted when og:title is absent, not when it is empty.
std::optional<SpotifyPage> artistPage(const std::map<std::string, std::string>& tags) {
    const std::string* name = value(tags, "og:title");
    if (name == nullptr) name = value(tags, "twitter:title");
    if (name == nullptr || name->empty()) return std::nullopt;
    return SpotifyPage{LinkKind::artist, *name, *name, std::nullopt, std::nullopt, std::nullopt};
}

std::optional<SpotifyPage> albumPage(const std::map<std::string, std::string>& tags, const QStringList& parts,
                                     const std::optional<QString>& pageTitle, const std::optional<std::string>& released) {
    // The second group is lazy so that the optional ending stays out of the artist: "Blue Hour -
    // Album by Ann Lee | Spotify" gives "Blue Hour" and "Ann Lee".
    static const QRegularExpression pattern(
        R"(^(?:Listen to )?(.+) - (?:Album|Single|EP|Compilation) by (.+?)(?: \| Spotify)?$)",
        QRegularExpression::CaseInsensitiveOption);
    const std::string* ogTitle = value(tags, "og:title");
    std::vector<QString> candidates;
    if (ogTitle) candidates.push_back(q(*ogTitle));
    if (pageTitle) candidates.push_back(*pageTitle);
    QRegularExpressionMatch match;
    // Stops at the first candidate that fits, so og:title wins over the page title. With no fit,
    // or no candidates, hasMatch stays false for the fallbacks below.
    for (const QString& candidate : candidates) {
        match = pattern.match(candidate);
        if (match.hasMatch()) break;
    }
    std::optional<QString> title;
    if (match.hasMatch())
        title = match.captured(1);
    else if (ogTitle)
        title = q(*ogTitle).remove(QRegularExpression(R"( \| Spotify$)"));
    // A page without a description arrives as one empty part, so parts[0] exists but may be empty;
    // the matched title then supplies the artist.
    std::optional<QString> artist;
    if (!parts[0].isEmpty())
        artist = parts[0];
    else if (match.hasMatch())
        artist = match.captured(2);
    std::optional<std::string> year = released;
    if (!year && parts.size() >= 3 && isYear(parts[2])) year = s(parts[2]);
    if (!title || title->isEmpty() || !artist || artist->isEmpty()) return std::nullopt;
    return SpotifyPage{LinkKind::album, s(*title), s(*artist), std::nullopt, year, std::nullopt};
}

// Expects parts such as "Ann Lee", "Day", "Song", "2021". The type tag alone can lead here with
// fewer parts, so the sizes are checked before parts are used.
std::optional<SpotifyPage> songPage(const std::map<std::string, std::string>& tags, const QStringList& parts,
                                    const std::optional<QString>& pageTitle, const std::optional<std::string>& released) {
    static const QRegularExpression pattern(R"(^(.+) - song(?: and lyrics)? by (.+) \| Spotify$)");
    QRegularExpressionMatch match;
    if (pageTitle) match = pattern.match(*pageTitle);
    std::optional<std::string> title;
    if (const std::string* og = value(tags, "og:title"))
        title = *og;
    else if (match.hasMatch())
        title = s(match.captured(1));
    std::optional<std::string> artist;
    if (const std::string* musician = value(tags, "music:musician_description"))
        artist = *musician;
    else if (parts.size() >= 3)
        artist = s(parts[0]);
    else if (match.hasMatch())
        artist = s(match.captured(2));
    std::optional<std::string> album;
    // An album name may itself hold the separator, so all between the artist and the last two
    // parts is joined again: of five parts, mid(1, 2) takes the second and third.
    if (parts.size() >= 4) album = s(parts.mid(1, parts.size() - 3).join(QString::fromUtf8(" \u00b7 ")));
    std::optional<std::string> year = released;
    if (!year && isYear(parts.back())) year = s(parts.back());
    std::optional<double> duration;
    if (const std::string* length = value(tags, "music:duration")) {
        bool ok = false;
        const double seconds = q(*length).toDouble(&ok);
        // A length that is no number leaves the duration unset; the song is still returned.
        if (ok) duration = seconds;
    }
    if (!title || title->empty() || !artist || artist->empty()) return std::nullopt;
    return SpotifyPage{LinkKind::song, *title, *artist, album, year, duration};
}

}  // namespace

std::string SpotifyPage::decode(std::string_view text) {
    // Text without an ampersand is returned as it came, with no conversion to QString and back.
    if (text.find('&') == std::string_view::npos) return std::string(text);
    static const QRegularExpression reference(R"(&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);)");
    static const std::map<QString, QString> names = {{"amp", "&"},   {"quot", "\""}, {"apos", "'"},
                                                     {"lt", "<"},    {"gt", ">"},    {"nbsp", QString(QChar(0xA0))}};
    const QString source = q(text);
    QString out;
    qsizetype at = 0;
    // `at` is the end of the last reference handled. Replaced text is not scanned again, so
    // "&amp;lt;" becomes "&lt;" and not "<".
    for (auto it = reference.globalMatch(source); it.hasNext();) {
        auto match = it.next();
        out += source.mid(at, match.capturedStart() - at);
        at = match.capturedEnd();
        const QString name = match.captured(1);
        std::optional<QString> replaced;
        if (name.startsWith('#')) {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            bool ok = false;
            // Skips "#" or "#x" before reading the digits: "&#39;" and "&#x27;" both give 39, the
            // apostrophe.
            const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            // Surrogates and values above 0x10FFFF are not characters, and digits too large for
            // uint fail the conversion; such references keep their original text.
            if (ok && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                const char32_t scalar = code;
                replaced = QString::fromUcs4(&scalar, 1);
            }
        } else if (auto found = names.find(name.toLower()); found != names.end()) {
            replaced = found->second;
        }
        out += replaced.value_or(match.captured(0));
    }
    out += source.mid(at);
    return s(out);
}

std::map<std::string, std::string> SpotifyPage::tags(std::string_view body) {
    constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;
    static const QRegularExpression meta(R"(<meta\s[^>]*>)", caseless);
    static const QRegularExpression property(R"re(\bproperty\s*=\s*"([^"]*)")re", caseless);
    static const QRegularExpression name(R"re(\bname\s*=\s*"([^"]*)")re", caseless);
    static const QRegularExpression content(R"re(\bcontent\s*=\s*"([^"]*)")re", caseless);
    std::map<std::string, std::string> out;
    const QString text = q(body);
    for (auto it = meta.globalMatch(text); it.hasNext();) {
        const QString tag = it.next().captured(0);
        std::optional<QString> key = group(property, tag);
        if (!key) key = group(name, tag);
        if (!key) continue;
        const std::optional<QString> found = group(content, tag);
        // A tag without content is passed over before its key is stored, so a later tag with the
        // same key can still supply the value.
        if (!found || out.contains(s(*key))) continue;
        // Decoding comes before trimming, so a blank written as a reference, such as "&nbsp;" at
        // either end, is removed too.
        out.emplace(s(*key), s(q(decode(s(*found))).trimmed()));
    }
    return out;
}

std::optional<SpotifyPage> SpotifyPage::parse(std::string_view body) {
    const auto meta = tags(body);
    const std::string* type = value(meta, "og:type");
    const std::string* description = value(meta, "og:description");
    // Splitting an empty string still gives one empty part, so parts[0] and parts.back() are valid
    // here and in the builders.
    QStringList parts = q(description ? *description : std::string()).split(QString::fromUtf8(" \u00b7 "));
    for (QString& part : parts) part = trimBlanks(part);
    const QString first = parts[0].toLower();
    const std::string* url = value(meta, "og:url");

    if ((type && *type == "music.musician") || first == "artist" || (url && url->find("/artist/") != std::string::npos))
        return artistPage(meta);

    static const QRegularExpression titlePattern(R"(<title[^>]*>([^<]*)</title>)");
    std::optional<QString> pageTitle;
    if (auto found = group(titlePattern, q(body))) pageTitle = q(decode(s(*found)));
    std::optional<std::string> released;
    // Keeps the first four characters: "2021-05-07" gives "2021". A shorter date is ignored,
    // leaving the builders to look for a year in the parts.
    if (const std::string* date = value(meta, "music:release_date"); date && q(*date).size() >= 4)
        released = s(q(*date).left(4));

    // The word is looked for second from the end because an album name may span several parts.
    // Testing this before albums matters: "Ann Lee · Single · Song · 2021" is a song on an album
    // called "Single", which the test below would take for a single.
    if ((type && *type == "music.song") || (parts.size() >= 3 && parts[parts.size() - 2].toLower() == "song"))
        return songPage(meta, parts, pageTitle, released);
    static const QStringList albumWords = {"album", "single", "ep", "compilation"};
    if ((type && *type == "music.album") || (parts.size() >= 2 && albumWords.contains(parts[1].toLower())))
        return albumPage(meta, parts, pageTitle, released);
    return std::nullopt;
}

}  // namespace korvel::app
