// The usage events: what each may say about presets, edits, failures and the first-run
// flow, and that the client's catalogue lets every property of every event through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/client/account_error.h"
#include "app/client/zov_error.h"
#include "app/usage/analytics_client.h"
#include "app/usage/analytics.h"
#include "app/support/defaults.h"
#include "app/wire/advanced.h"
#include "app/wire/preset.h"
#include "app/wire/sound_plugins.h"
#include "platform/audio/types.h"

using namespace korvel::app;
using Json = nlohmann::json;

namespace {

Preset analyticsPreset(std::string id, bool builtin, std::vector<Band> bands = {}) {
    Preset p;
    p.id = std::move(id);
    p.name = "Mine";
    p.builtin = builtin;
    p.bands = std::move(bands);
    return p;
}

Band band(double frequency, double gain) {
    Band b;
    b.type = 0;
    b.frequency = frequency;
    b.gain = gain;
    b.bandwidth = 1;
    return b;
}

}  // namespace

TEST(AnalyticsEvents, AnOutputsTransportIsNamedByItsKind) {
    using T = korvel::audio::Transport;
    const std::pair<std::optional<T>, const char*> cases[] = {
        {T::built_in, "built_in"}, {T::bluetooth, "bluetooth"}, {T::bluetooth_le, "bluetooth"}, {T::usb, "usb"},
        {T::hdmi, "hdmi"},         {T::display_port, "hdmi"},   {T::aggregate, "virtual"},     {T::virtual_device, "virtual"},
        {T::airplay, "airplay"},   {T::network, "other"},       {T::firewire, "other"},        {T::unknown, "other"},
        {std::nullopt, "other"},
    };
    for (const auto& [type, named] : cases)
        EXPECT_EQ(Analytics::transport(type ? std::optional(static_cast<std::uint32_t>(*type)) : std::nullopt), named);
    EXPECT_EQ(Analytics::transport(999), "other") << "a code the audio layer does not have";
}

TEST(AnalyticsEvents, OnlyPlainBuiltInIdsAreNamed) {
    struct Case {
        std::string id;
        bool builtin;
        Json sent;
    } cases[] = {
        {"bright-cans-2", true, "bright-cans-2"},
        {std::string(64, 'a'), true, std::string(64, 'a')},
        {std::string(65, 'a'), true, nullptr},
        {"Bright", true, nullptr},
        {"bright cans", true, nullptr},
        {"", true, nullptr},
        {"bright-cans", false, nullptr},  // a user's preset is never named
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(events::builtinID(analyticsPreset(c.id, c.builtin)), c.sent);
        EXPECT_EQ(events::presetSelected(analyticsPreset(c.id, c.builtin)).properties["preset"], c.sent);
    }
    const Preset made = analyticsPreset("u1", false, {band(100, 1), band(1000, 2)});
    const Preset from = analyticsPreset("flat", true);
    EXPECT_EQ(events::presetCreated(made, AnalyticsPresetSource::editedBuiltin, &from).properties,
              Json({{"kind", "parametric"}, {"source", "edited_builtin"}, {"preset", "flat"}, {"bands", 2}}));
    EXPECT_EQ(events::presetCreated(made, AnalyticsPresetSource::newPreset, nullptr).properties["preset"], nullptr);
}

