#pragma once
// Two computers of one user for the sync tests: each a store with its own korveld and
// data folders, joined by one record folder as a file-sync service would join them, with
// the calls the tests make of their daemons and the folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/sync/folder_sync.h"
#include "app/sync/ledger_files.h"
#include "app/system/user_folders.h"
#include "platform/records/record_folder.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/run_task.h"
#include "tests/app/wall_clock_wait.h"
#include "tests/plugins/support/plugin_library.h"
#include "tests/app/sync/held_watch.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::app::testing {

using namespace std::chrono_literals;
namespace records = korvel::platform::records;



inline const std::string kUser = "user-0042/../odd id";
// How often each computer looks through the record folder (the program's own is 5 s): a
// quarter of a second, so that the cases wait little for what another computer wrote.
inline constexpr auto kFolderPoll = 250ms;

// The account client as the real one behaves towards the store: signed out until a code
// signs `kUser` in, and a sign-out ends the session here and tells the store it ended.
struct CodeAccount : Account {
    std::optional<std::string> session() const override {
        return user().peek() ? std::optional<std::string>("session") : std::nullopt;
    }
    std::int64_t signIns() const override { return 1; }
    Task<User> signIn(std::string email, std::string, std::int64_t) override {
        User in{kUser, std::move(email), std::nullopt};
        setUser(in);
        co_return in;
    }
    Task<std::optional<SignedOut>> signOut() override {
        setUser(std::nullopt);
        if (ended) ended(Ending::signedOut, "session");
        co_return SignedOut::everywhere;
    }
};

// The services of a computer's store: the account client above, the others inert.
inline ServiceMakers codeAccount() {
    ServiceMakers makers = ServiceMakers::inert();
    makers.account = [](std::shared_ptr<SecretStore>, LiveEffects) { return std::make_shared<CodeAccount>(); };
    return makers;
}

struct Computer {
    korvel::testing::TempFolder dir;
    Scratch support{"sync-support"};
    std::unique_ptr<korvel::testing::DaemonProcess> daemon;
    ZovClient client;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::unique_ptr<EQStore> store;
    Job loop;
    std::vector<std::string> log;
    std::vector<std::string> notices;  // every notice the store showed
    Observation noticed;

    std::shared_ptr<FolderSync> engine() const { return std::dynamic_pointer_cast<FolderSync>(store->syncs.cloud().peek()); }
    std::shared_ptr<LedgerCoordinator> sync() const {
        auto running = engine();
        return running ? running->coordinator() : nullptr;
    }
    // Signs in with a code on the Account tab, or out, as the user does.
    void signIn() { store->accounts.signInWithCode("someone@example.org", "123456", 1, {}); }
    void signOut() { store->accounts.signOut(); }
    std::shared_ptr<LedgerCoordinator> keys() const { return sync(); }
};

struct TwoComputers : ::testing::Test {
    Scratch shared{"sync-shared"};
    VirtualExecutor main;
    HeldWatch watch{main};  // what the programs run on
    Computer one, two;

    void SetUp() override {
        for (Computer* c : {&one, &two}) start(*c);
    }
    void TearDown() override {
        for (Computer* c : {&one, &two}) {
            if (!c->store) continue;
            c->loop.cancel();
            main.runUntil([&] { return c->loop.done(); });
            c->store.reset();
        }
        main.runUntilIdle();
        LedgerFiles::flush();  // before the computers' folders go
    }

    void start(Computer& c) {
        korvel::testing::install_plugins(c.dir.path() / "data", {{"context-eq", CONTEXT_EQ_LIBRARY}});
        c.daemon = korvel::testing::DaemonProcess::start_listening(c.dir.path() / "data");
        ASSERT_TRUE(c.daemon);
        c.client.base = QUrl(QString("http://127.0.0.1:%1").arg(c.daemon->port()));
        c.defaults->set(kSyncFolderSetting, shared.path.string());
        auto folders = std::make_shared<const UserFolders>(UserFolders{c.support.path, c.support.path / "logs"});
        c.store = std::make_unique<EQStore>(c.client, watch, c.defaults, LiveEffects::inert(), Secrets{},
                                            std::function<std::shared_ptr<SeenMusic>()>{}, folders, codeAccount());
        c.store->outside.log = [&c](const std::string& line) { c.log.push_back(line); };
        c.noticed = c.store->messages.notice().observe([&c] {
            if (const auto& shown = c.store->messages.notice().peek()) c.notices.push_back(shown->english);
        });
        followFolderSync(*c.store, FolderSyncPlace{c.client, &watch, kFolderPoll});
        c.loop = spawn(watch, c.store->connectionLoop.run());
        ASSERT_TRUE(until([&] { return c.store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected; }));
        EXPECT_FALSE(c.sync());  // nobody signed in: no sync
        c.signIn();
        ASSERT_TRUE(until([&] { return c.sync() != nullptr; }));
    }

    // Runs the executor until `ready` while real replies are awaited, virtual time (the
    // syncs' pause between passes) following the wall clock, never ahead of it (80 s of it
    // at most).
    bool until(const std::function<bool()>& ready) {
        return untilOnTheWallClock(main, ready, 80s);
    }
    // Lets every computer that syncs (signed in) fetch `n` more times.
    void settle(int n = 3) {
        std::vector<std::pair<std::shared_ptr<FolderSync>, std::int64_t>> running;
        for (Computer* c : {&one, &two})
            if (c->store && c->engine() && !c->engine()->signedOut()) running.emplace_back(c->engine(), c->engine()->fetches());
        ASSERT_TRUE(until([&] {
            for (const auto& [engine, from] : running)
                if (engine->fetches() < from + n) return false;
            return true;
        }));
    }

    template <class Reply, class Body = NoBody>
    Reply call(Computer& c, std::string method, std::string path, std::optional<Body> body = std::nullopt) {
        return korvel::app::testing::run(main, c.client.revisioned<Reply, Body>(std::move(method), std::move(path), std::move(body)))
            .reply;
    }
    std::optional<Preset> stored(Computer& c, const std::string& id) {
        for (const Preset& p : call<std::vector<Preset>>(c, "GET", "/presets"))
            if (p.id == id) return p;
        return std::nullopt;
    }
    std::set<std::string> userIds(Computer& c) {
        std::set<std::string> ids;
        for (const Preset& p : call<std::vector<Preset>>(c, "GET", "/presets"))
            if (!p.builtin) ids.insert(p.id);
        return ids;
    }
    Preset made(Computer& c, const std::string& name, double gain) {
        using Body = std::map<std::string, std::string>;
        return call<Preset, Body>(c, "POST", "/presets/import",
                                  Body{{"text", "Preamp: -2 dB\nFilter 1: ON PK Fc 1000 Hz Gain " + std::to_string(gain) +
                                                    " dB Q 1.41\n"},
                                       {"name", name}});
    }
    Preset edited(Computer& c, Preset p, double gain) {
        p.bands.at(0).gain = gain;
        return call<Preset, Preset>(c, "POST", "/presets", p);
    }
    void deleted(Computer& c, const std::string& id) { call<json::Value>(c, "DELETE", "/presets/" + id); }
    // The record files of the account's zone: name to change tag.
    std::map<std::string, std::string> folderRecords() {
        records::RecordFolder folder(shared.path);
        auto fetched = folder.fetch(accountName(kUser), {});
        if (!std::holds_alternative<records::RecordFolder::Changes>(fetched)) return {};
        std::map<std::string, std::string> out;
        for (const auto& r : std::get<records::RecordFolder::Changes>(fetched).records) out[r.name] = *r.tag;
        return out;
    }
};


}  // namespace korvel::app::testing
