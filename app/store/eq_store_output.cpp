// The store's output group: what an output change resets, the output's correction and the
// offer to make a just-installed headphone correction the output's own, changing one
// setting of the output on the daemon, and the headphone picker's flow from a search to
// the question whether the picked correction becomes the output's correction.
#include <QByteArray>
#include <QUrl>

#include "app/client/path_segment.h"
#include "app/client/zov_error.h"
#include "app/store/eq_store.h"

namespace korvel::app {

using Topic = ReplyGate::Topic;
using Target = ReplyGate::Target;

namespace {
// The body of POST /autoeq/import.
struct ImportRequest {
    std::string path;
};
}  // namespace
}  // namespace korvel::app

namespace korvel::app::json {
template <>
struct KeyTable<ImportRequest> {
    static constexpr auto keys = std::tuple{key("path", &ImportRequest::path)};
};
}  // namespace korvel::app::json

namespace korvel::app {

void EQStore::installOutputHandlers() {
    output.onChange([this](const std::optional<OutputProfile>& previous) {
        const auto& now = output.peek();
        if (previous != now) dropEngineGain();
        const HeadphonePick& pick = headphonePick.peek();
        if (pick.state() == HeadphonePick::Case::asking && (!now || now->uid != pick.ask()->output))
            headphonePick.set(HeadphonePick::idle());
        clippingNotifier().follow();
        deviceNotifier().follow();
        const bool identityChanged = previous.has_value() != now.has_value() || (now && previous->uid != now->uid);
        if (!identityChanged) return;
        volumes.outputChanged();
        readouts.clearLimiterFrames();
    });
    browsingHeadphones.onChange([this](const bool& was) {
        const bool open = browsingHeadphones.peek();
        if (!was && open) ++pickerOpens;
        if (open) return;
        answerHeadphoneAsk(false);
        deviceNotifier().picking.reset();
    });
}

SoundDomain::Around EQStore::soundAround() {
    return SoundDomain::Around{pluginChain, windows, [this] { return volume.get(); }, [this] { resync(); },
                               [this] { presetsDomain.correctionFetched.set(correctionPreset()); },
                               [this] { return HeldView<TipsView>(windows, alive_); }};
}

std::optional<Preset> EQStore::correctionPreset() {
    const auto& o = output.get();
    if (!o || !o->correction) return std::nullopt;
    const Preset* found = playingPreset(presets.get(), *o->correction);
    return found ? std::optional<Preset>(*found) : std::nullopt;
}

std::optional<Preset> EQStore::correctionOffer() {
    const auto& o = output.get();
    if (!o) return std::nullopt;
    const auto& hold = drag.dragHold.get();
    const std::optional<Preset>& shown = hold ? hold->preset : draft.get();
    if (!o->offers(shown ? &*shown : nullptr, correctionsOffered.get())) return std::nullopt;
    return shown;
}

void EQStore::offered(const std::string& presetID, const OutputProfile& on) {
    const std::string key = offerKey(on.uid, presetID);
    if (!correctionsOffered.peek().contains(key))
        correctionsOffered.modify([&](std::set<std::string>& keys) { keys.insert(key); });
    const auto& keys = correctionsOffered.peek();
    defaults->set("correctionsOffered", std::vector<std::string>(keys.begin(), keys.end()));
}

std::optional<std::string> EQStore::headphoneAskOutput() {
    if (headphonePick.get().state() != HeadphonePick::Case::asking) return std::nullopt;
    const auto& o = output.get();
    if (!o) return std::nullopt;
    return o->name ? *o->name : localized("This output");
}

Task<std::vector<Headphone>> EQStore::searchHeadphones(std::string query) {
    const std::string path = "/autoeq/search?q=" + QUrl::toPercentEncoding(QString::fromStdString(query)).toStdString() +
                             "&limit=50";
    auto request = client_.revisioned<std::vector<Headphone>>("GET", path);
    auto found = co_await std::move(request);
    co_return std::move(found.reply);
}

void EQStore::answerHeadphoneAsk(bool assign) {
    const HeadphonePick was = headphonePick.peek();
    headphonePick.set(HeadphonePick::idle());
    switch (was.state()) {
    case HeadphonePick::Case::idle: return;
    case HeadphonePick::Case::loading: was.load()->decline = output.peek(); return;
    case HeadphonePick::Case::asking: break;
    }
    const auto& o = output.peek();
    if (!o || o->uid != was.ask()->output) return;
    offered(was.ask()->preset.id, *o);
    if (assign) setOutput(OutputRequest::setCorrection(was.ask()->preset.id));
}

bool EQStore::corrects(const OutputProfile& o, const Preset& preset) {
    if (!o.correction) return false;
    if (*o.correction == preset.id) return true;
    if (!isAutoEqCorrection(preset)) return false;
    const Preset* used = playingPreset(presets.peek(), *o.correction);
    return used && used->description == preset.description;
}

Task<void> EQStore::fitHeadphone(std::string path, double bass, double tilt) {
    // The fit belongs to the draft it was asked for: a reply that lands after a switch or
    // a new session changes nothing.
    const auto& d = draft.peek();
    const EditTarget target{d ? d->id : std::string(), sessionStarts};
    auto request = client_.revisioned<FittedCurve, AutoEqFit>("POST", "/autoeq/fit", AutoEqFit{path, bass, tilt});
    auto fitted = co_await std::move(request);
    edit(target, nullptr, true, [&](Preset& p) { p = applyFit(std::move(p), fitted.reply); });
}

Task<std::optional<Preset>> EQStore::installHeadphone(Headphone headphone, bool close) {
    const std::int64_t connection = messages.connection;
    const std::int64_t opens = pickerOpens;
    auto leaving = mayLeave();
    if (!co_await std::move(leaving)) co_return std::nullopt;
    // Installed through the import's adopt step: the correction becomes the selection and
    // the draft, and an auto preset's overlay gives way to it.
    auto adopting =
        presetFiles.adoptImport("/autoeq/import", {{"path", headphone.path}}, AnalyticsPresetSource::autoeq);
    std::optional<Preset> installed;
    try {
        installed = co_await std::move(adopting);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        analytics->capture(events::importFailed("autoeq", e));
        throw;
    }
    if (!installed) co_return std::nullopt;
    // Listed is not playing: the correction is selected on the daemon too.
    presetFiles.selectImported(installed);
    const Preset& preset = *installed;
    if (close && messages.connection == connection && targetCurrent(Target::picker(opens)))
        browsingHeadphones.set(false);
    co_return preset;
}

Task<bool> EQStore::pickHeadphone(Headphone headphone, bool close) {
    auto leaving = mayLeave();
    if (!co_await std::move(leaving)) co_return false;
    answerHeadphoneAsk(false);
    auto load = std::make_shared<PickLoad>();
    headphonePick.set(HeadphonePick::loading(load));
    const std::int64_t connection = messages.connection;
    // Whatever way this ends, a pick state still this pick's loading goes back to idle.
    struct Settle {
        EQStore* store;
        std::shared_ptr<PickLoad> load;
        ~Settle() {
            if (store->headphonePick.peek().loads(load.get())) store->headphonePick.set(HeadphonePick::idle());
        }
    };
    std::optional<Preset> installed;
    {
        Settle settle{this, load};
        auto installing = installHeadphone(headphone, false);
        installed = co_await std::move(installing);
        const bool current = messages.connection == connection && targetCurrent(Target::pick(load.get()));
        const std::optional<OutputProfile> considered = current ? output.peek() : load->decline;
        const auto& d = draft.peek();
        const bool due = considered && d && installed && d->id == installed->id && !corrects(*considered, *d);
        if (due) {
            if (current && deviceNotifier().picking == considered->uid) {
                offered(d->id, *considered);
                setOutput(OutputRequest::setCorrection(d->id));
                if (close) browsingHeadphones.set(false);
                co_return true;
            }
            if (current) {
                headphonePick.set(HeadphonePick::asking(HeadphoneAsk{headphone, *d, considered->uid}));
                deviceNotifier().record(considered->uid);
                co_return true;
            }
            offered(d->id, *considered);
        }
        const bool result = !due && current && installed;
        if (close && (result || !windows.panelOpen.peek())) browsingHeadphones.set(false);
        co_return result;
    }
}

}  // namespace korvel::app
