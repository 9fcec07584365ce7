// A computer's first sync with a folder another computer already fills, its program
// killed (SIGKILL, a process of its own) at each step its key file records (fetching,
// fetched, seeded, done) and started again over the same data folders: every start resumes
// where the one before stopped, and in the end both computers hold every preset exactly
// once, the folder one record of each, and the newcomer's own auto preset reaches the
// other as a seed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/store/domains/context_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/sync/key_file.h"
#include "app/sync/ledger_files.h"
#include "app/sync/sync_entry.h"
#include "tests/app/sync/two_computers.h"

extern char** environ;

using namespace korvel::app;
using namespace korvel::app::testing;
using namespace std::chrono_literals;

namespace {

using Phase = KeyFile::Phase;

// What the newcomer's own program is started to do, handed to it in the environment:
// its daemon (none: not answering the store yet), its data folders, and when it dies.
constexpr const char* kNewcomer = "KORVEL_SYNC_NEWCOMER";
struct Newcomer {
    int port = 0;
    bool connect = true;  // whether the store's connection to its daemon runs
    std::filesystem::path support;
    std::filesystem::path shared;
    std::string until;  // "phase <n>" or "ledger <preset id>"
    std::string text() const {
        return std::to_string(port) + "\n" + (connect ? "1" : "0") + "\n" + support.string() + "\n" + shared.string() + "\n" + until;
    }
    static std::optional<Newcomer> fromEnvironment() {
        const char* set = std::getenv(kNewcomer);
        if (!set) return std::nullopt;
        std::istringstream in(set);
        Newcomer out;
        std::string port, connect, support, shared;
        std::getline(in, port);
        std::getline(in, connect);
        out.connect = connect == "1";
        std::getline(in, support);
        std::getline(in, shared);
        std::getline(in, out.until);
        out.port = std::stoi(port);
        out.support = support;
        out.shared = shared;
        return out;
    }
};

struct FirstSync : TwoComputers {
    std::optional<Newcomer> child = Newcomer::fromEnvironment();

    // Only the first computer syncs from the start; the second has a daemon of its own.
    // The newcomer's own program starts nothing but itself.
    void SetUp() override {
        if (child) return;
        start(one);
        korvel::testing::install_plugins(two.dir.path() / "data", {{"context-eq", CONTEXT_EQ_LIBRARY}});
        two.daemon = korvel::testing::DaemonProcess::start_listening(two.dir.path() / "data");
        ASSERT_TRUE(two.daemon);
        two.client.base = QUrl(QString("http://127.0.0.1:%1").arg(two.daemon->port()));
        two.defaults->set(kSyncFolderSetting, shared.path.string());
    }

    void TearDown() override {
        if (!child) TwoComputers::TearDown();
    }

    // The program starts over its data folders: connected to its daemon or not yet.
    void open(Computer& c, bool connect, std::optional<std::filesystem::path> support = std::nullopt) {
        const std::filesystem::path data = support.value_or(c.support.path);
        auto folders = std::make_shared<const UserFolders>(UserFolders{data, data / "logs"});
        c.store = std::make_unique<EQStore>(c.client, watch, c.defaults, LiveEffects::inert(), Secrets{},
                                            std::function<std::shared_ptr<SeenMusic>()>{}, folders, codeAccount());
        c.store->outside.log = [&c](const std::string& line) { c.log.push_back(line); };
        followFolderSync(*c.store, FolderSyncPlace{c.client, &watch, kFolderPoll});
        if (!connect) return;
        c.loop = spawn(watch, c.store->connectionLoop.run());
        ASSERT_TRUE(until([&] { return c.store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected; }));
    }
    // The program in this process ends: its sync does nothing more from this moment, and
    // the store goes.
    void end(Computer& c) {
        if (auto engine = c.engine()) engine->stop();
        if (c.loop.valid()) {
            c.loop.cancel();
            main.runUntil([&] { return c.loop.done(); });
        }
        c.store.reset();
    }
    static std::optional<KeyFile> keyFileIn(const std::filesystem::path& support, const std::filesystem::path& folder) {
        auto read = readKeyFile(support / (ledgerName(kUser, folder) + ".keys.json"), {});
        auto* file = std::get_if<std::optional<KeyFile>>(&read);
        return file ? *file : std::nullopt;
    }
    std::optional<KeyFile> keyFile(Computer& c) { return keyFileIn(c.support.path, shared.path); }

