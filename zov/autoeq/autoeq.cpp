/*
 * Downloads AutoEq's index and headphone files and keeps what was read: the index in memory and in
 * a cache file, measured curves in memory. `import` and `measurement` both look a path up with
 * `entry`, which goes through `entries`, and build their address from the entry found, so a path
 * not in the index leads to no headphone download. The index and the curves have a lock each.
 * Failed downloads and unreadable files come back as sentences or status texts.
 */
#include "zov/autoeq/autoeq.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/json.h"
#include "base/whole_file.h"
#include "eq-core/apo.h"
#include "zov/autoeq/search.h"
#include "zov/support/utf8.h"

namespace zov::import {

namespace {

constexpr std::string_view kNotInIndex = "path must be an AutoEq index entry from /autoeq/search";

// Without a slash `rfind` gives npos, and npos + 1 wraps to 0, so the whole path is the segment.
std::string_view last_segment(std::string_view path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string parametric_address(std::string_view base, std::string_view path) {
    return std::string(base) + "/" + std::string(path) + "/" + std::string(last_segment(path)) + "%20ParametricEQ.txt";
}

std::string measurement_address(std::string_view base, std::string_view path) {
    return std::string(base) + "/" + std::string(path) + "/" + std::string(last_segment(path)) + ".csv";
}

AutoEq::AutoEq(const std::filesystem::path& data_folder, AutoEqOptions options)
    : cache_path_(data_folder / "autoeq-index.md"), options_(std::move(options)) {}

std::variant<std::string, DownloadFailure> AutoEq::fetch(std::string_view address, std::size_t limit) const {
    return download(address, limit, options_.agent);
}

// The file's age is not looked at here, so that `entries` can fall back on an old copy.
std::optional<Index> AutoEq::read_cache() const {
    std::error_code error;
    if (!std::filesystem::is_regular_file(cache_path_, error)) return std::nullopt;
    std::string text;
    try {
        std::ifstream in(cache_path_, std::ios::binary);
        if (!in) return std::nullopt;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
    if (!utf8::valid(text)) return std::nullopt;
    auto parsed = parse_index(text);
    if (auto* index = std::get_if<Index>(&parsed)) return std::move(*index);
    return std::nullopt;
}

bool AutoEq::cache_is_fresh() const {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(cache_path_, error);
    if (error) return false;
    const auto now = options_.clocks.wall();
    // A file dated in the future is not trusted.
    return now >= modified && now - modified < kIndexLifetime;
}

// A failed write is reported on standard error and nothing more: the caller still has the parsed
// index.
void AutoEq::write_cache(std::string_view text) const {
    korvel::WholeFileOptions options;
    options.mode = 0644;
    if (auto failure = korvel::write_whole_file(cache_path_, text, options))
        std::cerr << "zov: cache " << cache_path_.string() << ": " << failure->reason << std::endl;
}

std::variant<Index, std::string> AutoEq::entries() {
    auto cached = cached_.lock();
    const auto now = options_.clocks.monotonic();
    if (*cached && now - (*cached)->loaded < kIndexLifetime) return (*cached)->list;

    // Read before any download, so an expired copy is already in hand if the download or its
    // parsing fails.
    std::optional<Index> taken = read_cache();
    if (!taken || !cache_is_fresh()) {
        auto downloaded = fetch(options_.base + "/INDEX.md", kIndexLimit);
        // A failed download becomes the same kind of sentence as a failed parse, so one branch
        // below handles both.
        std::variant<Index, std::string> parsed =
            std::holds_alternative<std::string>(downloaded)
                ? parse_index(std::get<std::string>(downloaded))
                : std::variant<Index, std::string>(std::get<DownloadFailure>(downloaded).sentence);
        if (auto* fresh = std::get_if<Index>(&parsed)) {
            // An index was parsed, so `downloaded` must hold the text; text that did not parse
            // never replaces the cache file.
            write_cache(std::get<std::string>(downloaded));
            taken = std::move(*fresh);
        } else if (!taken) {
            // Nothing is kept, so the next call tries again.
            return std::get<std::string>(std::move(parsed));
        }
    }
    *cached = CachedIndex{*taken, options_.clocks.monotonic()};
    // The copy in memory is dated when it was loaded, after any download, and not by the cache
    // file's own age.
    return *taken;
}

std::variant<korvel::json::Value, std::string> AutoEq::search(std::string_view query, std::size_t limit) {
    auto index = entries();
    if (auto* sentence = std::get_if<std::string>(&index)) return std::move(*sentence);
    return search_entries(*std::get<Index>(index), query, limit);
}

std::variant<IndexEntry, StatusText> AutoEq::entry(std::string_view path) {
    auto index = entries();
    if (auto* sentence = std::get_if<std::string>(&index)) return StatusText{502, std::move(*sentence)};
    for (const IndexEntry& e : *std::get<Index>(index))
        if (e.path == path) return e;
    return StatusText{400, std::string(kNotInIndex)};
}

std::variant<Imported, StatusText> AutoEq::import(std::string_view path) {
    auto found = entry(path);
    if (auto* refusal = std::get_if<StatusText>(&found)) return std::move(*refusal);
    IndexEntry e = std::get<IndexEntry>(std::move(found));
    auto text = fetch(parametric_address(options_.base, e.path), kFileLimit);
    if (auto* failure = std::get_if<DownloadFailure>(&text)) return StatusText{502, std::move(failure->sentence)};
    // The reader reports bad text by throwing. That becomes a 502, because the fault lies in the
    // downloaded file and not in the request.
    try {
        korvel::eq::Preset preset = korvel::eq::apo::parse(std::get<std::string>(text), 2);
        return Imported{std::move(e), std::move(preset)};
    } catch (const korvel::eq::apo::Error& error) {
        return StatusText{502, std::string("AutoEq file: ") + error.what()};
    }
}

std::variant<std::shared_ptr<const Measurement>, StatusText> AutoEq::measurement(std::string_view path) {
    {
        // This lock is let go before the download, so a slow one does not hold up callers asking
        // for kept curves. Two callers may then fetch the same path, and the later result replaces
        // the earlier.
        auto kept = measurements_.lock();
        if (auto it = kept->find(path); it != kept->end()) return it->second;
    }
    auto found = entry(path);
    if (auto* refusal = std::get_if<StatusText>(&found)) return std::move(*refusal);
    auto text = fetch(measurement_address(options_.base, std::get<IndexEntry>(found).path), kFileLimit);
    if (auto* failure = std::get_if<DownloadFailure>(&text)) return StatusText{502, std::move(failure->sentence)};
    auto parsed = parse_measurement(std::get<std::string>(text));
    if (auto* sentence = std::get_if<std::string>(&parsed)) return StatusText{502, "AutoEq file: " + *sentence};
    auto curve = std::make_shared<const Measurement>(std::get<Measurement>(std::move(parsed)));
    auto kept = measurements_.lock();
    // With 16 curves kept, the next one empties the map first and is then alone in it. Callers
    // still holding a cleared curve keep it alive through their shared pointer.
    if (kept->size() >= kMeasurementsKept) kept->clear();
    kept->insert_or_assign(std::string(path), curve);
    return curve;
}

}  // namespace zov::import
