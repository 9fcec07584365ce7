// The plugin libraries that come with korvel, installed into a plugin folder: on real
// files with real plugin libraries, and through the real korveld started on a fresh data
// folder with the libraries this build made. Digests come from the system's sha256sum.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/plugin_folder/scripted_module.h"
#include "zov/plugins/bundled.h"
#include "zov/plugins/records.h"

namespace zov::plugins {
namespace {
namespace bundled_test {

namespace fs = std::filesystem;
namespace json = korvel::json;
using korvel::testing::read_file;
using korvel::testing::sha256sum;
using korvel::testing::TempFolder;
using korvel::testing::write_file;

// Installs plugin libraries from a bundle folder, described by its bundled.json, into a plugin
// folder whose installed.json records the id, version and digest of each. The fixture builds a
// bundle of two real libraries; a test may then change the list, the files or the existing
// records, calls install_bundled, and compares the returned Installation with what is on disk. The
// records decide whether a library is copied again, so tests seed them before the call. Version
// ordering is also checked alone, and the last test runs the whole path through a real daemon.
const fs::path kModules = KORVEL_SCRIPTED_MODULES;

class Bundled : public ::testing::Test {
protected:
    // The plugin folder is deliberately not created here, so a test that seeds no records makes
    // install_bundled start without it.
    void SetUp() override {
        fs::create_directories(bundled_);
        // Tests work on copies, so removing a bundled library does not touch the one the build
        // made.
        fs::copy_file(kModules / "scripted.so", bundled_ / "scripted.so");
        fs::copy_file(kModules / "echoer.so", bundled_ / "echoer.so");
        list({{"scripted", "1.2.0", "scripted.so"}, {"echoer", "1.0", "echoer.so"}});
    }
    struct Entry {
        std::string id, version, file;
    };
    // File names are written as given, without a check, which lets a test list a path outside the
    // folder.
    void list(const std::vector<Entry>& entries) {
        json::Value out = json::Value::array();
        for (const Entry& e : entries) out.push_back({{"file", e.file}, {"id", e.id}, {"version", e.version}});
        write_file(bundled_ / "bundled.json", json::write(out));
    }
    std::vector<InstalledPlugin> records() {
        auto read = read_records(plugins_);
        // Index 0 holds the records and index 1 the error text. The streamed std::get<1> runs only
        // when the expectation fails, so it does not throw on success.
        EXPECT_EQ(read.index(), 0u) << std::get<1>(read);
        return read.index() == 0 ? std::get<0>(read) : std::vector<InstalledPlugin>{};
    }
    // Seeds installed.json as if an earlier start had written it. The digests need not belong to
    // any file on disk.
    void records(const std::vector<InstalledPlugin>& given) {
        fs::create_directories(plugins_);
        json::Value out = json::Value::array();
        for (const InstalledPlugin& r : given) out.push_back({{"id", r.id}, {"sha256", r.sha256}, {"version", r.version}});
        write_file(plugins_ / "installed.json", json::write(out));
    }

