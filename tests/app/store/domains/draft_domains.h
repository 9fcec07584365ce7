#pragma once
// The domains of the draft alone: the presets, the editing, the band solo and the drag hold
// as the store wires them, over a fake of what the domains share, a scripted transport and
// virtual time. Nothing else of the store is there: the correction, the compare, the tips
// and the deletions are inert (none runs, and the correction links are the fixture's own).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/correction_links.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/preset_choices.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/running_deletions.h"
#include "app/store/drag_hold.h"
#include "tests/app/fake_transport.h"
#include "tests/app/store/domains/fake_store_shared.h"

namespace korvel::app::testing {

struct DraftDomains {
    VirtualExecutor main;
    FakeTransport fake;
    FakeStoreShared shared{main};
    MessagesDomain messages{shared};
    Observed<bool> enabled{true};
    Observed<std::optional<OutputProfile>> output;
    std::int64_t listRevision = -1, savedRevision = -1;
    int resyncs = 0;
    DragHolder drag{DragHolder::Store{
        [this]() -> const std::optional<Preset>& { return presets.draft().peek(); },
        [this]() -> std::optional<Preset> {
            const Preset* p = playingPreset(presets.presets().peek(), presets.playingPresetID());
            return p ? std::optional(*p) : std::nullopt;
        },
        [this] { return editing.canUndo(); }, [this] { return editing.canRedo(); },
        [this] { return editing.hasChanges(); }, [] { return false; }, [this] { return editing.sessionStarts(); },
        [this] { return editing.heldOrder().peek().has_value(); }, [this] { editing.holdOrder(std::nullopt); },
        [this] { return std::chrono::duration<double>(main.now().time_since_epoch()).count(); }}};
    PresetFollowing following;
    RunningDeletions deletions;
    CorrectionLinks corrections;
    PresetsDomain presets{shared, following, deletions,
                          PresetsDomain::Around{listRevision, savedRevision, drag, [this] { solo.unsolo(); }, [] {},
                                                [] {}, [this] { ++resyncs; }, [] {}}};
    EditingDomain editing{shared, presets,
                          EditingDomain::Around{
                              drag, solo, output, [] { return std::optional<Preset>(); }, [] {}, [] {}, [] {},
                              [](Preset, std::function<bool()>) -> Task<DeleteCleanup> { co_return DeleteCleanup{}; }, deletions,
                              corrections}};
    PresetChoices choices{shared, presets, editing};
    BandSolo solo{shared, BandSolo::Reads{enabled, presets.draft(),
                                          [this]() -> const std::optional<Preset>& { return editing.editedPreset(); },
                                          [] { return true; }, [] { return false; }, messages}};

    DraftDomains() { shared.client().transport = fake.transport(); }
    // Each request sent, as "METHOD /path body".
    std::vector<std::string> sent() {
        main.runUntilIdle();
        std::vector<std::string> out;
        for (const auto& r : fake.shared->sent)
            out.push_back(r.method + " " + r.url.path().toStdString() + (r.body ? " " + *r.body : ""));
        return out;
    }
    // Answers the oldest request waiting, and every one after it with `status` and `body`
    // while `all`.
    void answer(int status, const std::string& body, bool all = false) {
        main.runUntilIdle();
        ASSERT_FALSE(fake.shared->parked.empty()) << "nothing waits for an answer";
        do {
            if (fake.shared->parked.empty()) return;
            auto done = fake.shared->parked.front();
            fake.shared->parked.pop_front();
            done.resolve(FakeTransport::reply(status, body));
            main.runUntilIdle();
        } while (all);
    }
};

}  // namespace korvel::app::testing
