#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "app/client/account_error.h"
#include "app/client/zov_error.h"
#include "app/diagnostics/app_log.h"
#include "app/redaction/failure_note.h"
#include "app/system/test_process.h"
#include "app/system/user_folders.h"
#include "app/support/log.h"

using namespace korvel::app;
namespace fs = std::filesystem;

namespace {

// A scratch folder the test owns, removed afterwards.
struct Scratch {
    fs::path path = fs::temp_directory_path() / ("korvel.tests.log-" + std::to_string(std::random_device{}()));
    Scratch() { fs::create_directory(path); }
    ~Scratch() { fs::remove_all(path); }
};

// Collects what the seams refuse instead of failing the test.
struct Refusals {
    std::vector<std::string> seen;
    TestProcess::Reporter previous =
        TestProcess::setReporter([this](const std::string& v) { seen.push_back(v); });
    ~Refusals() { TestProcess::setReporter(previous); }
};

struct Lines {
    std::vector<std::string> seen;
    LogSink previous = setLogSink([this](std::string_view line) { seen.emplace_back(line); });
    ~Lines() { setLogSink(previous); }
};

void writeBytes(const fs::path& file, std::size_t bytes, char fill) {
    std::ofstream(file, std::ios::binary) << std::string(bytes, fill);
}

// The disk's actions, but appending only records where standard error would go.
UserFiles recordingAppends(std::vector<fs::path>& appended) {
    UserFiles files = UserFiles::disk();
    files.appendAct = [&appended](const fs::path& file) {
        appended.push_back(file);
        std::ofstream(file, std::ios::app).flush();
    };
    return files;
}

}  // namespace

TEST(FailureNote, LogsANewReasonOnceAndTheRecoveryOnce) {
    std::vector<std::string> lines;
    FailureNote note("saving presets", [&](const std::string& line) { lines.push_back(line); });
    const std::system_error denied(EACCES, std::generic_category(), "/home/someone/secret");
    const std::system_error full(ENOSPC, std::generic_category());
    note.worked();
    note.failed(denied);
    note.failed(denied);
    note.failed(full);
    note.worked();
    note.worked();
    note.failed(denied);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "korvel: saving presets: generic " + std::to_string(EACCES),
                         "korvel: saving presets: generic " + std::to_string(ENOSPC),
                         "korvel: saving presets: working again",
                         "korvel: saving presets: generic " + std::to_string(EACCES),
                     }));
}

TEST(FailureNote, ADaemonRefusalShowsItsStatusAndARedactedSentence) {
    const Redactor::Identity id{"/home/someone", "someone", "Some One", {}};
    const ZovError refusal(409, "no file /home/someone/x.wav for Some One", std::nullopt, std::nullopt);
    EXPECT_EQ(FailureNote::why(refusal, id), "409 no file ~/x.wav for [user]");
    Lines lines;
    logFailure("importing", std::runtime_error("at " + FailureNote::identity().home));
    ASSERT_EQ(lines.seen.size(), 1u);
    EXPECT_EQ(lines.seen[0], "korvel: importing: std::runtime_error 0");
}

// The account service's refusals say which they are, never as a type and a 0.
TEST(FailureNote, AnAccountRefusalSaysWhichItIs) {
    const Redactor::Identity id{"/home/someone", "someone", "Some One", {}};
    struct Case {
        AccountError error;
        const char* said;
    };
    const Case cases[] = {
        {AccountError::signedOut(), "the account service no longer accepts the session"},
        {AccountError::limited(30), "the account service asks to wait"},
        {AccountError::tooManyRequests(), "the account service had too many requests"},
        {AccountError::app(AppMessage{}), "the account service's reply could not be used"},
    };
    for (const Case& c : cases) EXPECT_EQ(FailureNote::why(c.error, id), c.said);
}

TEST(AppLog, RotatesPastFiveMillionBytesIntoAPrivateFolder) {
    Scratch scratch;
    const fs::path logs = scratch.path / ".local/state/korvel";
    std::vector<fs::path> appended;
    const UserFiles files = recordingAppends(appended);

    keepAppLog(logs, false, files);
    ASSERT_EQ(appended, std::vector<fs::path>{logs / "app.log"});
    EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all, fs::perms::owner_all);

    struct Case {
        std::size_t bytes;
        bool rotates;
    } cases[] = {{5'000'000, false}, {5'000'001, true}};
    for (const Case& c : cases) {
        writeBytes(logs / "app.log", c.bytes, 'n');
        writeBytes(logs / "app.log.1", 3, 'o');
        keepAppLog(logs, false, files);
        EXPECT_EQ(fs::file_size(logs / "app.log.1"), c.rotates ? c.bytes : 3u) << c.bytes;
        EXPECT_EQ(fs::file_size(logs / "app.log"), c.rotates ? 0u : c.bytes) << c.bytes;
    }
}

TEST(AppLog, TouchesNothingOnATerminalOrWithoutAnAdmittedFolder) {
    Scratch scratch;
    std::vector<fs::path> appended;
    const UserFiles files = recordingAppends(appended);
    keepAppLog(scratch.path / "logs", true, files);
    keepAppLog(std::nullopt, false, files);
    EXPECT_TRUE(appended.empty());
    EXPECT_FALSE(fs::exists(scratch.path / "logs"));

    Refusals refusals;
    const fs::path real = UserFolders::real().logs;
    keepAppLog(real, false, files);
    EXPECT_TRUE(appended.empty());
    EXPECT_EQ(refusals.seen, std::vector<std::string>{"app log folder outside the test's own folders: " + real.string()});
}

TEST(UserFiles, UnderTestOnlyTheTestsOwnFoldersAreTouched) {
    Scratch scratch;
    const UserFiles& files = UserFiles::disk();
    files.write("x", scratch.path / "inside");
    EXPECT_EQ(files.load(scratch.path / "inside"), "x");
    EXPECT_EQ(fs::status(scratch.path / "inside").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(UserFolders::admitted(scratch.path, "app log folder").has_value());

    Refusals refusals;
    const fs::path outside = fs::temp_directory_path() / "korvel-not-a-test-folder" / "f";
    files.write("x", outside);
    EXPECT_FALSE(fs::exists(outside));
    try {
        files.load(outside);
        ADD_FAILURE() << "a refused load must fail";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::permission_denied);
    }
    EXPECT_FALSE(files.exists(scratch.path));  // a file action on the scratch folder itself
    EXPECT_EQ(refusals.seen.size(), 3u);
}

TEST(UserFiles, RemovingAndWhatLiesDirectlyInAFolder) {
    Scratch scratch;
    Lines lines;
    EXPECT_TRUE(UserFiles::disk().remove(scratch.path / "missing"));
    EXPECT_TRUE(lines.seen.empty());
    fs::create_directory(scratch.path / "sub");
    EXPECT_TRUE(UserFolders::directlyIn(scratch.path, scratch.path / "a"));
    EXPECT_FALSE(UserFolders::directlyIn(scratch.path, scratch.path / ".."));
    EXPECT_FALSE(UserFolders::directlyIn(scratch.path, scratch.path / "sub" / "a"));
    EXPECT_FALSE(UserFolders::directlyIn(scratch.path / "none", scratch.path / "none" / "a"));

    // A file that cannot be opened leaves standard error where it was.
    struct stat before {}, after {};
    fstat(STDERR_FILENO, &before);
    UserFiles::disk().append(scratch.path / "none" / "app.log");
    fstat(STDERR_FILENO, &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
}