    // Must stay declared before the two paths, whose initialisers call dir_.path(); members are
    // initialised in declaration order.
    TempFolder dir_;
    const fs::path bundled_ = dir_.path() / "bundled";
    const fs::path plugins_ = dir_.path() / "data" / "plugins";
};

TEST_F(Bundled, AFreshFolderGetsEveryLibraryWithItsRecordAndASecondStartInstallsNothing) {
    const Installation first = install_bundled(bundled_, plugins_);
    EXPECT_EQ(first.installed, (std::vector<std::string>{"scripted", "echoer"}));
    EXPECT_TRUE(first.problems.empty()) << first.problems.front();
    EXPECT_EQ(records(), (std::vector<InstalledPlugin>{{"scripted", "1.2.0", sha256sum(kModules / "scripted.so")},
                                                       {"echoer", "1.0", sha256sum(kModules / "echoer.so")}}));
    // The installed copy ends in .dylib although the list names a .so file; its bytes are
    // unchanged.
    EXPECT_EQ(read_file(plugins_ / "scripted.dylib"), read_file(kModules / "scripted.so"));
    EXPECT_EQ(read_file(plugins_ / "echoer.dylib"), read_file(kModules / "echoer.so"));

    const Installation second = install_bundled(bundled_, plugins_);
    EXPECT_TRUE(second.installed.empty());
    EXPECT_TRUE(second.problems.empty());
}

// What a record already in the folder meets: (recorded version, recorded digest,
// whether the bundled library replaces it).
TEST_F(Bundled, ARecordIsReplacedByANewerVersionOrARebuildButNeverByAnOlderOne) {
    const std::string digest = sha256sum(kModules / "scripted.so");
    // As long as a SHA-256 digest in hex but not that of the library, so it plays the part of a
    // different build.
    const std::string other(64, 'a');
    struct Case {
        std::string version, sha256;
        bool replaced;
    };
    // The bundle holds 1.2.0. 1.1.9 is older and is replaced even with the same digest; 1.2.0 with
    // another digest is a rebuild. 1.2 equals 1.2.0, so with the same digest its record keeps its
    // own spelling. 1.10 is newer, as 10 exceeds 2, and stays whatever its digest. 1.2.0-beta
    // ranks below plain numbers and is replaced.
    for (const Case& c : std::vector<Case>{{"1.1.9", digest, true},
                                           {"1.2.0", other, true},
                                           {"1.2", digest, false},
                                           {"1.10", other, false},
                                           {"1.2.0-beta", digest, true}}) {
        // echoer has no record, so it is installed as new in every case and its record is appended
        // third.
        records({{"elsewhere", "3.0", other}, {"scripted", c.version, c.sha256}});
        // With the file gone, its presence afterwards shows that this call copied it, not an
        // earlier case. It also shows that a record which is kept does not bring a missing library
        // back.
        fs::remove(plugins_ / "scripted.dylib");
        const Installation done = install_bundled(bundled_, plugins_);
        const std::vector<InstalledPlugin> now = records();
        ASSERT_EQ(now.size(), 3u) << c.version;
        EXPECT_EQ(now[0], (InstalledPlugin{"elsewhere", "3.0", other})) << "other ids keep their records and place";
        const InstalledPlugin expected = c.replaced ? InstalledPlugin{"scripted", "1.2.0", digest}
                                                    : InstalledPlugin{"scripted", c.version, c.sha256};
        EXPECT_EQ(now[1], expected) << c.version;
        EXPECT_EQ(fs::exists(plugins_ / "scripted.dylib"), c.replaced) << c.version;
        EXPECT_EQ(now[2].id, "echoer");
        fs::remove(plugins_ / "installed.json");
    }
}

TEST_F(Bundled, AMissingLibraryIsReportedAndTheOthersStillInstall) {
    fs::remove(bundled_ / "echoer.so");
    const Installation done = install_bundled(bundled_, plugins_);
    EXPECT_EQ(done.installed, std::vector<std::string>{"scripted"});
    ASSERT_EQ(done.problems.size(), 1u);
    EXPECT_EQ(done.problems[0], "plugin echoer: " + (bundled_ / "echoer.so").string() + ": No such file or directory");
    // The failed library gets no record, so it is not taken for an installed one.
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(Bundled, AListThatNamesAFileOutsideItsFolderOrAnUnreadableRecordListInstallsNothing) {
    list({{"scripted", "1.0", "../scripted.so"}});
    Installation done = install_bundled(bundled_, plugins_);
    EXPECT_TRUE(done.installed.empty());
    ASSERT_EQ(done.problems.size(), 1u);
    EXPECT_NE(done.problems[0].find("bad file name \"../scripted.so\""), std::string::npos) << done.problems[0];
    EXPECT_FALSE(fs::exists(plugins_ / "installed.json"));

    // The list is valid again, so only the broken record list can stop the installation.
    list({{"scripted", "1.0", "scripted.so"}});
    fs::create_directories(plugins_);
    write_file(plugins_ / "installed.json", "[{\"id\":");
    done = install_bundled(bundled_, plugins_);
    EXPECT_TRUE(done.installed.empty());
    ASSERT_EQ(done.problems.size(), 1u);
    EXPECT_NE(done.problems[0].find(": nothing installed"), std::string::npos) << done.problems[0];
    // The unreadable list is left byte for byte as it was; writing a new one over it would lose
    // whatever records it held.
    EXPECT_EQ(read_file(plugins_ / "installed.json"), "[{\"id\":");
    EXPECT_FALSE(fs::exists(plugins_ / "scripted.dylib"));
}

TEST(BundledVersions, CompareNumberByNumber) {
    struct Case {
        const char *a, *b;
        int sign;
    };
    // Missing parts count as zero, so 1.3.0 equals 1.3, and 1.10 beats 1.9 because parts compare
    // as numbers, not text. A part that is not a number puts the whole version below numeric ones:
    // 1.3-beta is under 0.1, and the empty part in 1..3 puts it under 0.
    for (const Case& c : std::vector<Case>{{"1.3.0", "1.3", 0},
                                           {"1.10", "1.9", 1},
                                           {"1.2.9", "1.3", -1},
                                           {"2", "1.99.99", 1},
                                           {"1.3-beta", "0.1", -1},
                                           {"", "", 0},
                                           {"1..3", "0", -1}}) {
        const int got = compare_versions(c.a, c.b);
        // Only the sign is compared, so the size of the result does not matter.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// The real korveld on a fresh data folder, given the plugin libraries this build made:
// every one of them is installed, loaded and listed with its version.
TEST(BundledDaemon, AFreshDataFolderLoadsEveryBundledPlugin) {
    const fs::path bundled = KORVEL_BUNDLED_DIR;
    // A missing bundled.json becomes null and fails the next check. That check also refuses an
    // empty list, with which the loop below would pass without testing anything.
    const json::Value list = json::parse(read_file(bundled / "bundled.json").value_or("null"));
    ASSERT_TRUE(list.is_array() && !list.empty());
    // Declared before the daemon so that it is destroyed after it, and the data folder outlasts
    // the process using it.
    TempFolder dir;
    auto daemon = korvel::testing::DaemonProcess::start_listening(dir.path() / "data", {"--plugins", bundled.string()});
    ASSERT_TRUE(daemon);
    korvel::testing::HttpConnection http(daemon->port());
    auto reply = http.exchange("GET", "/plugins");
    ASSERT_TRUE(reply && reply->status == 200);
    const json::Value listed = json::parse(reply->body);
    for (const json::Value& entry : list) {
        bool found = false;
        for (const json::Value& plugin : listed) {
            // The listing may hold plugins that are not in the bundle; those are passed over, not
            // counted as failures.
            if (plugin["id"] != entry["id"]) continue;
            found = true;
            EXPECT_EQ(plugin["version"], entry["version"]);
            EXPECT_EQ(plugin["builtin"], false);
            EXPECT_EQ(plugin["state"], "ready") << plugin;
        }
        EXPECT_TRUE(found) << entry["id"] << " is not listed: " << daemon->stderr_text();
    }
    EXPECT_NE(daemon->stderr_text().find("zov: installed the bundled plugins "), std::string::npos) << daemon->stderr_text();
    EXPECT_TRUE(daemon->stop());
}

}  // namespace bundled_test
}  // namespace
}  // namespace zov::plugins