    // The newcomer's own program: over the data folders it is given, it syncs until the
    // job that makes its end true, and is killed right after that job.
    [[noreturn]] void runNewcomer(const Newcomer& job) {
        // The folders this process made for itself are not used.
        for (const auto& unused : {shared.path, one.support.path, two.support.path, one.dir.path(), two.dir.path()})
            std::filesystem::remove_all(unused);
        two.client.base = QUrl(QString("http://127.0.0.1:%1").arg(job.port));
        two.defaults->set(kSyncFolderSetting, job.shared.string());
        std::function<bool()> ready;
        if (job.until.starts_with("phase ")) {
            const int phase = std::stoi(job.until.substr(6));
            ready = [job, phase] {
                auto file = keyFileIn(job.support, job.shared);
                return file && static_cast<int>(file->phase) == phase;
            };
        } else {
            const std::string id = job.until.substr(7);
            ready = [this, id] { return two.store && two.sync() && two.sync()->ledger().presets.contains(id); };
        }
        watch.afterEach([ready] {
            if (ready()) ::raise(SIGKILL);
        });
        open(two, job.connect, job.support);
        two.signIn();
        until([] { return false; });
        std::fprintf(stderr, "the newcomer never reached %s\n", job.until.c_str());
        std::_Exit(3);
    }
    // Starts the newcomer's program over `c`'s data folders and waits for its death; its
    // daemon answers it only when `connect`.
    void killWhen(Computer& c, const std::string& until, bool connect) {
        Newcomer job{c.daemon->port(), connect, c.support.path, shared.path, until};
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::vector<std::string> args{"/proc/self/exe", std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
        std::vector<std::string> env{std::string(kNewcomer) + "=" + job.text()};
        for (char** e = environ; *e; ++e)
            if (!std::string(*e).starts_with(std::string(kNewcomer) + "=")) env.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const std::filesystem::path said = c.support.path / "newcomer.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0) << "the newcomer's program didn't start";
        // Bounded: a program that neither dies nor ends is killed and fails the case.
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 2400 && !ended; ++i) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(50ms);
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        std::ifstream out(said);
        const std::string output((std::istreambuf_iterator<char>(out)), {});
        ASSERT_TRUE(ended) << "the newcomer's program didn't end:\n" << output;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "it wasn't killed (" << status << "):\n" << output;
    }
    // Kills the newcomer's program right after the job that wrote `phase` to its key file.
    void killAt(Computer& c, Phase phase, bool connect = true) {
        ASSERT_NO_FATAL_FAILURE(killWhen(c, "phase " + std::to_string(static_cast<int>(phase)), connect));
        ASSERT_TRUE(keyFile(c));
        ASSERT_EQ(keyFile(c)->phase, phase) << "the key file moved on after the kill";
    }
    // Preset names a daemon holds, each with how often.
    std::map<std::string, int> names(Computer& c) {
        std::map<std::string, int> out;
        for (const Preset& p : call<std::vector<Preset>>(c, "GET", "/presets"))
            if (!p.builtin) ++out[p.name];
        return out;
    }
    json::Value assigned(Computer& c, const std::string& scope, const std::string& key) {
        const json::Value map = call<json::Value>(c, "GET", "/sync/state")["assignments"][scope];
        return map.contains(key) ? map[key]["preset"] : json::Value();
    }
};

}  // namespace

