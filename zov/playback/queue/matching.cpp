/*
 * Compares queued songs with a now-playing state and works out how far into its track that state
 * is. Titles and artists are compared through normal(), so case, spaces and punctuation don't
 * count, while player_app() ties a state to one service's application. plays() needs both to
 * agree.
 */
#include "zov/playback/queue/matching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/json.h"

namespace zov::queue {

double position(const now_playing::State& state, double now) {
    double at = state.elapsed.value_or(0.0);
    if (state.playing && state.timestamp) {
        // A timestamp later than `now` adds nothing. With elapsed 30, a timestamp at 100 and now
        // 112 the result is 42.
        if (auto t = unix(*state.timestamp)) at += std::max(now - *t, 0.0);
    }
    return at;
}

std::string normal(std::string_view text) {
    icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < in.length();) {
        const UChar32 c = in.char32At(i);
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE)
            kept.append(c);
        // Some characters take two UTF-16 units, and a fixed step of one would land inside the
        // pair.
        i += U16_LENGTH(c);
    }
    kept.toLower();
    std::string out;
    kept.toUTF8String(out);
    return out;
}

bool named(std::string_view text, const std::optional<std::string>& other) {
    return normal(text) == normal(other ? std::string_view(*other) : std::string_view());
}

bool mixed(const std::optional<std::string>& text, std::string_view a, std::string_view b) {
    const std::string n = normal(text ? std::string_view(*text) : std::string_view());
    return n == normal(a) || n == normal(b);
}

std::string_view player_app(Service service) {
    return service == Service::Apple ? "com.apple.Music" : "com.tidal.desktop";
}

bool shows(Service service, const now_playing::State& state) {
    return state.app && *state.app == player_app(service);
}

bool plays(const Item& item, const now_playing::State& state) {
    if (!named(item.title, state.title) || !named(item.artist, state.artist)) return false;
    // A gap of exactly 2 seconds still matches, and a missing duration on either side skips the
    // test.
    if (item.service == Service::Apple && item.duration && state.duration &&
        std::fabs(*item.duration - *state.duration) > 2.0)
        return false;
    return shows(item.service, state);
}

}  // namespace zov::queue
