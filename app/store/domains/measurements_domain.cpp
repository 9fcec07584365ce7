// The measurements and Sweep Tune, built on first use, and the store's side of Sweep Tune:
// the sound stages that colour the test tone, and the AutoEq correction playing as the
// taste that may become the output's correction.
#include "app/store/domains/measurements_domain.h"

#include <algorithm>
#include <chrono>

#include "app/json/coding.h"
#include "app/client/app_message.h"
#include "app/runtime/lifetime.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"

namespace korvel::app {

MeasurementMakers MeasurementMakers::inert() {
    MeasurementMakers makers;
    makers.room = [](const ZovClient&, Executor::Duration) { return std::make_unique<RoomMeasurement>(); };
    makers.session = [](RoomMeasurement&, Executor&) { return std::shared_ptr<MeasureRoomSession>(); };
    makers.microphones = [] { return std::vector<Microphone>{}; };
    makers.phone = [](const ZovClient&, RoomMeasurement&, std::shared_ptr<Defaults>) {
        return std::make_unique<PhoneMeasurement>();
    };
    makers.sweepTune = [](const ZovClient& client, Executor& main) { return std::make_unique<SweepTuneSession>(client, main); };
    return makers;
}

MeasurementsDomain::MeasurementsDomain(StoreShared& shared, Around around)
    : shared_(shared), around_(std::move(around)) {}

MeasurementsDomain::~MeasurementsDomain() = default;

// The maker is read once, on the first call. Makers installed after that do not replace a model
// already built, and the same holds for `phone` and `sweepTune`.
RoomMeasurement& MeasurementsDomain::room() {
    if (!room_) {
        room_ = makers.room(shared_.client(), std::chrono::seconds(1));
        // The room model may call this late, so the shared flag is tested before `around_`, which
        // is reached through `this`.
        room_->trialPlays = [this, alive = shared_.alive()] {
            if (*alive && around_.trialPlays) around_.trialPlays();
        };
    }
    return *room_;
}

PhoneMeasurement& MeasurementsDomain::phone() {
    // Calling `room()` here builds the room model first when needed. The phone measurement is made
    // over a reference to it, and `room_` is declared before `phone_` so that it is destroyed
    // after it.
    if (!phone_) phone_ = makers.phone(shared_.client(), room(), around_.defaults);
    return *phone_;
}

SweepTuneSession& MeasurementsDomain::sweepTune() {
    if (!sweepTune_) sweepTune_ = makers.sweepTune(shared_.client(), shared_.main());
    return *sweepTune_;
}

void MeasurementsDomain::sweepTuneCame(const std::string& data) {
    // Parsing with exceptions off turns malformed text into a discarded value instead of a throw.
    // The first event that parses also builds the session if nobody has asked for it yet.
    json::Value state = json::Value::parse(data, nullptr, false);
    if (!state.is_discarded()) sweepTune().adopt(state);
}

bool MeasurementsDomain::sweepTuneActive() const {
    return sweepTune_ && static_cast<const SweepTuneView&>(*sweepTune_).active();
}

bool MeasurementsDomain::measuring() const { return room_ && room_->running(); }

MeasureRoomSource MeasurementsDomain::measureRoomSource() {
    // A maker that returns null leaves `madeSession_` empty, so the next call tries again. Once a
    // session exists, each later source shares it.
    if (!madeSession_ && makers.session) {
        madeSession_ = makers.session(room(), shared_.main());
        if (madeSession_ && makers.finish)
            around_.finishMeasurement = [session = madeSession_, finish = makers.finish](Executor::Duration within) {
                return finish(*session, within);
            };
    }
    MeasureRoomSource source;
    source.session = madeSession_;
    source.output = [this, alive = shared_.alive()]() -> std::optional<OutputProfile> {
        if (!*alive) return std::nullopt;
        return around_.sound.output().get();
    };
    // With the store gone there are no presets to search, and the answer is then true: a missing
    // store must not read as a missing preset.
    source.listed = [this, alive = shared_.alive()](const std::string& id) {
        if (!*alive) return true;
        return playingPreset(around_.presets.presets().get(), id) != nullptr;
    };
    source.microphones = makers.microphones;
    source.defaults = around_.defaults;
    // `playingApps` is looked up at each call, not copied now, so setting it after the source was
    // made still takes effect.
    source.playing = [this, alive = shared_.alive()]() -> std::vector<std::string> {
        if (!*alive || !playingApps) return {};
        return playingApps();
    };
    return source;
}

// Without plugin settings there are no stages. Example: with loudness and tone enabled and
// "loudness" in the output's `gated` list, only tone is returned. The order is that of
// `candidates`.
std::vector<SweepTuneStage> MeasurementsDomain::sweepTuneStages() {
    const std::optional<Plugins> on = around_.plugins.plugins().get();
    const std::optional<OutputProfile> out = around_.sound.output().get();
    std::vector<SweepTuneStage> stages;
    if (!on) return stages;
    auto enabled = [](const auto& settings) { return settings && settings->enabled.value_or(false); };
    // Crossfeed is on when it has a level other than `off`. The others go by their `enabled`
    // switch, and settings or a switch that are absent count as off.
    const std::pair<const char*, bool> candidates[] = {
        {"crossfeed", on->crossfeed && on->crossfeed->level && *on->crossfeed->level != Crossfeed::off},
        {"loudness", enabled(on->loudness)},
        {"widener", enabled(on->widener)},
        {"convolver", enabled(on->convolver)},
        {"tone", enabled(on->tone)}};
    // Matched with `candidates` by position, not by id: a stage added, removed or moved in one
    // table needs the same change in the other, or stages get the wrong title.
    static const std::pair<const char*, const char*> titles[] = {{"crossfeed", "Crossfeed"},
                                                                 {"loudness", "Loudness compensation"},
                                                                 {"widener", "Speaker widener"},
                                                                 {"convolver", "Impulse response"},
                                                                 {"tone", "Tone"}};
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        const auto& [id, isOn] = candidates[i];
        if (!isOn) continue;
        // With no output known, nothing is treated as held off and every enabled stage is listed.
        if (out && std::find(out->gated.begin(), out->gated.end(), id) != out->gated.end()) continue;
        stages.push_back({id, localized(titles[i].second)});
    }
    return stages;
}

