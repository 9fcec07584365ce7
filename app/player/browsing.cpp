/*
 * Turns lists of items the caller has already fetched into browse pages of titled sections, and
 * settles small questions about ids, dates and text. Nothing is kept between calls: a page is made
 * from the arguments alone, and a section's `more` is the offset at which its next page starts.
 * Paging comes in two forms: `artist` cuts its albums with `slice` from a list held from its
 * start, while `search` and `library` get lists that already begin at `offset` and work out only
 * the next one.
 */
#include "app/player/browsing.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>

#include "app/system/music_link.h"
#include "base/json.h"

namespace korvel::app::Browsing {

namespace {

// offset + step without passing the largest offset (the daemon never sends one near it).
std::int64_t after(std::int64_t offset, std::int64_t step) {
    // Subtracting from the limit keeps the test itself from overflowing. This needs a `step` of
    // zero or more, which `slice` ensures by raising a negative size to zero.
    return offset > std::numeric_limits<std::int64_t>::max() - step ? std::numeric_limits<std::int64_t>::max()
                                                                     : offset + step;
}

BrowseSection section(std::string id, std::string title, std::vector<BrowseItem> items,
                      std::optional<std::int64_t> more = std::nullopt) {
    return BrowseSection{std::move(id), std::move(title), std::move(items), more};
}

// A non-empty list as a section of all its items.
void addWhole(BrowsePage& page, const char* id, const char* title, const std::vector<BrowseItem>& items) {
    if (!items.empty()) page.sections.push_back(section(id, title, items));
}

// The text form of a loosely typed parameter: a string as it is, a whole number in decimal.
std::optional<std::string> textOf(const json::Value& v) {
    if (v.is_string()) return v.get<std::string>();
    // Asked before the signed case, so a value above the signed 64-bit maximum keeps its digits.
    // Fractions, booleans and null give none.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return std::nullopt;
}

// An optional sign, then at least one digit, within a signed 64-bit integer.
bool isWholeNumber(std::string_view text) {
    // `from_chars` reads a minus but no plus, so a leading plus is dropped below. Without this
    // test "+-5" would then pass as -5.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        if (text.size() == 1 || text[1] == '+' || text[1] == '-') return false;
    }
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Text after the digits ("12a") leaves `end` short, and a number beyond 64 bits sets the
    // error, so neither counts as whole.
    return error == std::errc() && end == digits.data() + digits.size() && !digits.empty();
}

}  // namespace

Slice slice(const std::vector<BrowseItem>& items, std::int64_t offset, std::int64_t size, bool allLoaded) {
    const auto count = static_cast<std::int64_t>(items.size());
    const std::int64_t start = std::clamp<std::int64_t>(offset, 0, count);
    // `end` may lie past the list, and `stop` is where the items really end: of 250 items, offset
    // 200 and size 100 give 300 and 250.
    const std::int64_t end = after(start, std::max<std::int64_t>(size, 0));
    const std::int64_t stop = std::min(end, count);
    Slice out;
    out.items.assign(items.begin() + start, items.begin() + stop);
    // With those numbers `more` is none if the list is whole and 250 if it isn't; from offset 100
    // it is 200 either way. Since a page with no items has no `more`, following it always moves
    // forward.
    if (!out.items.empty() && !(end >= count && allLoaded)) out.more = stop;
    return out;
}

BrowsePage search(const std::vector<BrowseItem>& songs, const std::vector<BrowseItem>& albums,
                  const std::vector<BrowseItem>& artists, const std::vector<BrowseItem>& playlists, std::int64_t offset) {
    BrowsePage page;
    // The order of this table is the order of the sections on the page; it differs from the order
    // of the parameters.
    const std::pair<const std::vector<BrowseItem>*, std::pair<const char*, const char*>> lists[] = {
        {&artists, {"artists", "Artists"}},
        {&albums, {"albums", "Albums"}},
        {&songs, {"songs", "Songs"}},
        {&playlists, {"playlists", "Playlists"}},
    };
    for (const auto& [list, names] : lists) {
        if (list->empty()) continue;
        const auto n = std::min<std::size_t>(list->size(), kSearchSection);
        std::optional<std::int64_t> more;
        // A full list is the only hint that more may follow, so exactly 25 results also offer a
        // next page, which may turn out empty. The step counts from the requested offset: 25 songs
        // fetched at 50 give 75.
        if (static_cast<std::int64_t>(list->size()) >= kSearchSection) more = after(offset, kSearchSection);
        page.sections.push_back(section(names.first, names.second, {list->begin(), list->begin() + n}, more));
    }
    return page;
}

