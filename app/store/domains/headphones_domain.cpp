// The output's correction, the offer to make a preset the output's correction, and the
// headphone picker's flow from a search to the question whether the picked correction
// becomes the output's correction.
#include "app/store/domains/headphones_domain.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "app/runtime/lifetime.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/preset_files.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/drag_hold.h"
#include "app/client/app_message.h"
#include "app/runtime/cancel_token.h"
#include "app/usage/analytics.h"

namespace korvel::app {

using Target = ReplyGate::Target;

HeadphonesDomain::HeadphonesDomain(StoreShared& shared, Around around) : shared_(shared), around_(std::move(around)) {}

void HeadphonesDomain::install() {
    // Going from open to open is not counted as a new opening, hence the test of `was`. Closing
    // first declines whatever pick is going on and only then forgets the output being picked for.
    browsingHeadphones_.onChange([this](const bool& was) {
        const bool open = browsingHeadphones_.peek();
        if (!was && open) ++pickerOpens_;
        if (open) return;
        answerHeadphoneAsk(false);
        if (around_.pickingDone) around_.pickingDone();
    });
}

void HeadphonesDomain::openPicker(std::optional<std::string> search) {
    // The text is set before the picker opens, so whatever runs on the opening already finds it.
    headphoneSearch_.set(std::move(search));
    browsingHeadphones_.set(true);
}

void HeadphonesDomain::outputChanged() {
    const auto& now = around_.sound.output().peek();
    const HeadphonePick& pick = headphonePick_.peek();
    // Only an asking pick is bound to an output here. A loading one is left alone, since
    // `pickHeadphone` reads the output when its install ends.
    if (pick.state() == HeadphonePick::Case::asking && (!now || now->uid != pick.ask()->output))
        headphonePick_.set(HeadphonePick::idle());
}

std::optional<Preset> HeadphonesDomain::correctionPreset() {
    const auto& o = around_.sound.output().get();
    if (!o || !o->correction) return std::nullopt;
    const Preset* found = playingPreset(around_.presets.presets().get(), *o->correction);
    return found ? std::optional<Preset>(*found) : std::nullopt;
}

std::optional<Preset> HeadphonesDomain::correctionOffer() {
    const auto& o = around_.sound.output().get();
    if (!o) return std::nullopt;
    const auto& hold = around_.drag.dragHold.get();
    // During a drag the held preset stands in for the draft.
    const std::optional<Preset>& shown = hold ? hold->preset : around_.presets.draft().get();
    if (!o->offers(shown ? &*shown : nullptr, correctionsOffered_.get())) return std::nullopt;
    return shown;
}

void HeadphonesDomain::readDefaults() {
    Defaults* defaults = shared_.userDefaults();
    if (!defaults) return;
    const auto offered = defaults->texts("correctionsOffered").value_or(std::vector<std::string>{});
    correctionsOffered_.set(std::set<std::string>(offered.begin(), offered.end()));
}

void HeadphonesDomain::offered(const std::string& presetID, const OutputProfile& on) {
    auto& offers = correctionsOffered_;
    const std::string key = offerKey(on.uid, presetID);
    // A key already present is not inserted again, so the set's followers hear only of new offers.
    if (!offers.peek().contains(key)) offers.modify([&](std::set<std::string>& keys) { keys.insert(key); });
    const auto& keys = offers.peek();
    if (Defaults* defaults = shared_.userDefaults())
        defaults->set("correctionsOffered", std::vector<std::string>(keys.begin(), keys.end()));
}

bool HeadphonesDomain::corrects(const OutputProfile& o, const Preset& preset) {
    if (!o.correction) return false;
    if (*o.correction == preset.id) return true;
    // Beyond the same id, only AutoEq corrections can match, by equal description. If the output
    // uses preset "a" and "b" is an AutoEq preset with the same description as "a", "b" counts as
    // already in use and no question follows.
    if (!isAutoEqCorrection(preset)) return false;
    const Preset* used = playingPreset(around_.presets.presets().peek(), *o.correction);
    return used && used->description == preset.description;
}

std::optional<std::string> HeadphonesDomain::headphoneAskOutput() {
    if (headphonePick_.get().state() != HeadphonePick::Case::asking) return std::nullopt;
    const auto& o = around_.sound.output().get();
    if (!o) return std::nullopt;
    return o->name ? *o->name : localized("This output");
}

Task<std::vector<Headphone>> HeadphonesDomain::searchHeadphones(std::string query) {
    // Encoding keeps the query inside its parameter: "a&b" goes out as `q=a%26b`, where a bare "&"
    // would end `q` after "a".
    const std::string path = "/autoeq/search?q=" + QUrl::toPercentEncoding(QString::fromStdString(query)).toStdString() +
                             "&limit=50";
    auto request = shared_.client().revisioned<std::vector<Headphone>>("GET", path);
    auto found = co_await std::move(request);
    co_return std::move(found.reply);
}

void HeadphonesDomain::answerHeadphoneAsk(bool assign) {
    auto& pick = headphonePick_;
    // Copied, because the next line replaces the state that `peek` refers to. With the state idle
    // from here on, a second answer does nothing.
    const HeadphonePick was = pick.peek();
    pick.set(HeadphonePick::idle());
    switch (was.state()) {
    case HeadphonePick::Case::idle: return;
    // The install cannot be answered yet, so the output of this moment is left in the shared load.
    // `pickHeadphone` holds the same load and finds it there once the install ends.
    case HeadphonePick::Case::loading: was.load()->decline = around_.sound.output().peek(); return;
    case HeadphonePick::Case::asking: break;
    }
    const auto& o = around_.sound.output().peek();
    // The answer counts only for the output the question named. For that output the offer is
    // recorded on yes and on no alike.
    if (!o || o->uid != was.ask()->output) return;
    offered(was.ask()->preset.id, *o);
    if (assign) around_.sound.setOutput(OutputRequest::setCorrection(was.ask()->preset.id));
}

Task<void> HeadphonesDomain::fitHeadphone(std::string path, double bass, double tilt) {
    // The fit belongs to the draft it was asked for: a reply that lands after a switch or
    // a new session changes nothing.
    const auto& d = around_.presets.draft().peek();
    // Taken before the request is sent; without a draft the target carries an empty id.
    const EditTarget target{d ? d->id : std::string(), around_.editing.sessionStarts()};
    auto request = shared_.client().revisioned<FittedCurve, AutoEqFit>("POST", "/autoeq/fit", AutoEqFit{path, bass, tilt});
    auto fitted = co_await std::move(request);
    around_.edit(target, true, [&](Preset& p) { p = applyFit(std::move(p), fitted.reply); });
}

Task<std::optional<Preset>> HeadphonesDomain::installHeadphone(Headphone headphone, bool close) {
    // Both values are taken before the first wait, so that after the install the picker closes
    // only if the connection and this opening of it still hold.
    const std::int64_t connection = around_.messages.connection;
    const std::int64_t opens = pickerOpens_;
    auto leaving = around_.editing.mayLeave();
    if (!co_await std::move(leaving)) co_return std::nullopt;
    // Installed through the import's adopt step: the correction becomes the selection and
    // the draft, and an auto preset's overlay gives way to it.
    auto adopting = around_.presetFiles.adoptImport("/autoeq/import", {{"path", headphone.path}}, AnalyticsPresetSource::autoeq);
    std::optional<Preset> installed;
    try {
        installed = co_await std::move(adopting);
    } catch (const Cancelled&) {
        // Cancellation passes through without being reported as a failed import.
        throw;
    } catch (const std::exception& e) {
        shared_.usage().capture(events::importFailed("autoeq", e));
        throw;
    }
    if (!installed) co_return std::nullopt;
    // Listed is not playing: the correction is selected on the daemon too.
    around_.presetFiles.selectImported(installed);
    const Preset& preset = *installed;
    if (close && around_.messages.connection == connection && around_.targetCurrent(Target::picker(opens)))
        browsingHeadphones_.set(false);
    co_return preset;
}

Task<bool> HeadphonesDomain::pickHeadphone(Headphone headphone, bool close) {
    // Asked before anything changes: if the user stays, an earlier question or load remains as it
    // was.
    auto leaving = around_.editing.mayLeave();
    if (!co_await std::move(leaving)) co_return false;
    answerHeadphoneAsk(false);
    // The load's address identifies this pick, which tells it apart from a later pick that is
    // loading too.
    auto load = std::make_shared<PickLoad>();
    Observed<HeadphonePick>& pick = headphonePick_;
    pick.set(HeadphonePick::loading(load));
    const std::int64_t connection = around_.messages.connection;
    // Whatever way this ends, a pick state still this pick's loading goes back to idle.
    struct Settle {
        Observed<HeadphonePick>& pick;
        std::shared_ptr<PickLoad> load;
        ~Settle() {
            // A question set below, or the load of a later pick, does not match and stays.
            if (pick.peek().loads(load.get())) pick.set(HeadphonePick::idle());
        }
    };
    std::optional<Preset> installed;
    {
        Settle settle{pick, load};
        // Passes false because closing the picker during the install would run the handler from
        // `install` and decline this very pick.
        auto installing = installHeadphone(headphone, false);
        installed = co_await std::move(installing);
        const bool current = around_.messages.connection == connection && around_.targetCurrent(Target::pick(load.get()));
        // A pick that is still current looks at the output as it is now. One that was declined
        // meanwhile looks at the output noted on its load; with none noted, nothing is due.
        const std::optional<OutputProfile> considered = current ? around_.sound.output().peek() : load->decline;
        const auto& d = around_.presets.draft().peek();
        // Due only while the installed preset is still the draft and the output does not have this
        // correction or one like it.
        const bool due = considered && d && installed && d->id == installed->id && !corrects(*considered, *d);
        if (due) {
            // The user was already picking for this output, so the correction is assigned without
            // a question.
            if (current && around_.picking() == considered->uid) {
                offered(d->id, *considered);
                around_.sound.setOutput(OutputRequest::setCorrection(d->id));
                if (close) browsingHeadphones_.set(false);
                co_return true;
            }
            if (current) {
                // The picker stays open here even with `close`, since closing it would answer the
                // new question with no.
                pick.set(HeadphonePick::asking(HeadphoneAsk{headphone, *d, considered->uid}));
                around_.asked(considered->uid);
                co_return true;
            }
            // Declined while loading: the offer is recorded as made, and nothing is assigned or
            // asked.
            offered(d->id, *considered);
        }
        const bool result = !due && current && installed;
        // With the panel closed, the picker closes even when the pick came to nothing.
        if (close && (result || !around_.windows.panelOpen().peek())) browsingHeadphones_.set(false);
        co_return result;
    }
}

// The correction page's view.

HeadphonePick HeadphonesDomain::pick() { return headphonePick_.get(); }

std::optional<std::string> HeadphonesDomain::takeSearch() {
    auto& search = headphoneSearch_;
    std::optional<std::string> waiting = search.peek();
    // Cleared once handed out, so a second call gets none.
    if (waiting) search.set(std::nullopt);
    return waiting;
}

bool HeadphonesDomain::canFit() {
    around_.plugins.hostedPlugins().get();  // observed: a bypass changes the answer
    const auto& reported = around_.plugins.plugins().get();
    return reported && reported->personalAutoeq && around_.plugins.pluginEnabled("personal-autoeq");
}

// Closing runs the handler from `install`, which declines an open question.
void HeadphonesDomain::close() { browsingHeadphones_.set(false); }

void HeadphonesDomain::capture(const AnalyticsEvent& event) {
    if (shared_.usage().capture) shared_.usage().capture(event);
}

}  // namespace korvel::app
