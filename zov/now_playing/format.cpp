/*
 * Takes the process id, sample rate and, where given, bit depth out of audio log lines, and names
 * the application behind a process id. `parse` finds the process, then tries two kinds of message:
 * an input format, read through `rate_and_codec`, or a converter, read through `converted`, which
 * uses `rate_and_codec` for both of its sides. Whatever doesn't fit gives none instead of an
 * error. The functions keep no state, so they can be called in any order.
 */
#include "zov/now_playing/format.h"


#include "base/decimal_text.h"
#include "platform/process/process.h"

namespace zov::now_playing::format {

std::vector<std::string> log_command() { return {}; }

namespace {

std::string_view trim(std::string_view t) {
    // Text of nothing but blanks gives an empty view; otherwise both positions are inclusive,
    // hence the + 1 below.
    const auto first = t.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return {};
    return t.substr(first, t.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// The last space-separated word (the whole text when it has no space).
std::string_view last_word(std::string_view t) {
    const auto space = t.rfind(' ');
    return space == std::string_view::npos ? t : t.substr(space + 1);
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells the sequence's length, 0 marking a byte that can't start one. C3 A9
        // passes as a pair; C3 at the end of the text fails, because its second byte is missing.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::optional<std::uint32_t> read_u32(std::string_view text) { return korvel::decimal_number<std::uint32_t>(text); }
std::optional<std::int32_t> read_i32(std::string_view text) { return korvel::decimal_number<std::int32_t>(text); }

std::string optional_text(const std::optional<std::uint32_t>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

// "2 ch, 44100 Hz, Int16, interleaved" gives 44100 and "Int16": the last word before " Hz", then
// the first word after it up to a comma or space. With nothing after " Hz" the word is empty, but
// the rate still counts.
std::optional<std::pair<std::uint32_t, std::string>> rate_and_codec(std::string_view text) {
    const auto hz = text.find(" Hz");
    if (hz == std::string_view::npos) return std::nullopt;
    auto rate = read_u32(last_word(text.substr(0, hz)));
    if (!rate) return std::nullopt;
    std::string_view rest = text.substr(hz + 3);
    const auto start = rest.find_first_not_of(", ");
    rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
    return std::pair{*rate, std::string(rest.substr(0, rest.find_first_of(", ")))};
}

// Gives the source's bit depth and rate, not the destination's. ", from 2 ch, 44100 Hz, Int24 to 2
// ch, 48000 Hz, Float32" gives 24 and 44100.
std::optional<std::pair<std::optional<std::uint32_t>, std::uint32_t>> converted(std::string_view text) {
    const auto from = text.find(", from ");
    if (from == std::string_view::npos) return std::nullopt;
    std::string_view source = text.substr(from + 7);
    const auto to = source.find(" to ");
    if (to == std::string_view::npos) return std::nullopt;
    const std::string_view destination = source.substr(to + 4);
    source = source.substr(0, to);

    auto src = rate_and_codec(source);
    if (!src) return std::nullopt;
    const auto [rate, word] = *src;
    auto dst = rate_and_codec(destination);

    bool integer = false, floating = false;
    if (word.size() == 4) {
        // "lpcm" says nothing about the sample type, so the rest of the source's description
        // decides. Other words carry it themselves, as "Int16" or "Float32" do; a word that names
        // neither type is turned down below.
        if (word == "lpcm") {
            integer = source.find("integer") != std::string_view::npos;
            floating = source.find("float") != std::string_view::npos;
        } else {
            integer = word.starts_with("Int");
        }
    } else if (word.size() >= 3) {
        integer = word.starts_with("Int");
        floating = word.size() >= 5 && word.starts_with("Float");
    }
    // An integer source is always accepted. A float source counts only when the rate changes:
    // Float32 from 44100 to 48000 Hz passes, from 48000 to 48000 Hz it doesn't. Without a usable
    // destination rate, float sources are refused.
    if (dst && dst->first != 0) {
        if (!integer && !(floating && dst->first != rate)) return std::nullopt;
    } else if (!integer) {
        return std::nullopt;
    }

    // "Int16" carries its depth after the third letter; for "lpcm, 24-bit integer" it is the word
    // before "-bit". A float source gets no depth.
    std::optional<std::uint32_t> bits;
    if (word.starts_with("Int")) {
        bits = read_u32(std::string_view(word).substr(3));
    } else if (integer) {
        const auto bit = source.find("-bit");
        if (bit != std::string_view::npos) bits = read_u32(last_word(source.substr(0, bit)));
    }
    return std::pair{bits, rate};
}

std::optional<LineFormat> parse(std::string_view line) {
    constexpr std::string_view marker = "] [com.apple.coreaudio";
    const auto at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view before = line.substr(0, at);
    // The last bracket before the marker opens the process field, so earlier brackets in the line
    // do no harm: "[1234:5678] [com.apple.coreaudio" gives process id 1234.
    const auto open = before.rfind('[');
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view process = before.substr(open + 1);
    const auto colon = process.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto pid = read_i32(process.substr(0, colon));
    if (!pid) return std::nullopt;

    const std::string_view rest = line.substr(at);
    constexpr std::string_view input = "Input format:";
    // A line with this text is decided here; each path in the block returns, so the converter form
    // is not tried afterwards.
    if (const auto found = rest.find(input); found != std::string_view::npos) {
        const std::string_view fmt = rest.substr(found + input.size());
        auto rc = rate_and_codec(fmt);
        if (!rc) return std::nullopt;
        if (rc->second.starts_with("aac") || rc->second.starts_with("q")) return std::nullopt;
        std::optional<std::uint32_t> bits;
        // "from 24-bit source" gives 24; the 5 skips "from ". Without such a note the depth stays
        // none and the rate is still reported.
        if (const auto f = fmt.find("from "); f != std::string_view::npos) {
            const auto b = fmt.find("-bit source", f + 5);
            if (b != std::string_view::npos) bits = read_u32(trim(fmt.substr(f + 5, b - f - 5)));
        }
        return LineFormat{*pid, bits, rc->first};
    }
    constexpr std::string_view converter = "in process converter";
    if (const auto found = rest.find(converter); found != std::string_view::npos) {
        auto c = converted(rest.substr(found + converter.size()));
        if (!c) return std::nullopt;
        return LineFormat{*pid, c->first, c->second};
    }
    return std::nullopt;
}

namespace {

// The process's executable path, when it is text the formats can carry.
std::optional<std::string> executable_text(std::int32_t pid) {
    auto path = korvel::platform::process::executable_of(pid);
    if (!path || !valid_utf8(*path)) return std::nullopt;
    return path;
}

// The path up to and including its first ".app/".
std::optional<std::string> bundle_in(const std::string& path) {
    // The first match wins, so a helper nested in an application counts as the outer one:
    // "/Applications/A.app/Contents/B.app/Contents/MacOS/B" gives "/Applications/A.app/". The 5
    // keeps the final slash.
    const auto app = path.find(".app/");
    if (app == std::string::npos) return std::nullopt;
    return path.substr(0, app + 5);
}

}  // namespace

std::optional<std::string> bundle_of(std::int32_t pid) {
    const auto path = executable_text(pid);
    return path ? bundle_in(*path) : std::nullopt;
}

// Unlike `bundle_of`, falls back to the executable's own path when it lies in no bundle; none is
// left for a path that can't be had or isn't UTF-8.
std::optional<std::string> program_of(std::int32_t pid) {
    auto path = executable_text(pid);
    if (!path) return std::nullopt;
    if (auto bundle = bundle_in(*path)) return bundle;
    return path;
}

// Takes bundle paths with or without the final slash that `bundle_of` leaves on:
// "/Applications/Player.app/" gives "Player". A path whose last part doesn't end in ".app", such
// as a plain executable from `program_of`, gives none.
std::optional<std::string> app_name(std::string_view bundle) {
    while (!bundle.empty() && bundle.back() == '/') bundle.remove_suffix(1);
    const auto slash = bundle.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? bundle : bundle.substr(slash + 1);
    if (last.size() < 4 || !last.ends_with(".app")) return std::nullopt;
    return std::string(last.substr(0, last.size() - 4));
}

}  // namespace zov::now_playing::format
