#pragma once
// `HeadphonesDomain`: the output's headphone correction as the store keeps it: which listed
// preset the output uses as its correction, the offer to make the preset on screen the
// output's correction (each offer made once per output and preset, kept in the defaults),
// and the headphone picker's flow from a search to the question whether the installed
// correction becomes the output's own. It answers the correction page's `HeadphoneView`
// and the panel's `CorrectionOfferView`.
// The pick state itself is the presets domain's. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/reply_gate.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/domains/correction_links.h"
#include "app/store/headphone_pick.h"
#include "app/store/sources/correction_offer_source.h"
#include "app/store/sources/headphone_source.h"
#include "app/store/store_shared.h"
#include "app/wire/edit_session.h"
#include "app/wire/headphone.h"
#include "app/wire/output_profile.h"
#include "app/wire/preset.h"

namespace korvel::app {

class DragHolder;
class EditingDomain;
class PluginsDomain;
class PresetFiles;
class PresetsDomain;
class SoundDomain;
class WindowsDomain;

class HeadphonesDomain final : public HeadphoneView, public CorrectionOfferView {
public:
    // What the headphone flow reads of the rest of the store.
    struct Around {
        SoundDomain& sound;
        PluginsDomain& plugins;
        PresetsDomain& presets;
        EditingDomain& editing;
        PresetFiles& presetFiles;
        WindowsDomain& windows;
        DragHolder& drag;
        // The gate of user-facing messages, whose connection a pick belongs to.
        ReplyGate& messages;
        // Whether a reply's target is still the one that matters.
        std::function<bool(const ReplyGate::Target&)> targetCurrent;
        // An edit of the draft aimed at a target (see `EQStore::edit`).
        std::function<bool(const std::optional<EditTarget>&, bool grouped, const std::function<void(Preset&)>&)> edit;
        // The device notifier's output being picked for (none: none), forgetting it, and
        // recording that the question was asked on an output.
        std::function<std::optional<std::string>()> picking;
        std::function<void()> pickingDone;
        std::function<void(const std::string& uid)> asked;
    };
    HeadphonesDomain(StoreShared& shared, Around around);
    HeadphonesDomain(const HeadphonesDomain&) = delete;
    HeadphonesDomain& operator=(const HeadphonesDomain&) = delete;

    // The correction offers already made: output uid, line feed, preset id.
    const Observed<std::set<std::string>>& correctionsOffered() const { return correctionsOffered_; }
    // Headphone picking: the pick state, a search text waiting for the picker, whether
    // the picker is open (`pickerOpens` counts its openings).
    const Observed<HeadphonePick>& headphonePick() const { return headphonePick_; }
    const Observed<std::optional<std::string>>& headphoneSearch() const { return headphoneSearch_; }
    const Observed<bool>& browsingHeadphones() const { return browsingHeadphones_; }
    std::int64_t pickerOpens() const { return pickerOpens_; }
    // Opens or closes the picker.
    void browse(bool open) { browsingHeadphones_.set(open); }
    // Opens the picker with `search` waiting for it (none: the picker's own).
    void openPicker(std::optional<std::string> search);

    // Follows the output and the picker: a question about an output no longer current goes,
    // and closing the picker declines the question. Called once the domains are built.
    void install();
    // The output changed from `previous`.
    void outputChanged();
    // Takes up the correction offers made before, from the user's defaults.
    void readDefaults();

    // The first listed preset that the current output uses as its correction.
    std::optional<Preset> correctionPreset();
    // The output whose correction the user last edited, and the correction the curves were
    // last fetched for (see `CorrectionLinks`).
    CorrectionLinks& corrections() { return corrections_; }
    const CorrectionLinks& corrections() const { return corrections_; }
    // The preset on screen when it should be offered as the output's correction now.
    std::optional<Preset> correctionOffer() override;
    // Records that the correction offer of the preset was made for the output.
    void offered(const std::string& presetID, const OutputProfile& on) override;
    // Whether the output already has this correction or one like it.
    bool corrects(const OutputProfile& output, const Preset& preset);

    // The output name the open question shows; none without a question.
    std::optional<std::string> headphoneAskOutput();
    // GET /autoeq/search for the query, at most 50 hits.
    Task<std::vector<Headphone>> searchHeadphones(std::string query);
    // Answers or closes the question; `assign`: make the preset the output's correction.
    void answerHeadphoneAsk(bool assign);
    // Installs the picked correction and settles the question; true when it was installed
    // while this pick was still the current one.
    Task<bool> pickHeadphone(Headphone headphone, bool close);
    // Installs the correction as a preset and selects it; none when nothing was installed.
    Task<std::optional<Preset>> installHeadphone(Headphone headphone, bool close);
    // POST /autoeq/fit: the fitted correction replaces the draft's bands and preamp in one
    // grouped edit, with auto preamp on.
    Task<void> fitHeadphone(std::string path, double bass, double tilt);

    // The correction page's view.
    HeadphonePick pick() override;
    std::optional<std::string> askOutput() override { return headphoneAskOutput(); }
    std::optional<std::string> takeSearch() override;
    bool canFit() override;
    Task<std::vector<Headphone>> search(std::string query) override { return searchHeadphones(std::move(query)); }
    Task<bool> install(Headphone headphone, bool close) override { return pickHeadphone(std::move(headphone), close); }
    void answer(bool assign) override { answerHeadphoneAsk(assign); }
    Task<void> fit(std::string path, double bass, double tilt) override {
        return fitHeadphone(std::move(path), bass, tilt);
    }
    void close() override;
    void capture(const AnalyticsEvent& event) override;

private:
    StoreShared& shared_;
    Around around_;
    CorrectionLinks corrections_;
    Observed<std::set<std::string>> correctionsOffered_;
    Observed<HeadphonePick> headphonePick_;
    Observed<std::optional<std::string>> headphoneSearch_;
    Observed<bool> browsingHeadphones_{false};
    std::int64_t pickerOpens_ = 0;
};

}  // namespace korvel::app