BrowsePage artist(const std::string& name, const std::optional<std::string>& artwork,
                  const std::vector<BrowseItem>& topSongs, const std::vector<BrowseItem>& albums, bool moreAlbums,
                  const std::vector<BrowseItem>& similar, std::int64_t offset) {
    BrowsePage page;
    page.title = name;
    page.artwork = artwork;
    Slice some = slice(albums, offset, kPage, !moreAlbums);
    // A later page continues the albums alone, so the other lists aren't repeated. The section is
    // added even when empty, unlike on the first page.
    if (offset != 0) {
        page.sections.push_back(section("albums", "Albums", std::move(some.items), some.more));
        return page;
    }
    addWhole(page, "top-songs", "Top songs", topSongs);
    if (!some.items.empty()) page.sections.push_back(section("albums", "Albums", std::move(some.items), some.more));
    addWhole(page, "similar", "Similar artists", similar);
    return page;
}

BrowsePage songs(const std::vector<std::string>& ids, const std::vector<BrowseItem>& found) {
    // The pointers lead into `found`, which outlives this map. Items are copied out below rather
    // than moved, because the same id may be asked for again.
    std::map<std::string, const BrowseItem*> byID;
    for (const auto& item : found) byID.emplace(item.id, &item);  // the first of an id wins
    std::vector<BrowseItem> items;
    for (const auto& id : ids)
        if (auto it = byID.find(id); it != byID.end()) items.push_back(*it->second);
    BrowsePage page;
    page.sections.push_back(section("songs", "Songs", std::move(items)));
    return page;
}

BrowsePage library(std::string_view kind, const std::vector<BrowseItem>& items, std::int64_t offset) {
    // Songs are the default, which an unknown kind keeps. The section is added even when `items`
    // is empty.
    const char* id = "songs";
    const char* title = "Songs";
    if (kind == "library-playlists") id = "playlists", title = "Playlists";
    if (kind == "library-albums") id = "albums", title = "Albums";
    if (kind == "library-artists") id = "artists", title = "Artists";
    std::optional<std::int64_t> more;
    if (static_cast<std::int64_t>(items.size()) >= kPage) more = after(offset, kPage);
    BrowsePage page;
    page.sections.push_back(section(id, title, items, more));
    return page;
}

BrowsePage recommendations(const std::vector<Group>& groups) {
    BrowsePage page;
    // The limit counts sections made, not groups looked at, so empty groups don't use it up. `i`
    // counts them all: if the second of three groups without ids is empty, the sections are
    // "group-0" and "group-2".
    for (std::size_t i = 0; i < groups.size() && page.sections.size() < kMostGroups; ++i) {
        const Group& group = groups[i];
        if (group.items.empty()) continue;
        page.sections.push_back(section(group.id.empty() ? "group-" + std::to_string(i) : group.id,
                                        group.title.empty() ? "For you" : group.title, group.items));
    }
    return page;
}

BrowsePage charts(const std::vector<BrowseItem>& songs, const std::vector<BrowseItem>& albums,
                  const std::vector<BrowseItem>& playlists) {
    BrowsePage page;
    addWhole(page, "songs", "Top songs", songs);
    addWhole(page, "albums", "Top albums", albums);
    addWhole(page, "playlists", "Top playlists", playlists);
    return page;
}

