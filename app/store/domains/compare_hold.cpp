// The hold-to-compare: what it plays, when it may be held, and its sender, which never
// overtakes a draft upload that started before it.
#include "app/store/domains/compare_hold.h"

#include "app/client/zov_client.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/drag_hold.h"

namespace korvel::app {

namespace {

// The draft still matches the compared edits: same preset, bands and preamp.
bool matches(const std::optional<Preset>& draft, const Preset& edits) {
    if (!draft || draft->id != edits.id || draft->bands != edits.bands || draft->autoPreamp != edits.autoPreamp)
        return false;
    return draft->autoPreamp || draft->global == edits.global;
}

}  // namespace

CompareHold::CompareHold(StoreShared& shared, PresetsDomain& presets, EditingDomain& editing, Around around)
    : shared_(shared), presets_(presets), editing_(editing), around_(std::move(around)) {}

std::optional<Preset> CompareHold::baseline() {
    const auto& s = editing_.session().get();
    const auto& d = presets_.draft().get();
    if (!s || !d || s->opened.kind != d->kind) return std::nullopt;
    // The draft's identity (an edited built-in's copy) with the sound the session began with.
    Preset baseline = *d;
    baseline.autoPreamp = s->opened.autoPreamp;
    baseline.global = s->opened.global;
    baseline.bands = s->opened.bands;
    return baseline;
}

bool CompareHold::canCompare() {
    if (around_.drag.dragHold.get()) return around_.drag.canCompare();
    auto held = baseline();
    if (!held) return false;
    const auto& d = presets_.draft().get();
    return !d || !matches(d, *held);
}

void CompareHold::hold() {
    if (comparing_.peek() || !canCompare()) return;
    auto held = baseline();
    if (!held) return;
    around_.unsolo();
    comparing_.set(held);
    comparedEdits_ = presets_.draft().peek();
    around_.dropEngineGain();
    sender().submit(held);
    // Posted again every `renewal` while held.
    auto renew = [](CompareHold* compare) -> Task<void> {
        for (;;) {
            auto pause = sleep(compare->renewal);
            co_await pause;  // cancelled with the hold or the store: touch nothing
            if (!compare->comparing_.peek()) co_return;
            compare->sender().submit(compare->comparing_.peek());
        }
    };
    renewing_ = shared_.start(renew(this));
}

void CompareHold::release() {
    if (!comparing_.peek()) return;
    comparing_.set(std::nullopt);
    around_.dropEngineGain();
    comparedEdits_.reset();
    if (renewing_) {
        renewing_->cancel();
        renewing_.reset();
    }
    sender().submit(std::nullopt);
}

void CompareHold::draftChanged(const std::optional<Preset>& now) {
    if (comparedEdits_ && !matches(now, *comparedEdits_)) release();
}

LatestSender<std::optional<Preset>>& CompareHold::sender() {
    if (!sender_) {
        auto send = [this, alive = shared_.alive()](std::optional<Preset> preset) -> Task<void> {
            // A compare never overtakes a draft upload that started before it.
            if (presets_.saving().peek()) {
                auto waiting = presets_.synced();
                co_await std::move(waiting);
            }
            if (!*alive) co_return;
            if (preset && !comparing_.peek()) co_return;  // released meanwhile
            try {
                if (preset) {
                    auto request = shared_.client().revisioned<EmptyReply, Preset>("POST", "/presets/compare", *preset);
                    co_await std::move(request);
                } else {
                    auto request = shared_.client().revisioned<EmptyReply>("DELETE", "/presets/compare");
                    co_await std::move(request);
                }
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception& e) {
                if (*alive) shared_.logLine(std::string("korvel: Hold to compare: ") + e.what());
            }
        };
        sender_.emplace(shared_.main(), send);
    }
    return *sender_;
}

}  // namespace korvel::app
