// A band dragged on the response graph while another client selects another preset, with
// the drag's saves held on their way to korveld or on their way back, so that the switch
// lands between the drag's writes in each order: every step of the drag is stored as the
// dragged preset and nowhere else, the other preset stays as it was posted, and the store
// ends showing the preset korveld plays, as korveld holds it.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "app/runtime/task.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/state_merge.h"
#include "app/ui/graph/response_graph.h"
#include "app/wire/state.h"
#include "tests/app/ui/editor/editor_fixture.h"

namespace korvel::app::ui {
namespace {
namespace drag_across_switch_test {

using testing::bell;

// Holds the store's saves of the draft (POST /presets) until the test lets them go: before
// korveld sees them, or after korveld answered, while everything else passes.
struct SaveGate {
    enum class Hold { none, request, answer };
    Hold hold = Hold::none;
    std::vector<Completion<void>> waiting;

    Async<void> opened() {
        return Async<void>([this](Completion<void> done, Executor&) -> std::function<void()> {
            waiting.push_back(done);
            return {};
        });
    }
    // Lets every held save go on; `holding` says whether the next ones are held.
    void release(bool holding) {
        if (!holding) hold = Hold::none;
        std::vector<Completion<void>> going = std::move(waiting);
        waiting.clear();
        for (auto& w : going) w.resolve();
    }
};

Task<void> passThrough(std::shared_ptr<SaveGate> gate, Transport send, HttpRequest request, Completion<HttpExchange> done) {
    try {
        const bool save = request.method == "POST" && request.url.path() == "/presets";
        if (save && gate->hold == SaveGate::Hold::request) co_await gate->opened();
        const bool answerHeld = save && gate->hold == SaveGate::Hold::answer;
        HttpExchange answer = co_await send(std::move(request));
        if (answerHeld) co_await gate->opened();
        done.resolve(std::move(answer));
    } catch (...) {
        done.fail(std::current_exception());
    }
}

struct DragAcrossASwitch : testing::EditorOnKorveld {
    std::shared_ptr<SaveGate> gate = std::make_shared<SaveGate>();
    std::unique_ptr<testing::Face> window;
    ResponseGraph* graph = nullptr;
    QPoint at;

