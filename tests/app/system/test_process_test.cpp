// The test-process guard: which paths belong to a test's own scratch folders, and where
// violations go.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/system/test_process.h"
#include "tests/app/violations.h"

using korvel::app::TestProcess;
namespace fs = std::filesystem;

namespace {

// A folder made in the temporary directory under `name` + "XXXXXX"; removed at the end.
struct MadeFolder {
    fs::path path;
    explicit MadeFolder(const std::string& name) {
        // mkdtemp writes the chosen letters over the six X in place, so it needs a buffer it may
        // change: a named string, not a temporary or a literal.
        std::string pattern = (fs::temp_directory_path() / (name + "XXXXXX")).string();
        path = ::mkdtemp(pattern.data());
    }
    ~MadeFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        // remove_all deletes a symbolic link itself and not its target, so the links the tests
        // make lead it nowhere else.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

}  // namespace

TEST(TestProcessGuard, TheTestMainMarksTheProcessAsHostedByTests) {
    EXPECT_TRUE(TestProcess::hostedByTests());
    EXPECT_TRUE(TestProcess::isUnderTest());
}

TEST(TestProcessGuard, AViolationReachesTheReporterOnceAndTheListOnce) {
    // The list belongs to the whole process and may already hold entries, so the checks below
    // count from its present size.
    std::size_t before = TestProcess::violations().size();
    {
        // While this collector lives it receives the violation in place of the reporter that would
        // turn it into a test failure; the inner scope ends that before the next step.
        korvel::app::testing::CollectedViolations reporter;
        TestProcess::violated("live process look");
        EXPECT_EQ(reporter.seen, std::vector<std::string>{"live process look"});
    }
    auto recorded = TestProcess::violations();
    ASSERT_EQ(recorded.size(), before + 1);
    EXPECT_EQ(recorded.back(), "live process look");

    // Without a reporter a violation only lands in the list.
    auto previous = TestProcess::setReporter(nullptr);
    TestProcess::violated("files (write) outside the test's own folders: /etc/x");
    // The main's reporter goes back in; without this, refused calls in later tests would no longer
    // fail them.
    TestProcess::setReporter(previous);
    EXPECT_EQ(TestProcess::violations().size(), before + 2);
}

TEST(TestProcessGuard, OnlyPathsInsideAScratchFolderAreOwned) {
    MadeFolder scratch("korvel.tests.");
    MadeFolder noDot("korvel.tests");  // lacks the prefix's final dot
    MadeFolder outside("korvel.elsewhere.");
    fs::path temp = fs::temp_directory_path();
    touch(scratch.path / "file");
    touch(noDot.path / "file");
    touch(outside.path / "target");
    fs::create_symlink(outside.path, scratch.path / "escape");
    fs::create_symlink(scratch.path / "missing", scratch.path / "dangling");
    // The name has the full prefix, final dot included, but is a plain file directly in the
    // temporary directory. The process id keeps parallel runs apart.
    fs::path loose = temp / ("korvel.tests.loose" + std::to_string(::getpid()));
    touch(loose);

    struct Case {
        const char* what;
        fs::path path;
        bool owned;
    } cases[] = {
        {"a file in a scratch folder", scratch.path / "file", true},
        {"a file that does not exist yet", scratch.path / "later" / "deeper", true},
        {"a spelling with dot segments", scratch.path / "sub" / ".." / "file", true},
        {"the scratch folder itself", scratch.path, false},
        {"a file loose in the temporary directory", loose, false},
        {"a folder without the prefix's final dot", noDot.path / "file", false},
        {"a link leading out of the scratch folder", scratch.path / "escape" / "target", false},
        {"a dangling link", scratch.path / "dangling", false},
        {"a path outside the temporary directory", "/etc/passwd", false},
        {"dot segments leaving the temporary directory", scratch.path / ".." / ".." / "etc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TestProcess::owns(c.path), c.owned) << c.what;
    // No MadeFolder holds this file, so it is removed by hand.
    fs::remove(loose);
}

TEST(TestProcessGuard, AFolderArgumentOwnsOnlyWhatLiesStrictlyInsideIt) {
    MadeFolder scratch("korvel.tests.");
    fs::path sub = scratch.path / "sub";
    fs::create_directory(sub);
    EXPECT_TRUE(TestProcess::owns(sub / "in", sub));
    EXPECT_FALSE(TestProcess::owns(scratch.path / "beside", sub));
    EXPECT_FALSE(TestProcess::owns(sub, sub));
    // Compared as bare text, "subway" would begin with "sub"; the check has to go by whole path
    // components.
    EXPECT_FALSE(TestProcess::owns(scratch.path / "subway", sub));  // a shared prefix is not inside
}

TEST(TestProcessGuard, RealPathResolvesThroughTheNearestExistingAncestor) {
    MadeFolder scratch("korvel.tests.");
    // The temporary directory may itself be reached through a link, so the expected path is built
    // on the resolved folder.
    std::string real = *TestProcess::realPath(scratch.path.string());
    EXPECT_EQ(TestProcess::realPath((scratch.path / "a" / "b").string()), real + "/a/b");
    // The nearest ancestor that exists here is the root, and the missing name is put back after
    // it.
    EXPECT_EQ(TestProcess::realPath("/korvel-no-such-top"), "/korvel-no-such-top");
    fs::create_symlink(scratch.path / "nowhere", scratch.path / "dangling");
    // A dangling link gives no path, unlike a name that is merely missing, which resolves through
    // its parent as "a/b" does above.
    EXPECT_EQ(TestProcess::realPath((scratch.path / "dangling").string()), std::nullopt);
}