TEST(AnalyticsEvents, AnEditIsNamedByTheFirstRuleThatFits) {
    const Preset base = analyticsPreset("u1", false, {band(100, 1), band(1000, 2)});
    auto with = [&](auto change) {
        Preset p = base;
        change(p);
        return p;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Preset to;
        std::string name;
    } cases[] = {
        {"a band added and the name changed",
         with([](Preset& p) { p.bands.push_back(band(5000, 0)), p.name = "Other"; }), "band_added"},
        {"a band removed", with([](Preset& p) { p.bands.pop_back(); }), "band_removed"},
        {"the name", with([](Preset& p) { p.name = "Other"; }), "name"},
        {"automatic preamp", with([](Preset& p) { p.autoPreamp = true; }), "auto_preamp"},
        {"the preamp", with([](Preset& p) { p.global = -3; }), "preamp"},
        {"a band's type and gain", with([](Preset& p) { p.bands[1].type = 2, p.bands[1].gain = 5; }), "type"},
        {"a band's channels", with([](Preset& p) { p.bands[0].channels = std::vector<std::int64_t>{0}; }), "channels"},
        {"a band muted", with([](Preset& p) { p.bands[0].bypass = true; }), "mute"},
        {"a band moved", with([](Preset& p) { p.bands[0].frequency = 120; }), "frequency"},
        {"a band dragged", with([](Preset& p) { p.bands[0].frequency = 120, p.bands[0].gain = 3; }), "drag"},
        {"a band raised", with([](Preset& p) { p.bands[0].gain = 3; }), "gain"},
        {"a band's q", with([](Preset& p) { p.bands[0].q = 2.0; }), "q"},
        {"a band's bandwidth", with([](Preset& p) { p.bands[0].bandwidth = 2; }), "q"},
        {"two bands", with([](Preset& p) { p.bands[0].gain = 3, p.bands[1].gain = 3; }), "bands"},
        {"nothing", base, "bands"},
        {"a gain that is no number", with([&](Preset& p) { p.bands[0].gain = nan; }), "gain"},
        {"the kind alone", with([](Preset& p) { p.kind = Kind::graphic; }), "bands"},
    };
    for (const Case& c : cases) EXPECT_EQ(Analytics::change(base, c.to), c.name) << c.what;
    // A number that is not a number differs even from itself.
    Preset odd = with([&](Preset& p) { p.global = nan; });
    EXPECT_EQ(Analytics::change(odd, odd), "preamp");
}

TEST(AnalyticsEvents, AFailureGivesItsKindAndNumberNeverItsText) {
    struct Case {
        const char* what;
        std::exception_ptr error;
        Json properties;
    } cases[] = {
        {"a refusal of the daemon", std::make_exception_ptr(ZovError::reply(409, R"({"error":"stale"})")),
         {{"reason", "korveld"}, {"status", 409}}},
        {"a session no longer accepted", std::make_exception_ptr(AccountError::signedOut()),
         {{"reason", "signed_out"}, {"status", 0}}},
        {"the account server's words",
         std::make_exception_ptr(AccountError::server(OutsideWords{"slow", 429, std::nullopt})),
         {{"reason", "server"}, {"status", 0}}},
        {"a refused connection", std::make_exception_ptr(ConnectionRefused("Connection refused")),
         {{"reason", "network"}, {"status", -1004}}},
        {"an address that is no URL", std::make_exception_ptr(UnsupportedUrl()), {{"reason", "network"}, {"status", -1002}}},
        {"a failed exchange", std::make_exception_ptr(TransportError("reset")), {{"reason", "network"}, {"status", -1}}},
        {"anything else", std::make_exception_ptr(std::runtime_error("/home/ann/secret")),
         {{"reason", "other"}, {"status", 0}}},
    };
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(events::failure(e), c.properties) << c.what;
            EXPECT_EQ(events::engineUnreachable(e).properties["error_code"],
                      c.properties["reason"] == "network" ? c.properties["status"] : Json(0))
                << c.what;
        }
    }
}

TEST(AnalyticsEvents, ValuesAreSentInTheirOwnShapes) {
    EXPECT_EQ(events::panelClosed(12.34).properties["seconds"], 12.3);
    EXPECT_EQ(events::panelClosed(12.35).properties["seconds"], 12.4);
    EXPECT_EQ(events::crossfeedChanged(Crossfeed::medium).properties, Json({{"setting", "crossfeed"}, {"value", "medium"}}));
    EXPECT_EQ(events::volumeModeChanged(VolumeMode::automatic).properties, Json({{"setting", "volume"}, {"value", "auto"}}));
    EXPECT_EQ(events::remoteStreamingPlayed(true, 1500, "tidal").properties,
              Json({{"kind", "album"}, {"duration_ms", 1500}, {"service", "tidal"}}));
    EXPECT_EQ(events::onboardingFinished(AnalyticsOnboardingEnd::notNow, std::nullopt).properties,
              Json({{"ended", "not_now"}}));
    EXPECT_EQ(events::onboardingFinished(AnalyticsOnboardingEnd::done, AnalyticsOnboardingSound::nothing).properties,
              Json({{"ended", "done"}, {"sound", "none"}}));
    // A value reads back from its raw value only.
    EXPECT_EQ(analyticsValue<AnalyticsOnboardingChoice>("continue"), AnalyticsOnboardingChoice::continued);
    EXPECT_EQ(analyticsValue<AnalyticsOnboardingChoice>("continued"), std::nullopt);
    EXPECT_EQ(analyticsValue<AnalyticsPresetSource>("new"), AnalyticsPresetSource::newPreset);
    EXPECT_EQ(analyticsValue<AnalyticsAction>("delete"), AnalyticsAction::remove);
    EXPECT_EQ(analyticsValue<AnalyticsSetting>("dac-sync"), AnalyticsSetting::dacSync);
}

