#pragma once
// A store on a scripted transport and virtual time, recording its usage events.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/json/coding.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/eq_store.h"
#include "tests/app/fake_transport.h"

namespace korvel::app::testing {

struct ScriptedStore : ::testing::Test {
    VirtualExecutor main;
    FakeTransport fake;
    std::unique_ptr<EQStore> store;
    std::vector<AnalyticsEvent> captured;

    void SetUp() override {
        ZovClient client;
        client.transport = fake.transport();
        store = std::make_unique<EQStore>(client, main);
        store->outside.log = [](const std::string&) {};
        store->outside.analytics->capture = [this](const AnalyticsEvent& e) { captured.push_back(e); };
    }
    void TearDown() override {
        store.reset();
        main.runUntilIdle();
    }
    // "METHOD /path body" of each request sent, in order.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& r : fake.shared->sent)
            out.push_back(r.method + " " + r.url.path().toStdString() + (r.body ? " " + *r.body : ""));
        return out;
    }
    // The response curves a new output or plugin setting fetches are answered at once with
    // none, outside the script: the test's own requests are the only ones it sees.
    void curvesAside() {
        fake.shared->aside = [](const HttpRequest& r) -> std::optional<HttpExchange> {
            if (r.method != "GET" || r.url.path() != QStringLiteral("/response")) return std::nullopt;
            return FakeTransport::reply(200, R"({"frequencies":[],"plugins":[]})");
        };
    }
    // Starts the draft sync's save of `draft` on `s` (a store on the fixture's transport);
    // it stays in flight until `answerSave`.
    void startSave(EQStore& s, const Preset& draft) {
        s.presets.showDraft(draft);
        s.presets.setUnsaved(true);
        s.presets.sync();
        main.runUntilIdle();
        ASSERT_EQ(s.presets.savingID(), draft.id);
    }
    // Answers the save in flight with `stored` at `revision` (none stored: it failed).
    void answerSave(const std::optional<Preset>& stored, std::optional<std::int64_t> revision) {
        for (std::size_t i = 0; i < fake.shared->parked.size(); ++i) {
            const auto& request = fake.shared->sent.at(fake.shared->sent.size() - fake.shared->parked.size() + i);
            if (request.method != "POST" || request.url.path() != "/presets") continue;
            auto done = fake.shared->parked.at(i);
            fake.shared->parked.erase(fake.shared->parked.begin() + static_cast<std::ptrdiff_t>(i));
            Headers headers;
            if (revision) headers = {{"Korvel-Revision", std::to_string(*revision)}};
            done.resolve(stored ? FakeTransport::reply(200, json::encode(*stored), headers)
                                : FakeTransport::reply(500, R"({"error":"disk full"})"));
            main.runUntilIdle();
            return;
        }
        ADD_FAILURE() << "no save in flight";
    }
    // Answers a parked request (the oldest by default) and runs what follows.
    void answer(int status, const std::string& body, std::size_t parked = 0) {
        ASSERT_LT(parked, fake.shared->parked.size());
        auto done = fake.shared->parked.at(parked);
        fake.shared->parked.erase(fake.shared->parked.begin() + static_cast<std::ptrdiff_t>(parked));
        done.resolve(FakeTransport::reply(status, body));
        main.runUntilIdle();
    }
    // Moves virtual time on in small steps until a request is parked; the time it took.
    Executor::Duration untilParked(Executor::Duration step = std::chrono::milliseconds(5)) {
        const auto from = main.now();
        for (int i = 0; i < 4000 && fake.shared->parked.empty(); ++i) {
            main.advance(step);
            main.runUntilIdle();
        }
        return main.now() - from;
    }
};

}  // namespace korvel::app::testing
