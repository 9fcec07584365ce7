/*
 * Opens real plugin libraries, built in several variants, and compares the loader's answers with
 * exact texts: which check refuses a file, what a loaded plugin reports about itself, and when two
 * opens share one image. Refusals go through one helper that returns the error text, while
 * accepted files are opened directly and inspected. Files that must be altered, linked or damaged
 * are made in a scratch directory, so the built plugins stay as they are. The later tests build
 * stages as well, to see whether objects over the same or a completed table count as one plugin.
 */
#include "korvel-host/load.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/korvel-host/test_plugins.h"

namespace korvel_host {
namespace {
namespace load_test {

namespace fs = std::filesystem;
using testing::plugin_path;
using testing::ScratchDir;

// The digest as the coreutils tool computes it: an independent reference.
std::string sha256sum(const std::string& path) {
    // The quotes keep a path with spaces one shell argument.
    std::string command = "sha256sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char digest[65] = {};
    // The tool prints 64 hex digits before the file name, and the 65th byte stays zero to end the
    // string. A failed start or a short read gives an empty string, which the caller's length
    // check catches.
    if (pipe == nullptr || std::fread(digest, 1, 64, pipe) != 64) digest[0] = '\0';
    if (pipe) ::pclose(pipe);
    return digest;
}

std::string refusal(const std::string& path, const std::string& id, const std::string& sha256 = "") {
    // A file that opens against expectation is recorded as a failure without stopping the test, so
    // the remaining rows of a table still run.
    auto opened = open(path, id, "1.0", sha256);
    EXPECT_FALSE(opened) << path << " opened";
    return opened.error;
}

TEST(Open, RefusesEachFailedCheckWithItsSentence) {
    const std::string kProcessor =
        "This plugin isn't built for this computer's processor yet. korvel fetches the right version by itself once "
        "we release it.";
    ScratchDir dir;
    const std::string missing = (dir.path() / "missing.so").string();
    const std::string garbage = (dir.path() / "garbage.so").string();
    std::ofstream(garbage) << "not a library at all, just text";
    // The good library with its ELF machine field changed to another processor's.
    const std::string foreign = (dir.path() / "foreign.so").string();
    fs::copy_file(plugin_path("good"), foreign);
    {
        // Both in and out are needed: opening with out alone would empty the copied library before
        // the patch is written.
        std::fstream f(foreign, std::ios::in | std::ios::out | std::ios::binary);
        // In an ELF header the machine field follows 16 identification bytes and the 2-byte file
        // type, so it starts at offset 18. It is two bytes long, low byte first here.
        f.seekp(18);
#if defined(__x86_64__)
        const char other_machine[2] = {static_cast<char>(0xB7), 0};  // AArch64
#else
        const char other_machine[2] = {62, 0};  // x86-64
#endif
        f.write(other_machine, 2);
    }

    struct Row {
        std::string path;
        std::string id;
        std::string error;
    };
    // The first row gives its length, 11, because a plain literal would end at the nul. The nul
    // comes after the six characters of "/tmp/a", hence position 6 in the expected text.
    const Row rows[] = {
        {std::string("/tmp/a\0b.so", 11), "good", "nul byte found in provided data at position: 6"},
        {missing, "good", missing + ": cannot open shared object file: No such file or directory"},
        {foreign, "good", kProcessor},
        {dir.path().string(), "good", dir.path().string() + ": cannot open shared object file: not a regular file"},
        {plugin_path("no-symbol"), "good", "not a korvel plugin"},
        {plugin_path("abi0"), "good", "ABI 0, the host speaks 1 to 3"},
        {plugin_path("abi4"), "good", "ABI 4, the host speaks 1 to 3"},
        // The id must match exactly, letter case included.
        {plugin_path("wrong-id"), "good", "the library says it is \"GOOD\""},
        {plugin_path("good"), "Good", "the library says it is \"good\""},
        // A table with a null entry never reaches the audio thread.
        {plugin_path("null-tick"), "good", "the table's stage_tick entry is null"},
        {plugin_path("null-create"), "good", "the table's create entry is null"},
        {plugin_path("null-history"), "good", "the table's stage_history entry is null"},
    };
    for (const auto& row : rows) EXPECT_EQ(refusal(row.path, row.id), row.error);

    // Whatever else the loader says comes through as it said it, naming the file asked for.
    const std::string text = refusal(garbage, "good");
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    // The rest of the sentence belongs to the system's loader and is left open.
    EXPECT_EQ(text.rfind(garbage + ": ", 0), 0u) << text;
    EXPECT_EQ(text.find("/proc/"), std::string::npos) << text;
}

TEST(Open, LoaderTextsMapOntoTheProcessorSentence) {
    const std::string kProcessor =
        "This plugin isn't built for this computer's processor yet. korvel fetches the right version by itself once "
        "we release it.";
    // A Mach-O message is tested as plain text, so this mapping is covered on a Linux machine too.
    EXPECT_EQ(detail::loader_refusal("x.so: mach-o file, but is an incompatible architecture (have 'arm64', need "
                                     "'x86_64') - not a compatible architecture, sorry"),
              kProcessor);
    EXPECT_EQ(detail::loader_refusal(""), "");
    // A text that speaks of no other processor must come back unchanged.
    EXPECT_EQ(detail::loader_refusal("x.so: invalid ELF header"), "x.so: invalid ELF header");
    EXPECT_EQ(detail::quoted("a\"b\\c\nd\x01"), R"("a\"b\\c\nd\u{1}")");
    // The valid pair c3 a9 is kept. The stray ff becomes one replacement character (ef bf bd), and
    // the cut-off sequence e2 82 becomes two, one for each byte.
    EXPECT_EQ(detail::lossy_utf8("ok \xc3\xa9 \xff end \xe2\x82"), "ok \xc3\xa9 \xef\xbf\xbd end \xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Open, ChecksTheDigestOfTheFileItLoads) {
    ScratchDir dir;
    const std::string copy = (dir.path() / "digest.so").string();
    fs::copy_file(plugin_path("good"), copy);
    const std::string digest = sha256sum(copy);
    ASSERT_EQ(digest.size(), 64u);

    std::string wrong = digest;
    // Changing one digit keeps the length and the alphabet, so only the comparison can fail: a
    // leading 0 becomes 1, anything else becomes 0.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(refusal(copy, "good", wrong), copy + ": its SHA-256 digest is " + digest + ", not the installed " + wrong);

    auto opened = open(copy, "good", "2.1", digest);
    ASSERT_TRUE(opened) << opened.error;
    const Plugin& plugin = **opened.value;
    EXPECT_EQ(plugin.id(), "good");
    // The version is the one passed to open, not something read from the library.
    EXPECT_EQ(plugin.version(), "2.1");
    EXPECT_EQ(plugin.sha256(), digest);
    EXPECT_EQ(plugin.path(), fs::canonical(copy).string());
    EXPECT_FALSE(plugin.built_in());
}

TEST(Open, AcceptsALinkToTheFileButNotAnotherNameOfALoadedImage) {
    ScratchDir dir;
    const fs::path original = dir.path() / "original.so";
    fs::copy_file(plugin_path("good"), original);
    const fs::path symlink = dir.path() / "symlink.so";
    fs::create_symlink(original, symlink);

    auto by_link = open(symlink.string(), "good", "1", "");
    ASSERT_TRUE(by_link) << by_link.error;
    // The link is resolved: the plugin reports the file behind it.
    EXPECT_EQ((*by_link.value)->path(), fs::canonical(original).string());

    // A hard link is the same image under another name: the loader hands back the one
    // it already mapped, which is not the file asked for.
    const fs::path hard = dir.path() / "hard.so";
    // The plugin opened through the symbolic link is still in scope, so the image of original.so
    // is in use when its second name is opened.
    fs::create_hard_link(original, hard);
    EXPECT_EQ(refusal(hard.string(), "good"),
              "the dynamic loader loaded " + fs::canonical(original).string() + " for " + hard.string() +
                  ": another library, not this file");
}

TEST(Open, SamePathTwiceGivesTwoObjectsOverOneImage) {
    auto a = open(plugin_path("good"), "good", "1", "");
    auto b = open(plugin_path("good"), "good", "1", "");
    ASSERT_TRUE(a && b) << a.error << " / " << b.error;
    EXPECT_NE(a.value->get(), b.value->get());
    EXPECT_EQ(&(*a.value)->api(), &(*b.value)->api());
    // Serial numbers grow with each open, which tells the two objects apart although they share a
    // table.
    EXPECT_LT((*a.value)->serial(), (*b.value)->serial());
    auto [sa, _a] = (*a.value)->build_revised(2, 48000.0);
    auto [sb, _b] = (*b.value)->build_revised(2, 48000.0);
    ASSERT_TRUE(sa && sb);
    EXPECT_EQ(sa->same_plugin(*sb), std::optional<bool>(true));
}

TEST(Open, OlderTablesAreCompletedWithoutReadingPastThem) {
    for (int abi : {1, 2}) {
        SCOPED_TRACE(abi);
        const std::string path = plugin_path("abi" + std::to_string(abi));
        auto first = open(path, "good", "1", "");
        // The second open shows that completing an older table is done per object, unlike the
        // current ABI, where two opens share the library's own table.
        auto second = open(path, "good", "1", "");
        ASSERT_TRUE(first && second) << first.error << second.error;
        Plugin& plugin = **first.value;
        EXPECT_EQ(plugin.api().abi, static_cast<std::uint32_t>(abi)) << "the library's own number is kept";
        EXPECT_NE(&plugin.api(), &(*second.value)->api()) << "a new completed table per open";

        auto [stage, stamp] = plugin.build_revised(2, 48000.0);
        ASSERT_TRUE(stage);
        EXPECT_EQ(stage->latency(), 3u);
        // The library leaves an aborting function where stage_history would be, so the answer must
        // be "unknown" without a call to it.
        EXPECT_EQ(stage->history_frames(), KORVEL_HISTORY_UNKNOWN);
        auto [bands, bands_stamp] = plugin.build_revised(korvel::eq::Preset{}, true, 2, 48000.0);
        EXPECT_EQ(bands != nullptr, abi == 2) << "ABI 1 has no bands";

        auto [other, other_stamp] = (*second.value)->build_revised(2, 48000.0);
        ASSERT_TRUE(other);
        // Each open has its own completed table, so stages from two opens don't count as the same
        // plugin, although the file is the same.
        EXPECT_EQ(stage->same_plugin(*other), std::optional<bool>(false));
    }
}

TEST(Builtin, WrapsATableAsABuiltInPlugin) {
    auto loaded = open(plugin_path("good"), "good", "1", "");
    ASSERT_TRUE(loaded);
    // The table lives in the library's image, so the opened plugin is declared first and outlives
    // the wrapper.
    auto plugin = builtin((*loaded.value)->api());
    EXPECT_EQ(plugin->id(), "good");
    EXPECT_EQ(plugin->version(), "built-in");
    EXPECT_EQ(plugin->sha256(), "");
    EXPECT_EQ(plugin->path(), "");
    EXPECT_TRUE(plugin->built_in());
    Api older = (*loaded.value)->api();
    // Unlike open, builtin doesn't complete an older table: a copy of the same table marked ABI 2
    // makes it throw.
    older.abi = 2;
    EXPECT_THROW(builtin(older), std::logic_error);
}

}  // namespace load_test
}  // namespace
}  // namespace korvel_host