std::optional<Preset> MeasurementsDomain::sweepTuneMigration() {
    const std::optional<OutputProfile> out = around_.sound.output().get();
    const std::optional<Preset> playing = around_.presets.draft().get();
    if (!out || out->correction || !playing || !playing->description) return std::nullopt;
    // The match is on the start of the stored description, so this literal must stay equal to the
    // text such presets carry. Translating or rewording it would end the detection.
    if (!playing->description->starts_with("AutoEq correction for ")) return std::nullopt;
    return playing;
}

// Takes the ids that `sweepTuneStages` hands out; an unknown id changes nothing. A new stage there
// needs a branch here too. Tone is switched through the sound domain, the rest through the plugins
// domain.
void MeasurementsDomain::turnOffSweepTuneStage(const std::string& stage) {
    // Each stage is turned off in its own settings, which keep everything else.
    PluginsDomain& chain = around_.plugins;
    if (stage == "crossfeed") chain.setCrossfeed(Crossfeed::off);
    else if (stage == "loudness") chain.setToggle(&Plugins::loudness, "loudness", AnalyticsSetting::loudness, false);
    else if (stage == "widener") chain.setWidener([](WidenerSettings& widener) { widener.enabled = false; });
    else if (stage == "convolver") chain.setConvolver([](ConvolverSettings& convolver) { convolver.enabled = false; });
    else if (stage == "tone") around_.sound.setTone([](ToneSettings& tone) { tone.enabled = false; });
}

SweepTuneSource MeasurementsDomain::sweepTuneSource() {
    const std::shared_ptr<bool> alive = shared_.alive();
    // Capturing this alias by reference binds to the sound domain itself, so the lambdas stay
    // valid after this function returns.
    SoundDomain& sound = around_.sound;
    SweepTuneSource source;
    source.output = whileAlive(alive, [&sound] { return sound.output().get(); });
    source.storeRevision = whileAlive(alive, [this] { return around_.storeRevision(); });
    source.remote = whileAlive(alive, [this] { return around_.remotes.remote().get(); });
    source.stages = whileAlive(alive, [this] { return sweepTuneStages(); });
    source.migration = whileAlive(alive, [this] { return sweepTuneMigration(); });
    // Callers must expect null here once the store is gone. While it lives, asking for the session
    // builds it on first use.
    source.session = [this, alive]() -> SweepTuneView* { return *alive ? &sweepTune() : nullptr; };
    source.setOutput = whileAlive(alive, [&sound](OutputRequest change, std::function<void()> done) {
        sound.setOutput(std::move(change), std::move(done));
    });
    source.turnOffStage = whileAlive(alive, [this](const std::string& stage) { turnOffSweepTuneStage(stage); });
    // The candidate is worked out again when the user migrates, not when the source was made. If
    // the draft changed or the output gained a correction meanwhile, nothing is sent.
    source.migrate = whileAlive(alive, [this, &sound] {
        if (auto preset = sweepTuneMigration()) sound.setOutput(OutputRequest::setCorrection(preset->id), nullptr);
    });
    return source;
}

}  // namespace korvel::app