TEST(AnalyticsEvents, EachOnboardingStepIsReportedOnceAndNeverAfterALaterOne) {
    MemoryDefaults defaults;
    std::vector<AnalyticsEvent> captured;
    Analytics analytics;
    analytics.capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
    using C = AnalyticsOnboardingChoice;
    reportOnboarding(defaults, analytics, std::nullopt, C::accepted);          // no step: nothing
    reportOnboarding(defaults, analytics, OnboardingStep::sound, C::headphones);  // not offered there
    EXPECT_TRUE(captured.empty());
    reportOnboarding(defaults, analytics, OnboardingStep::kind, C::headphones);
    reportOnboarding(defaults, analytics, OnboardingStep::kind, C::speakers);  // the same step again
    reportOnboarding(defaults, analytics, OnboardingStep::sound, C::shortlist);
    reportOnboarding(defaults, analytics, OnboardingStep::kind, C::speakers);  // an earlier step
    reportOnboarding(defaults, analytics, OnboardingStep::form, C::notNow);
    ASSERT_EQ(captured.size(), 3u);
    EXPECT_EQ(captured[0].properties, Json({{"step", "kind"}, {"choice", "headphones"}}));
    EXPECT_EQ(captured[1].properties, Json({{"step", "sound"}, {"choice", "shortlist"}}));
    EXPECT_EQ(captured[2].properties, Json({{"step", "form"}, {"choice", "not_now"}}));
    EXPECT_EQ(defaults.integer("onboardingReported"), 7);
}

TEST(AnalyticsEvents, TheCatalogueKeepsEveryPropertyOfEveryEvent) {
    const Preset p = analyticsPreset("flat", true, {band(100, 1)});
    const std::runtime_error other("x");
    const AnalyticsEvent all[] = {
        events::appOpened(true, false), events::engineConnected(12), events::engineUnreachable(other),
        events::analyticsChanged(false), events::panelClosed(3), events::modeSwitched(Kind::graphic),
        events::presetSelected(p), events::presetCreated(p, AnalyticsPresetSource::autoeq, &p),
        events::presetDeleted(Kind::parametric), events::editUndone(true), events::autoeqSearched(4, false),
        events::autoeqPersonalised(1.5, -0.5), events::crossfeedChanged(Crossfeed::light),
        events::volumeModeChanged(VolumeMode::software), events::remoteStreamingEnabled(true),
        events::remoteStreamingPlayed(false, 10, "apple"), events::remoteStreamingSignedIn("tidal"),
        events::tipShown("t1"), events::tipActed("t1"), events::signInStarted(AnalyticsSignInFrom::onboarding),
        events::onboardingStep(OnboardingStep::welcome, AnalyticsOnboardingChoice::accepted),
        events::onboardingFinished(AnalyticsOnboardingEnd::done, AnalyticsOnboardingSound::corrected),
        events::panelOpened(), events::settingsOpened(), events::bandSoloed(), events::autoeqOpened(),
        events::remotePhoneRevoked(), events::signInCompleted(), events::accountCreated(), events::signedOut(),
        events::importFailed(rawValue(AnalyticsImportSource::clipboard), other),
        events::errorShown(AnalyticsAction::signIn, other),
    };
    for (const AnalyticsEvent& e : all) EXPECT_EQ(AnalyticsClient::allowed(e), e.properties) << e.name;
}