void cut(std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return;
    // `text[end]` is the first byte to go. While it is a UTF-8 continuation byte the cut would
    // split a character, so it moves back to that character's first byte, which goes too: "aé"
    // (three bytes) cut to 2 becomes "a".
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

std::optional<std::string> artwork(const std::optional<QUrl>& url) {
    if (!url || !url->isValid()) return std::nullopt;
    const QString scheme = url->scheme().toLower();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return url->toString(QUrl::FullyEncoded).toStdString();
}

bool isCatalogID(std::string_view text) { return MusicLink::isCatalogID(text); }

std::optional<BrowseItem> firstPlayable(std::vector<BrowseItem> items) {
    if (items.empty()) return std::nullopt;
    auto playable = std::find_if(items.begin(), items.end(), [](const BrowseItem& item) { return item.playable; });
    // Both choices refer into `items`, which this function owns, so the chosen item is moved out
    // and not copied.
    return std::move(playable == items.end() ? items.front() : *playable);
}

std::optional<std::string> isrc(std::string_view text) {
    // Twelve characters and the three hyphens of the written form make 15; longer text is refused
    // before it is read.
    if (text.size() > 15) return std::nullopt;
    std::string code;
    for (char c : text) {
        // Hyphens are dropped wherever they stand; their places aren't checked.
        if (c == '-') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return std::nullopt;
        code.push_back(c);
    }
    if (code.size() != 12) return std::nullopt;
    const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(code[0]) || !letter(code[1])) return std::nullopt;
    // The three characters at 2 to 4 need no test of their own, as the loop let through only
    // letters and digits. The last seven must be digits.
    if (!std::all_of(code.begin() + 5, code.end(), digit)) return std::nullopt;
    return code;
}

std::optional<std::string> catalogID(const std::string& id, const std::optional<json::Value>& parameters) {
    if (!parameters || !parameters->is_object()) return std::nullopt;
    // A "catalogId" of another type or form doesn't end the search; the next choices are still
    // tried. A number serves as well as a string.
    if (auto it = parameters->find("catalogId"); it != parameters->end())
        if (auto text = textOf(*it); text && isCatalogID(*text)) return text;
    if (isCatalogID(id)) return id;
    // A missing "isLibrary", or one that isn't a boolean, counts as false.
    auto library = parameters->find("isLibrary");
    const bool inLibrary = library != parameters->end() && library->is_boolean() && library->get<bool>();
    if (auto it = parameters->find("id"); it != parameters->end() && !inLibrary)
        if (auto text = textOf(*it); text && isCatalogID(*text)) return text;
    return std::nullopt;
}

bool cloudLibrary(std::string_view kind, const std::optional<std::string>& id) {
    if (kind.starts_with("library-")) return true;
    // Only these three kinds are judged by their id; any other kind without the "library-" prefix
    // is not about the library, whatever its id.
    if ((kind != "artist" && kind != "album" && kind != "playlist") || !id) return false;
    if (id->starts_with("r.") || id->starts_with("p.")) return true;
    // After "l." the rest decides: "l.123" gives false and "l.abc" true. A bare "l." also gives
    // true, as empty text is no whole number.
    if (id->starts_with("l.")) return !isWholeNumber(std::string_view(*id).substr(2));
    return false;
}

std::optional<std::string> released(const std::optional<std::chrono::sys_seconds>& date) {
    if (!date) return std::nullopt;
    // Rounds down, also before 1970: one second before the epoch falls on 1969-12-31, where a
    // plain cast would give 1970-01-01.
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(*date)};
    if (!day.ok()) return std::nullopt;
    const int year = static_cast<int>(day.year());
    // These bounds keep the year to four digits, so the text is always ten characters and fits the
    // buffer.
    if (year < 1 || year > 9999) return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()));
    return std::string(text);
}

BrowseItem playlist(const std::string& id, const std::string& name, const std::optional<std::string>& curator,
                    const std::optional<std::int64_t>& count, const std::optional<std::string>& artwork) {
    BrowseItem item;
    item.kind = BrowseItem::Kind::playlist;
    item.service = "apple";
    item.id = id;
    item.title = name;
    item.artwork = artwork;
    item.playable = true;
    // An empty curator counts as none, so the count is shown instead; a count of 0 reads "0
    // songs".
    if (curator && !curator->empty())
        item.subtitle = *curator;
    else if (count)
        item.subtitle = *count == 1 ? "1 song" : std::to_string(*count) + " songs";
    return item;
}

}  // namespace korvel::app::Browsing
