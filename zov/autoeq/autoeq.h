#pragma once
// The daemon's one AutoEq client: the results index with its cache in the data folder,
// the headphone search, a headphone's parametric correction and its measured curve.
// Built once at start; every member may be called from the "autoeq-download" threads.
//
// Every address it downloads is the results base followed by text out of the index,
// whose paths are checked folder by folder when the index is read.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_fwd.h"
#include "eq-core/preset.h"
#include "zov/autoeq/download.h"
#include "zov/autoeq/index.h"
#include "zov/autoeq/measurement.h"
#include "zov/support/poison_lock.h"
#include "zov/support/status_text.h"

namespace zov::import {

// The public AutoEq results, without a trailing slash.
inline constexpr std::string_view kResultsBase = "https://raw.githubusercontent.com/jaakkopasanen/AutoEq/master/results";

// The largest index and the largest headphone file taken.
inline constexpr std::size_t kIndexLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kFileLimit = 1024 * 1024;
// How long an index is trusted, both the copy in memory and the cache file.
inline constexpr std::chrono::seconds kIndexLifetime{604'800};
// Measured curves kept in memory; one more empties the memory.
inline constexpr std::size_t kMeasurementsKept = 16;

// The two clocks the index cache reads: the monotonic one dates the copy in memory,
// the file clock is compared with the cache file's modification time.
struct Clocks {
    std::function<std::chrono::steady_clock::time_point()> monotonic = std::chrono::steady_clock::now;
    std::function<std::filesystem::file_time_type()> wall = std::filesystem::file_time_type::clock::now;
};

struct AutoEqOptions {
    std::string base = std::string(kResultsBase);
    Agent agent;
    Clocks clocks;
};

// What an import found: the index entry and the correction as the file gives it
// (without its preamp line).
struct Imported {
    IndexEntry entry;
    korvel::eq::Preset preset;
};

class AutoEq {
public:
    // `data_folder` holds the index cache, "autoeq-index.md".
    explicit AutoEq(const std::filesystem::path& data_folder, AutoEqOptions options = {});
    AutoEq(const AutoEq&) = delete;
    AutoEq& operator=(const AutoEq&) = delete;

    // The body of `address`, at most `limit` bytes of UTF-8, or the failure sentence.
    std::variant<std::string, DownloadFailure> fetch(std::string_view address, std::size_t limit) const;

    // The index: the copy in memory while it is younger than 7 days, else the cache file
    // while that is, else a fresh download (written to the cache), else the old cache.
    // The sentence when there is none of them. Holds the index lock throughout, so
    // callers that arrive meanwhile find the fresh copy.
    std::variant<Index, std::string> entries();

    // GET /autoeq/search's answer, or the index's sentence.
    std::variant<korvel::json::Value, std::string> search(std::string_view query, std::size_t limit);

    // The parametric correction of the index entry whose path is exactly `path`.
    // Refusals: 502 with the index's, the download's or "AutoEq file: " and the
    // reader's sentence; 400 for a path that is no entry's.
    std::variant<Imported, StatusText> import(std::string_view path);

    // The measured curve of the entry whose path is exactly `path`, from memory when it
    // was read before (without asking the index again). Refusals as `import`; nothing
    // is remembered of a failure.
    std::variant<std::shared_ptr<const Measurement>, StatusText> measurement(std::string_view path);

    const std::filesystem::path& cache_path() const { return cache_path_; }
    const std::string& base() const { return options_.base; }

private:
    struct CachedIndex {
        Index list;
        std::chrono::steady_clock::time_point loaded;
    };
    // The entry with exactly this path, from the index.
    std::variant<IndexEntry, StatusText> entry(std::string_view path);
    // Reads the cache file; none when it is missing, not UTF-8 or has no entries.
    std::optional<Index> read_cache() const;
    bool cache_is_fresh() const;
    void write_cache(std::string_view text) const;

    const std::filesystem::path cache_path_;
    const AutoEqOptions options_;
    PoisonLock<std::optional<CachedIndex>> cached_;
    PoisonLock<std::map<std::string, std::shared_ptr<const Measurement>, std::less<>>> measurements_;
};

// "https://base/P/N%20ParametricEQ.txt" and "https://base/P/N.csv", where N is the
// path's last segment; nothing is encoded or decoded.
std::string parametric_address(std::string_view base, std::string_view path);
std::string measurement_address(std::string_view base, std::string_view path);

}  // namespace zov::import