TEST_F(FirstSync, KilledAtEachPhaseItResumesThereAndEndsWithNoPresetLostOrDoubled) {
    if (child) runNewcomer(*child);
    // The first computer's presets are in the folder.
    const Preset alpha = made(one, "Alpha", -3), beta = made(one, "Beta", 2);
    ASSERT_TRUE(until([&] {
        const auto held = folderRecords();
        return held.contains("preset-" + alpha.id) && held.contains("preset-" + beta.id);
    }));

    // The second computer has a preset and an auto preset of its own before it ever syncs.
    open(two, true);
    const Preset gamma = made(two, "Gamma", 5);
    ASSERT_TRUE(until([&] {
        for (const Preset& p : two.store->presets.presets().peek())
            if (p.id == gamma.id) return true;
        return false;
    }));
    two.store->context.assignContext(ContextScope::track, "Seed Track", gamma.id);
    ASSERT_TRUE(until([&] { return assigned(two, "track", "Seed Track") == gamma.id; }));

    // Its program ends there. Started again and signed in, it is killed before its first
    // fetch ended.
    end(two);
    killAt(two, Phase::fetching);

    // Started again before its daemon answers the store: the full fetch is made again and
    // ends the phase, but without the daemon's snapshot there is nothing to seed yet.
    killAt(two, Phase::fetched, false);
    EXPECT_TRUE(stored(two, alpha.id) && stored(two, beta.id))
        << "the fetched presets reached the daemon";

    // The first computer restarts too, in its last phase, and keeps it.
    end(one);
    ASSERT_EQ(keyFile(one)->phase, Phase::done);
    open(one, true);
    one.signIn();

    // With its daemon: the import makes the seed, and the program dies before it is sent.
    killAt(two, Phase::seeded);
    {
        const KeyFile file = *keyFile(two);
        const SyncTarget track = SyncTarget::assignment(ContextScope::track, "Seed Track");
        ASSERT_TRUE(file.ledger.keys.contains(track));
        const KeyLedger::Key& seed = file.ledger.keys.at(track);
        ASSERT_TRUE(seed.winner);
        EXPECT_TRUE(seed.winner->version.seed);
        EXPECT_EQ(seed.winner->version.writer, file.writer);
    }

    // Started again: what waited goes out, and the phase ends.
    killAt(two, Phase::done);

    // A preset made while it was down is killed with it the moment the ledger takes it
    // in, before its record is sent: whatever of the ledger's write was lost, the next
    // start still sends the record.
    const Preset delta = made(two, "Delta", -1);
    ASSERT_NO_FATAL_FAILURE(killWhen(two, "ledger " + delta.id, true));
    open(two, true);
    two.signIn();

    // Every user preset once on each (the daemon's own first preset among them).
    std::map<std::string, int> once;
    for (const auto& [name, count] : names(two)) once[name] = 1;
    ASSERT_TRUE(once.contains("Alpha") && once.contains("Beta") && once.contains("Gamma") && once.contains("Delta"));
    ASSERT_TRUE(until([&] {
        return names(one) == once && names(two) == once && assigned(one, "track", "Seed Track") == gamma.id;
    })) << ::testing::PrintToString(names(one)) << " and " << ::testing::PrintToString(names(two));
    settle();
    EXPECT_EQ(names(one), once);
    EXPECT_EQ(names(two), once);
    EXPECT_EQ(userIds(one), userIds(two));
    std::set<std::string> presets;
    for (const auto& [name, tag] : folderRecords())
        if (name.starts_with("preset-")) presets.insert(name);
    std::set<std::string> ids;
    for (const auto& id : userIds(one)) ids.insert("preset-" + id);
    EXPECT_EQ(presets, ids);
    EXPECT_TRUE(folderRecords().contains(SyncEntry::name(SyncTarget::assignment(ContextScope::track, "Seed Track"))));
    EXPECT_EQ(assigned(two, "track", "Seed Track"), gamma.id);
    EXPECT_EQ(keyFile(two)->phase, Phase::done);
    EXPECT_EQ(keyFile(one)->phase, Phase::done);
}
