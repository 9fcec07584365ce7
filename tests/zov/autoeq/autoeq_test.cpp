// The AutoEq client against a loopback server: the index and its cache, the import of
// a headphone's correction and the measured curves it keeps.

#include "zov/autoeq/autoeq.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/autoeq/fixture_server.h"
#include "zov/store/add_imported.h"

namespace zov::import {
namespace {
namespace autoeq_test {

using namespace std::chrono_literals;
using testing::FixtureServer;
using testing::Reply;
using testing::TempFolder;

// The path is kept percent-encoded, as it stands in the index, and has no leading slash. The
// file's address below repeats the last segment in front of its suffix.
const std::string kHd650Path = "oratory1990/over-ear/Sennheiser%20HD%20650";
const std::string kHd650File = "/" + kHd650Path + "/Sennheiser%20HD%20650%20ParametricEQ.txt";

// A file that can't be opened reads as empty text, so a comparison with an expected index also
// fails when the file is missing.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds an index in which each name serves as both label and link. Nothing is encoded here, so a
// name with a space has to be passed as "Model%20X", and its entry's path is then
// lab/over-ear/Model%20X.
std::string index_of(const std::vector<std::string>& names) {
    std::string text = "# Headphones\n\n";
    for (const std::string& name : names) text += "- [" + name + "](./lab/over-ear/" + name + ") by Lab One\n";
    return text;
}

// Row i holds frequency 20 + i and equalization i, so csv(20) runs from 20 to 39 Hz and its last
// equalization is 19. Tests use the row count to sit on either side of the smallest accepted
// curve.
std::string csv(int rows) {
    std::string text = "frequency,raw,equalization\n";
    for (int i = 0; i < rows; ++i) text += std::to_string(20 + i) + ",0," + std::to_string(i) + "\n";
    return text;
}

// A client of the fixture server with its cache in a temporary data folder, and clocks
// that move only when the test moves them.
struct Client {
    // The clock functions hold a pointer to this object, so a Client must stay where it was built:
    // a moved one would leave them reading the old object. The options are filled in before the
    // AutoEq is made from them.
    explicit Client(FixtureServer& server, const std::filesystem::path& data) {
        options.base = server.base();
        options.clocks.monotonic = [this] { return monotonic; };
        options.clocks.wall = [this] { return wall; };
        autoeq = std::make_unique<AutoEq>(data, options);
    }
    // Folds both outcomes into one list, a failure becoming a single "error: ..." element, so that
    // a test can check either with one comparison.
    std::vector<std::string> names() {
        auto index = autoeq->entries();
        if (auto* sentence = std::get_if<std::string>(&index)) return {"error: " + *sentence};
        std::vector<std::string> out;
        for (const IndexEntry& e : *std::get<Index>(index)) out.push_back(e.name);
        return out;
    }

