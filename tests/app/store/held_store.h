#pragma once
// A store whose requests wait for the test to answer them, each picked by its method and
// path, on virtual time: for the order of what goes to the daemon and for late, failed and
// stale replies.

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/eq_store.h"
#include "app/store/state_merge.h"
#include "tests/app/daemon_says.h"
#include "tests/app/fake_transport.h"
#include "tests/app/store/preset_values.h"

namespace korvel::app::testing {

inline Preset builtin(std::string id, std::vector<Band> bands = {}) {
    Preset p = preset(std::move(id), std::move(bands));
    p.builtin = true;
    return p;
}

inline HttpExchange ok(const std::string& body = "{}", std::optional<std::int64_t> revision = std::nullopt) {
    Headers headers;
    if (revision) headers.push_back({"Korvel-Revision", std::to_string(*revision)});
    return FakeTransport::reply(200, body, headers);
}

// Requests wait for the test to answer them, each picked by its method and path.
struct Daemon {
    struct Waiting {
        std::string line;  // "METHOD /path"
        Completion<HttpExchange> done;
    };
    std::vector<HttpRequest> sent;
    std::deque<Waiting> waiting;
};

inline std::string lineOf(const HttpRequest& r) { return r.method + " " + r.url.path(QUrl::FullyEncoded).toStdString(); }

struct HeldStore : ::testing::Test {
    VirtualExecutor main;
    std::shared_ptr<Daemon> daemon;
    std::unique_ptr<EQStore> store;
    std::vector<AnalyticsEvent> captured;

    void SetUp() override {
        if (store) TearDown();
        daemon = std::make_shared<Daemon>();
        ZovClient client;
        client.transport = [d = daemon](HttpRequest request) {
            return Async<HttpExchange>([d, request](Completion<HttpExchange> done, Executor&) {
                d->sent.push_back(request);
                d->waiting.push_back({lineOf(request), done});
                return std::function<void()>();
            });
        };
        store = std::make_unique<EQStore>(client, main);
        store->outside.log = [](const std::string&) {};
        store->outside.analytics->capture = [this](const AnalyticsEvent& e) { captured.push_back(e); };
    }
    void TearDown() override {
        store.reset();
        main.runUntilIdle();
    }
    // A listed, confirmed set of presets (a "presets" event) with `selected` playing.
    void listed(const std::vector<Preset>& list, const std::string& selected) {
        daemonLists(*store, list);
        store->stateMerge.select(selected);
    }
    std::vector<std::string> sent() {
        main.runUntilIdle();
        std::vector<std::string> out;
        for (const auto& r : daemon->sent) out.push_back(lineOf(r));
        return out;
    }
    json::Value body(std::size_t index) {
        main.runUntilIdle();
        return json::Value::parse(*daemon->sent.at(index).body);
    }
    // The body of the newest request whose line is `line`.
    json::Value lastBodyOf(const std::string& line) {
        main.runUntilIdle();
        for (auto r = daemon->sent.rbegin(); r != daemon->sent.rend(); ++r)
            if (lineOf(*r) == line && r->body) return json::Value::parse(*r->body);
        return json::Value();
    }
    json::Value lastBody() {
        main.runUntilIdle();
        return body(daemon->sent.size() - 1);
    }
    // Answers the oldest waiting request whose line is `line`.
    void answer(const std::string& line, HttpExchange reply) {
        main.runUntilIdle();
        auto at = std::find_if(daemon->waiting.begin(), daemon->waiting.end(),
                               [&](const Daemon::Waiting& w) { return w.line == line; });
        ASSERT_NE(at, daemon->waiting.end()) << line;
        auto done = at->done;
        daemon->waiting.erase(at);
        done.resolve(std::move(reply));
        main.runUntilIdle();
    }
    // Answers every save as the daemon stores it, until the sync is idle.
    void saveAll() {
        for (int i = 0; i < 20; ++i) {
            main.runUntilIdle();
            auto at = std::find_if(daemon->waiting.begin(), daemon->waiting.end(),
                                   [](const Daemon::Waiting& w) { return w.line == "POST /presets"; });
            if (at == daemon->waiting.end()) return;
            answer("POST /presets", storedLast());
        }
    }
    // The daemon's reply to the newest save: the sent preset as it stored it.
    HttpExchange storedLast(std::optional<std::int64_t> revision = std::nullopt, double global = 0) {
        for (auto r = daemon->sent.rbegin(); r != daemon->sent.rend(); ++r)
            if (lineOf(*r) == "POST /presets") {
                json::Value p = json::Value::parse(*r->body);
                p.erase("select");
                p["global"] = global;
                return ok(p.dump(), revision);
            }
        return ok();
    }
    static HttpExchange state(const std::string& selected, std::optional<std::int64_t> revision = std::nullopt) {
        return ok(R"({"enabled":true,"selected":")" + selected + R"("})", revision);
    }
    void gain(double db, bool grouped = false) {
        store->edit(grouped, [db](Preset& p) { p.bands.at(0).gain = db; });
    }
    template <class T>
    std::optional<T>& run(Task<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        results.push_back(out);
        spawn(main, [](Task<T> t, std::shared_ptr<std::optional<T>> o) -> Task<void> { *o = co_await std::move(t); }(
                        std::move(task), out));
        main.runUntilIdle();
        return *out;
    }
    // A task with no result, run as far as it goes without the daemon's answers.
    void run(Task<void> task) {
        spawn(main, std::move(task));
        main.runUntilIdle();
    }
    std::vector<std::shared_ptr<void>> results;
};

}  // namespace korvel::app::testing
