/*
 * Answers the first-run flow by passing its questions and actions to the presets, sound and
 * windows domains, or to the functions in `around_`. Where the search, install or levels function
 * is unset, the answer is empty or false. The only state of its own is the output kind: `setKind`
 * sends it at once when an output is known, and otherwise parks it for `outputChanged` to send.
 */
#include "app/store/domains/onboarding_domain.h"

#include <algorithm>
#include <memory>

#include "app/store/domains/preset_choices.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/windows_domain.h"

namespace korvel::app {

OnboardingDomain::OnboardingDomain(StoreShared& shared, PresetsDomain& presets, PresetChoices& choices, SoundDomain& sound,
                                   WindowsDomain& windows, Around around)
    : shared_(shared), presets_(presets), choices_(choices), sound_(sound), windows_(windows), around_(std::move(around)) {}

std::optional<OutputProfile> OnboardingDomain::output() { return sound_.output().get(); }

void OnboardingDomain::setKind(OutputKind kind) {
    if (!sound_.output().peek()) {
        // Logged for the first kind of a wait only; a second pick before the output comes replaces
        // the first one silently.
        if (!kindWaiting_) shared_.logLine("onboarding: the output's kind waits for the engine to report its output");
        kindWaiting_ = kind;
        // The output is watched from the first wait on.
        if (!watching_) outputWatch_ = sound_.output().observe([this] { outputChanged(); });
        // Never cleared, so one observation serves every later wait and `outputChanged` must cope
        // with being called when nothing waits.
        watching_ = true;
        return;
    }
    // Drops a kind parked earlier, so that `outputChanged` cannot later send it over this newer
    // choice.
    kindWaiting_.reset();
    sound_.setOutput(OutputRequest::setKind(kind));
}

void OnboardingDomain::outputChanged() {
    if (!kindWaiting_ || !sound_.output().peek()) return;
    const OutputKind kind = *kindWaiting_;
    // Cleared before the send, so that a change of the output announced during it finds nothing
    // waiting and sends nothing again.
    kindWaiting_.reset();
    // The output already has the kind asked for: the wait ends without a write.
    if (sound_.output().peek()->kind == kind) return;
    sound_.setOutput(OutputRequest::setKind(kind));
}

Task<std::vector<Headphone>> OnboardingDomain::search(std::string query) {
    if (!around_.search) co_return std::vector<Headphone>{};
    auto searching = around_.search(std::move(query));
    co_return co_await std::move(searching);
}

Task<bool> OnboardingDomain::install(Headphone headphone) {
    if (!around_.install) co_return false;
    auto installing = around_.install(std::move(headphone));
    auto preset = co_await std::move(installing);
    // Only whether a preset came back is told; the preset itself is dropped here.
    co_return preset.has_value();
}

void OnboardingDomain::select(std::string id) {
    const auto& listed = presets_.presets().peek();
    // An id that is not in the current list is ignored, and the earlier choice stays.
    if (std::none_of(listed.begin(), listed.end(), [&](const Preset& p) { return p.id == id; })) return;
    choices_.selectPreset(id);
}

std::vector<Preset> OnboardingDomain::presets() { return presets_.presets().get(); }

std::optional<Preset> OnboardingDomain::selected() { return presets_.draft().get(); }

std::int64_t OnboardingDomain::chosen() { return presets_.userChoices().peek(); }

std::optional<ShownTip> OnboardingDomain::startingPoint() {
    return windows_.tipChoice(TipSurface{TipSurface::Kind::onboarding, {}});
}

void OnboardingDomain::drawn(const ShownTip& tip, bool on) {
    if (on)
        windows_.tipShown(tip);
    else
        windows_.tipHidden(tip);
}

CaptureCheck::LevelStream OnboardingDomain::levels() {
    if (!around_.levels) return {};
    // Shared, because the returned function can be copied: all copies read on from the same
    // `PeakLevels`, which lives as long as the last of them.
    auto stream = std::make_shared<PeakLevels>(around_.levels());
    return {[stream] { return stream->next(); }};
}

bool OnboardingDomain::tapFailed() {
    const auto& error = around_.status.peek().error;
    // A case-sensitive search in the error's text; no error at all answers false.
    return error && error->find("tap") != std::string::npos;
}

}  // namespace korvel::app