    // The monotonic time starts at its clock's zero, as just the differences between readings
    // matter. The wall time uses the file clock, because it is set against a cache file's last
    // write time.
    std::chrono::steady_clock::time_point monotonic{};
    std::filesystem::file_time_type wall = std::filesystem::file_time_type::clock::now();
    AutoEqOptions options;
    // Declared last and so destroyed first, while the clocks it may read still exist.
    std::unique_ptr<AutoEq> autoeq;
};

TEST(AutoEqImport, TheHd650FileGivesItsTenBandsWithoutItsPreamp) {
    FixtureServer server;
    TempFolder data;
    server.put("/INDEX.md", "- [Sennheiser HD 650](./" + kHd650Path + ") by oratory1990\n");
    server.put(kHd650File, testing::fixture("autoeq/Sennheiser HD 650 ParametricEQ.txt"));
    Client client(server, data.path());
    auto imported = client.autoeq->import(kHd650Path);
    // The message after << is evaluated just when the check fails, so std::get<StatusText> is not
    // reached while the variant holds an Imported.
    ASSERT_TRUE(std::holds_alternative<Imported>(imported)) << std::get<StatusText>(imported).text;
    const auto& [entry, preset] = std::get<Imported>(imported);
    EXPECT_EQ(entry, (IndexEntry{"Sennheiser HD 650", "oratory1990", kHd650Path}));
    ASSERT_EQ(preset.bands.size(), 10u);
    const auto& first = preset.bands[0];
    EXPECT_EQ(first.type, korvel::eq::BandType::LowShelf);
    EXPECT_EQ(first.frequency, 105.0);
    EXPECT_EQ(first.gain, 6.4);
    EXPECT_EQ(first.q, 0.70);
    EXPECT_EQ(preset.bands[9].type, korvel::eq::BandType::Peak);
    EXPECT_EQ(preset.bands[9].frequency, 5316.0);
    EXPECT_EQ(preset.global, 0.0) << "the file's preamp line is not read";

    // The automatic preamp takes its place. AutoEq's own figure for this file is -6.1 dB;
    // korvel looks for the response's peak more finely than that figure was found, so it
    // may cut a little more than the file's line, never less.
    NamedPreset record = imported_record(preset, entry.name, std::nullopt);
    // prepare_imported changes the record in place and answers nullopt when it has nothing to
    // refuse. The checks below read the preamp it has put into the record.
    ASSERT_EQ(prepare_imported(record, false, 48000.0), std::nullopt);
    EXPECT_LE(record.preset.global, -6.1 + 0.05);
    // Together with the line above, this holds the preamp between -6.55 and -6.05 dB: little room
    // above AutoEq's figure, more room below it.
    EXPECT_NEAR(record.preset.global, -6.1, 0.45);
}

// A request that is at fault gives 400 and a download or file at fault gives 502. "Missing" is
// listed but has no file on the server, while "Model X" is refused because the index holds the
// encoded "Model%20X" and paths are compared as written.
TEST(AutoEqImport, FailuresNameTheirCauseAndAPathMustBeAnEntry) {
    FixtureServer server;
    TempFolder data;
    server.put("/INDEX.md", index_of({"Missing", "Unsupported", "Model%20X"}));
    server.put("/lab/over-ear/Unsupported/Unsupported%20ParametricEQ.txt", "Filter 1: ON XYZ Fc 100 Hz Gain 1 dB Q 1\n");
    Client client(server, data.path());
    const struct {
        std::string path;
        StatusText refusal;
    } cases[] = {
        {"lab/over-ear/Missing", {502, "AutoEq download: HTTP 404 Not Found"}},
        {"lab/over-ear/Unsupported", {502, "AutoEq file: line 1: unsupported filter type XYZ"}},
        {"lab/over-ear/Model X", {400, "path must be an AutoEq index entry from /autoeq/search"}},
        {"lab/over-ear/../../etc", {400, "path must be an AutoEq index entry from /autoeq/search"}},
    };
    for (const auto& c : cases) {
        auto imported = client.autoeq->import(c.path);
        ASSERT_TRUE(std::holds_alternative<StatusText>(imported)) << c.path;
        EXPECT_EQ(std::get<StatusText>(imported), c.refusal) << c.path;
    }
    // The refused path must not have led to a download of the entry it resembles.
    EXPECT_EQ(server.hits("/lab/over-ear/Model%20X/Model%20X%20ParametricEQ.txt"), 0);
    EXPECT_EQ(server.hits("/INDEX.md"), 1) << "the index is read once";
}

TEST(AutoEqIndex, TheCacheFileIsFreshUpTo604799SecondsAndStaleFrom604800) {
    FixtureServer server;
    server.put("/INDEX.md", index_of({"Downloaded"}));
    // By the real clock the cache file is thirty days old, so the first case passes just when the
    // age is taken from the client's wall clock, which is set to the write time plus the case's
    // age.
    const auto written = std::filesystem::file_time_type::clock::now() - 30 * 24h;
    const struct {
        std::chrono::seconds age;
        std::string name;
    } cases[] = {
        {604'799s, "Cached"},
        {604'800s, "Downloaded"},
        {-1s, "Downloaded"},  // a file dated in the future
    };
    // Each case gets its own folder. With a shared one, the file downloaded in one case would be
    // the cache of the next.
    for (const auto& c : cases) {
        TempFolder data;
        const std::filesystem::path cache = data.path() / "autoeq-index.md";
        // The unnamed stream is closed at the end of this statement. Were it still open, a later
        // flush could overwrite the write time set on the next line.
        std::ofstream(cache) << index_of({"Cached"});
        std::filesystem::last_write_time(cache, written);
        Client client(server, data.path());
        client.wall = written + c.age;
        EXPECT_EQ(client.names(), std::vector<std::string>{c.name}) << c.age.count();
        EXPECT_EQ(read_text(cache), index_of({c.name})) << "a download replaces the cache file";
        // No temporary file may be left beside the cache, whether or not it was replaced.
        EXPECT_FALSE(std::filesystem::exists(data.path() / "autoeq-index.md.tmp"));
    }
    // Two reads of the index for three cases: the one aged 604,799 seconds is served from its
    // file.
    EXPECT_EQ(server.hits("/INDEX.md"), 2);
}

TEST(AutoEqIndex, AFailedRefreshKeepsTheOldIndexForAnotherWeek) {
    FixtureServer server;
    TempFolder data;
    const std::filesystem::path cache = data.path() / "autoeq-index.md";
    std::ofstream(cache) << index_of({"Old"});
    // Eight days is past the limit of seven, so the first call has to try the server, and the old
    // file is what it falls back on.
    std::filesystem::last_write_time(cache, std::filesystem::file_time_type::clock::now() - 8 * 24h);
    Client client(server, data.path());
    server.put("/INDEX.md", Reply{500, "", {}, {}});
    EXPECT_EQ(client.names(), std::vector<std::string>{"Old"});
    EXPECT_EQ(client.names(), std::vector<std::string>{"Old"});
    EXPECT_EQ(server.hits("/INDEX.md"), 1) << "the old list is trusted in memory";
    // The renewed trust is counted on the monotonic clock from the failed refresh: 604,799 seconds
    // later the server is left alone, and the one second added below makes 604,800 and brings the
    // second request.
    client.monotonic += 604'799s;
    EXPECT_EQ(client.names(), std::vector<std::string>{"Old"});
    EXPECT_EQ(server.hits("/INDEX.md"), 1);
    // This time the server answers with success, but a body without entries counts as a failed
    // refresh too.
    server.put("/INDEX.md", "# Nothing here\n");
    client.monotonic += 1s;
    EXPECT_EQ(client.names(), std::vector<std::string>{"Old"});
    EXPECT_EQ(server.hits("/INDEX.md"), 2);
    EXPECT_EQ(read_text(cache), index_of({"Old"})) << "the cache file is only replaced by an index with entries";
}

// With no old list to fall back on, a failure is not remembered: two calls give two requests, each
// with the sentence for its own cause.
TEST(AutoEqIndex, WithoutCacheOrNetworkEveryCallTriesAgain) {
    FixtureServer server;
    TempFolder data;
    Client client(server, data.path());
    EXPECT_EQ(client.names(), std::vector<std::string>{"error: AutoEq download: HTTP 404 Not Found"});
    server.put("/INDEX.md", "no entries\n");
    EXPECT_EQ(client.names(), std::vector<std::string>{"error: AutoEq index contains no headphone entries"});
    EXPECT_EQ(server.hits("/INDEX.md"), 2);
    EXPECT_FALSE(std::filesystem::exists(data.path() / "autoeq-index.md"));
    // Asked after the hit count is checked, since this call may read the index once more. The
    // sentence comes without "error: ", which the names() helper adds.
    auto searched = client.autoeq->search("hd", 30);
    EXPECT_EQ(std::get<std::string>(searched), "AutoEq index contains no headphone entries");
}

TEST(AutoEqIndex, ACacheThatCannotBeWrittenIsReportedAndTheFreshListServes) {
    FixtureServer server;
    TempFolder data;
    server.put("/INDEX.md", index_of({"Fresh"}));
    // The cache's place is taken by a folder: the rename over it fails.
    std::filesystem::create_directories(data.path() / "autoeq-index.md" / "inside");
    Client client(server, data.path());
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this one call, so what is compared below is what the
    // client wrote while it refreshed.
    EXPECT_EQ(client.names(), std::vector<std::string>{"Fresh"});
    const std::string logged = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix. The cause after the colon is left open.
    EXPECT_EQ(logged.rfind("zov: cache " + (data.path() / "autoeq-index.md").string() + ": ", 0), 0u) << logged;
    // The folder in the way must survive with its contents: making room for the cache by deleting
    // it would be a failure.
    EXPECT_TRUE(std::filesystem::exists(data.path() / "autoeq-index.md" / "inside"));
}

// The memory holds sixteen curves and is emptied as a whole when another arrives, rather than
// dropping its oldest. The hit counts on the server tell a remembered curve from a downloaded one.
TEST(AutoEqMeasurement, CurvesAreKeptUntilASeventeenthArrives) {
    FixtureServer server;
    TempFolder data;
    std::vector<std::string> names;
    for (int i = 0; i < 17; ++i) names.push_back("H" + std::to_string(i));
    names.push_back("Short");
    server.put("/INDEX.md", index_of(names));
    for (const std::string& name : names) server.put("/lab/over-ear/" + name + "/" + name + ".csv", csv(20));
    // Replaces the twenty-row file that the loop gave "Short": nineteen rows are refused where
    // twenty are accepted.
    server.put("/lab/over-ear/Short/Short.csv", csv(19));
    Client client(server, data.path());
    auto fetch = [&](const std::string& name) { return client.autoeq->measurement("lab/over-ear/" + name); };
    auto hits = [&](const std::string& name) { return server.hits("/lab/over-ear/" + name + "/" + name + ".csv"); };

    // The first round downloads sixteen curves and fills the memory exactly; the second must find
    // them all there.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 16; ++i) ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Measurement>>(fetch(names[i])));
    EXPECT_EQ(hits("H0"), 1);
    // This shared pointer is held through the emptying below, to show that the client gives up its
    // own reference and leaves the curve itself alone.
    auto first = std::get<std::shared_ptr<const Measurement>>(fetch("H0"));
    EXPECT_EQ(first->frequencies.size(), 20u);
    EXPECT_EQ(first->equalization[19], 19.0);

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto refused = fetch("Short");
        ASSERT_TRUE(std::holds_alternative<StatusText>(refused));
        EXPECT_EQ(std::get<StatusText>(refused), (StatusText{502, "AutoEq file: too few rows"}));
    }
    EXPECT_EQ(hits("Short"), 2) << "a failure is not kept";

    // The first fetch empties the memory and the new curve is then kept in it, so the second fetch
    // makes no request. H0 went with the rest and has to be downloaded again.
    fetch("H16");
    fetch("H16");
    fetch("H0");
    EXPECT_EQ(hits("H16"), 1);
    EXPECT_EQ(hits("H0"), 2) << "the seventeenth curve emptied the memory";
    EXPECT_EQ(first->frequencies.size(), 20u) << "a curve in use outlives the memory";
}

// "Model%20X" must not be encoded a second time into "Model%2520X". A path without a slash is its
// own last segment, hence "single/single.csv".
TEST(AutoEqAddresses, UseThePathAndItsLastSegmentAsWritten) {
    EXPECT_EQ(parametric_address("https://h/r", "lab/over-ear/Model%20X"),
              "https://h/r/lab/over-ear/Model%20X/Model%20X%20ParametricEQ.txt");
    EXPECT_EQ(measurement_address("https://h/r", "lab/over-ear/Model%20X"),
              "https://h/r/lab/over-ear/Model%20X/Model%20X.csv");
    EXPECT_EQ(measurement_address("https://h/r", "single"), "https://h/r/single/single.csv");
}

}  // namespace autoeq_test
}  // namespace
}  // namespace zov::import
