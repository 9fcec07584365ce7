/*
 * Judges candidates by text: titles and artist names are folded to plain lower-case words, and a
 * candidate must agree in core title and in one artist before it gets points. Version words,
 * album, year, length and playability then move the points up or down, and the best total wins.
 * Artists skip the points and are compared by name alone. The search text is cut more loosely than
 * the comparison, so that other versions turn up and the points can sort them.
 */
#include "app/player/links/link_match.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "app/player/links/blanks.h"

namespace korvel::app::LinkMatch {

namespace {

using LinkKind = MusicLink::Kind;
constexpr auto caseless = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

QString qText(const std::string& text) { return QString::fromStdString(text); }

// Written as the folded form writes them, in lower case and without marks, since they are looked
// up among folded words.
const std::set<std::string>& versions() {
    static const std::set<std::string> words = {"live",  "remix",   "remixed", "acoustic",   "instrumental", "karaoke",
                                                "demo",  "unplugged", "edit",  "mix",        "reprise",      "slowed",
                                                "sped",  "orchestral", "cover", "mono",      "stripped"};
    return words;
}

// The title without its bracketed parts and what follows its first " - ".
QString withoutTail(const std::string& title) {
    // Takes the blanks before a bracket along with it: "Song (Live) [Mono] - Edit" becomes "Song -
    // Edit", and the cut at the dash leaves "Song".
    static const QRegularExpression brackets(R"(\s*[\(\[][^\)\]]*[\)\]])", QRegularExpression::UseUnicodePropertiesOption);
    QString rest = qText(title).remove(brackets);
    if (qsizetype dash = rest.indexOf(" - "); dash >= 0) rest = rest.left(dash);
    return rest;
}

// Expects the folded form, in lower case: "the who" gives "who", while "the" alone has no blank
// after it and stays.
std::string withoutThe(std::string name) { return name.rfind("the ", 0) == 0 ? name.substr(4) : name; }

// The whole text counts as one name beside its parts, so a duo with "and" in its name matches as a
// whole or by either half. An empty text puts an empty string in the set.
std::set<std::string> names(const std::string& text) {
    std::set<std::string> out = {withoutThe(normalized(text))};
    for (const std::string& one : artists(text)) out.insert(withoutThe(one));
    return out;
}

std::set<std::string> words(const std::string& form) {
    std::set<std::string> out;
    for (const QString& word : qText(form).split(' ', Qt::SkipEmptyParts)) out.insert(word.toStdString());
    return out;
}

std::string blankless(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}


}  // namespace

// "Beyoncé & JAY-Z" becomes "beyonce and jay z". The "&" is replaced before the letter filter,
// which would turn it into a blank, and apostrophes are removed first so that "Don't" gives "dont"
// and not "don t".
std::string normalized(const std::string& text) {
    // Compatibility decomposition folds width; the marks it splits off are the accents.
    QString folded;
    for (QChar c : qText(text).normalized(QString::NormalizationForm_KD))
        if (c.category() != QChar::Mark_NonSpacing) folded += c;
    folded = folded.toCaseFolded();
    folded.replace('&', " and ");
    folded.remove(QChar(0x27)).remove(QChar(0x2019));
    QString out;
    for (QChar c : folded) out += c.isLetterOrNumber() ? c : QChar(' ');
    return out.split(' ', Qt::SkipEmptyParts).join(' ').toStdString();
}

std::string core(const std::string& title) {
    // Needs a blank on both sides, so a word that merely contains "feat" isn't cut. A bracketed
    // "(feat. X)" has gone with the brackets by now.
    static const QRegularExpression featuring(R"(\s(?:feat\.?|ft\.|featuring)\s)", caseless);
    QString rest = withoutTail(title);
    if (auto match = featuring.match(rest); match.hasMatch()) rest = rest.left(match.capturedStart());
    std::string out = normalized(rest.toStdString());
    // A title that is all brackets, such as "(Intro)", leaves nothing; the whole title then gives
    // "intro", so that two such titles don't match as empty texts.
    return out.empty() ? normalized(title) : out;
}

std::vector<std::string> artists(const std::string& text) {
    // Each joining word or sign becomes "|", then the text is split there: "A feat. B & C" gives
    // "a", "b" and "c".
    static const QRegularExpression joins(R"(\s*(?:,|&|\band\b|\bx\b|\bwith\b|\bfeat\.?|\bft\.|\bfeaturing\b)\s*)", caseless);
    std::vector<std::string> out;
    for (const QString& piece : qText(text).replace(joins, "|").split('|', Qt::SkipEmptyParts))
        if (std::string form = normalized(piece.toStdString()); !form.empty()) out.push_back(form);
    return out;
}

// One shared name is enough, as services differ in how many artists they list. Empty names are
// skipped, or two missing artists would count as the same.
bool sameArtist(const std::string& a, const std::string& b) {
    const std::set<std::string> left = names(a);
    for (const std::string& name : names(b))
        if (!name.empty() && left.contains(name)) return true;
    return false;
}

// "Song (Live)" gives "live", but "Live Forever" gives nothing, because there the word belongs to
// the core.
std::set<std::string> extras(const std::string& title) {
    const std::set<std::string> inCore = words(core(title));
    std::set<std::string> out;
    for (const std::string& word : words(normalized(title)))
        if (!inCore.contains(word) && versions().contains(word)) out.insert(word);
    return out;
}

// The same title, album and length give 14 + 2 + 2 = 18. "Song (Live)" for a wanted "Song" starts
// at 10 and loses 6 for "live", so it has 4 before the other points. A low or negative total is
// still a candidate; only a failed check above the points gives none.
std::optional<int> score(const Wanted& wanted, const BrowseItem& item) {
    if (wanted.kind != LinkKind::song && wanted.kind != LinkKind::album) return std::nullopt;
    const BrowseItem::Kind kind = wanted.kind == LinkKind::song ? BrowseItem::Kind::song : BrowseItem::Kind::album;
    if (item.kind != kind || core(item.title) != core(wanted.title)) return std::nullopt;
    if (!sameArtist(wanted.artist, item.artist.value_or(item.subtitle))) return std::nullopt;
    int points = normalized(item.title) == normalized(wanted.title) ? 14 : 10;
    const std::set<std::string> mine = extras(wanted.title);
    const std::set<std::string> theirs = extras(item.title);
    std::vector<std::string> differing;
    // Needs both ranges sorted, which the sets are. A version word on either side alone costs 6,
    // one on both sides costs nothing.
    std::set_symmetric_difference(mine.begin(), mine.end(), theirs.begin(), theirs.end(), std::back_inserter(differing));
    points -= 6 * static_cast<int>(differing.size());
    if (wanted.kind == LinkKind::album) {
        // Compares the start of the date, so the year "2011" fits "2011-05-02".
        if (wanted.year && item.released && item.released->rfind(*wanted.year, 0) == 0) points += 2;
    } else {
        if (wanted.album && item.album && core(*wanted.album) == core(*item.album)) points += 2;
        if (wanted.duration && item.duration) {
            // Up to 3 seconds apart adds 2 and more than 15 takes 2 away; anything between changes
            // nothing.
            const double apart = std::fabs(*wanted.duration - *item.duration);
            if (apart <= 3) points += 2;
            if (apart > 15) points -= 2;
        }
    }
    // A single point: it settles a tie in favour of the item that plays, without outweighing a
    // better match.
    if (!item.playable) points -= 1;
    return points;
}

std::optional<BrowseItem> best(const Wanted& wanted, const std::vector<BrowseItem>& items) {
    if (wanted.kind == LinkKind::artist) return artist(wanted.title, items);
    std::optional<BrowseItem> chosen;
    std::optional<int> top;
    for (const BrowseItem& item : items)
        if (auto points = score(wanted, item); points && (!top || *points > *top)) {
            top = points;
            chosen = item;
        }
    return chosen;
}

// An exact name wins wherever it stands in the list. Only the first artist may also match with
// blanks ignored, as "AC/DC" ("ac dc") does for "ACDC".
std::optional<BrowseItem> artist(const std::string& name, const std::vector<BrowseItem>& items) {
    std::vector<const BrowseItem*> artistItems;
    for (const BrowseItem& item : items)
        if (item.kind == BrowseItem::Kind::artist) artistItems.push_back(&item);
    const std::string key = withoutThe(normalized(name));
    if (key.empty()) return std::nullopt;
    for (const BrowseItem* item : artistItems)
        if (withoutThe(normalized(item->title)) == key) return *item;
    if (!artistItems.empty() && blankless(withoutThe(normalized(artistItems[0]->title))) == blankless(key))
        return *artistItems[0];
    return std::nullopt;
}

// "Song (Live)" by "A, B" is searched as "Song A". A title that the cut leaves blank is sent
// whole.
std::string query(const Wanted& wanted) {
    QString text;
    if (wanted.kind == LinkKind::artist) {
        text = qText(wanted.title);
    } else {
        QString title = withoutTail(wanted.title);
        if (trimBlanks(title).isEmpty()) title = qText(wanted.title);
        const QStringList pieces = qText(wanted.artist).split(',', Qt::SkipEmptyParts);
        const QString artist = pieces.isEmpty() ? qText(wanted.artist) : pieces[0];
        text = trimBlanks(title + ' ' + artist);
    }
    return text.left(100).toStdString();
}

}  // namespace korvel::app::LinkMatch