    ZovClient storeClient() override {
        ZovClient gated = client;
        gated.transport = [gate = gate, send = client.transport](HttpRequest request) {
            return Async<HttpExchange>([gate, send, request](Completion<HttpExchange> done, Executor& on) {
                spawn(on, passThrough(gate, send, request, done));
                return Async<HttpExchange>::Abort();
            });
        };
        return gated;
    }
    void TearDown() override {
        gate->release(false);
        window.reset();
        EditorOnKorveld::TearDown();
    }
    // The pointer moves `steps` pixels up with the button held, a display frame each.
    void moveUp(int steps) {
        for (int i = 0; i < steps; ++i) {
            at += QPoint(0, -3);
            QMouseEvent move(QEvent::MouseMove, QPointF(at), graph->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(graph, &move);
            window->clock.advance(1.0 / 60);
            settle();
        }
    }
    std::optional<Preset> held(const std::string& id) {
        for (const Preset& p : call<std::vector<Preset>>("GET", "/presets").reply)
            if (p.id == id) return p;
        return std::nullopt;
    }
    // Waits until the store has nothing left to send, has heard korveld's newest state and
    // shows what korveld plays, as korveld holds it.
    bool settled() {
        for (int look = 0; look < 20; ++look) {
            if (!until([&] { return synced(); }, 20)) return false;
            const auto state = call<EQState>("GET", "/state");
            const std::int64_t revision = state.revision.value_or(state.reply.revision.value_or(0));
            if (!until([&] { return synced() && store->stateMerge.stateRevision >= revision; }, 20)) return false;
            const auto& draft = store->presets.draft().peek();
            const auto playing = held(state.reply.selected);
            if (store->presets.selectedID().peek() == state.reply.selected && draft && playing && *draft == *playing)
                return true;
            until([] { return false; }, 1);  // korveld wrote again since: look once more
        }
        return false;
    }
};

TEST_F(DragAcrossASwitch, EveryStepIsStoredAsTheDraggedPresetAndTheStoreEndsOnWhatKorveldPlays) {
    struct Case {
        const char* what;
        SaveGate::Hold hold;
        bool editsWaiting;  // steps made after the held save wait to be sent
        bool othersPlays;   // korveld ends on the other preset
    } cases[] = {
        // korveld took the save before the other client's selection; its answer comes after.
        {"the last save answered after the switch", SaveGate::Hold::answer, false, true},
        // The steps after it are sent once it is answered: their save selects the dragged
        // preset again.
        {"a save answered after the switch, with steps waiting", SaveGate::Hold::answer, true, false},
        // korveld takes the save after the selection: the save selects the dragged preset.
        {"the last save reaching korveld after the switch", SaveGate::Hold::request, false, false},
        {"a save reaching korveld after the switch, with steps waiting", SaveGate::Hold::request, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        Preset dragged;
        dragged.id = "dragged-" + std::to_string(n);
        dragged.name = "Dragged";
        dragged.bands = {bell(250, 0)};
        Preset other = dragged;
        other.id = "other-" + std::to_string(n);
        other.name = "Other";
        other.bands = {bell(4000, -3)};
        ASSERT_NO_FATAL_FAILURE(choose(dragged));
        graph = showGraph(window);
        ASSERT_EQ(graph->spots().bands.size(), 1u);
        at = graph->spots().bands.front().at.toPoint();
        // Every version of the dragged preset the store made, the last one last.
        std::optional<Preset> lastDragged;
        Observation drafts = store->presets.draft().observe([&] {
            const auto& d = store->presets.draft().peek();
            if (d && d->id == dragged.id) lastDragged = *d;
        });

        gate->hold = c.hold;
        QTest::mousePress(graph, Qt::LeftButton, Qt::NoModifier, at);
        moveUp(5);
        ASSERT_TRUE(until([&] { return gate->waiting.size() == 1; })) << "no save was held";
        if (!c.editsWaiting) {
            // The held save goes on, and the next one, of the last step, is held with nothing
            // left to send.
            gate->release(true);
            ASSERT_TRUE(until([&] { return gate->waiting.size() == 1 && !store->presets.dirty().peek(); }));
        }
        EXPECT_EQ(store->presets.dirty().peek(), c.editsWaiting);

        // Another client stores its preset and selects it; the store hears of the selection
        // while its save is held.
        call<Preset, Upsert>("POST", "/presets", Upsert{other, false});
        using Body = std::map<std::string, std::string>;
        const auto selected = call<json::Value, Body>("POST", "/presets/select", Body{{"id", other.id}});
        ASSERT_TRUE(selected.revision);
        ASSERT_TRUE(until([&] { return store->stateMerge.stateRevision >= *selected.revision; }));
        EXPECT_EQ(store->presets.draft().peek()->id, dragged.id) << "the draft moved while its save was held";

        gate->release(false);
        ASSERT_TRUE(settled()) << "the store does not show what korveld plays";
        // The hand goes on dragging and lets go: whatever plays now, only the dragged preset
        // may change.
        moveUp(5);
        QTest::mouseRelease(graph, Qt::LeftButton, Qt::NoModifier, at);
        settle();
        ASSERT_TRUE(settled()) << "the store does not show what korveld plays";

        const auto state = call<EQState>("GET", "/state").reply;
        EXPECT_EQ(state.selected, c.othersPlays ? other.id : dragged.id);
        const auto otherHeld = held(other.id);
        ASSERT_TRUE(otherHeld);
        EXPECT_EQ(otherHeld->bands, other.bands) << "a step of the drag reached the other preset";
        const auto draggedHeld = held(dragged.id);
        ASSERT_TRUE(draggedHeld && lastDragged);
        EXPECT_GT(draggedHeld->bands.at(0).gain, 0) << "the drag was not stored";
        EXPECT_EQ(draggedHeld->bands, lastDragged->bands) << "the drag's last step was not stored";
        window.reset();
    }
}

}  // namespace drag_across_switch_test
}  // namespace
}  // namespace korvel::app::ui
