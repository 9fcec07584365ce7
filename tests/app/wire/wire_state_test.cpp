// The state snapshot and its members: device status, clipping, advanced settings, the
// output profile, volume and the level meter.
#include <gtest/gtest.h>

#include "app/wire/state.h"
#include "app/wire/volume.h"
#include "tests/app/wire_cases.h"

using namespace korvel::app;
using namespace korvel::app::testing;

namespace {

// The comma is added here, so `members` must not begin with one, unlike the argument of bare() in
// the remote tests. With no members the comma is left out, as JSON allows none before a closing
// brace.
std::string snapshot(const std::string& members) {
    return R"({"enabled":true,"selected":"flat")" + (members.empty() ? "" : "," + members) + "}";
}

}  // namespace

TEST(WireState, TheSmallestSnapshotAndEveryMemberOfTheLargest) {
    EQState bare = json::decode<EQState>(snapshot(R"("audition":null,"output":null,"overlay":null)"));
    EXPECT_TRUE(bare.enabled);
    EXPECT_EQ(bare.selected, "flat");
    // Each optional is tested for presence, not for its value: a revision of 0 or an empty
    // safeMode text would still count as present and fail this check.
    EXPECT_FALSE(bare.advanced || bare.plugins || bare.pluginErrors || bare.recoveredFromBackup || bare.safeMode ||
                 bare.storeRefused || bare.status || bare.audition || bare.clipping || bare.build || bare.revision ||
                 bare.output || bare.overlay);
    // Both texts are parsed before they are compared, so key order and spacing play no part.
    EXPECT_EQ(plain(json::encode(bare)), plain(snapshot("")));

    // Besides the known members this holds some that must be ignored: "draft", "pid" and
    // "headroom" at the top and "sweep-tune" among the plugins. The revision is written as 42.0 to
    // show that a whole number with a decimal point is accepted.
    const std::string full = snapshot(
        R"("advanced":{"matched":true,"level_match":false,"volume":"software"},
           "plugins":{"limiter":{"enabled":true},"sweep-tune":{}},
           "plugin_errors":{"dac-sync":"It stopped."},
           "recovered_from_backup":{"error":"bad JSON","kept":"/data/zov.json.rejected"},
           "safe_mode":"Downloaded plugins are off.","store_refused":"Unreadable.",
           "status":{"running":true,"output_name":"Speakers","sample_rate":48000},
           "audition":{"frequency":1000,"bandwidth":1,"owner":"A-1"},
           "clipping":{"clipped":3,"active":true,"hold_ms":500},
           "build":"0.1.0","revision":42.0,
           "output":{"uid":"dev-1","name":"Speakers","kind":"speakers","gated":["crossfeed"]},
           "overlay":{"preset":"rock","key":"artist:x","scope":"artist","by_name":true},
           "draft":false,"pid":7,"headroom":{"preamp_db":-1})");
    EQState s = json::decode<EQState>(full);
    EXPECT_EQ(s.advanced, (Advanced{true, false, VolumeMode::software}));
    // This is an ASSERT because the next line dereferences both optionals; an EXPECT would carry
    // on and use an empty one.
    ASSERT_TRUE(s.plugins && s.plugins->limiter);
    EXPECT_EQ(s.plugins->limiter->enabled, true);
    EXPECT_EQ(s.pluginErrors->at("dac-sync"), "It stopped.");
    EXPECT_EQ(s.recoveredFromBackup, (Recovered{"bad JSON", "/data/zov.json.rejected"}));
    EXPECT_EQ(s.status->sampleRate, 48000.0);
    EXPECT_EQ(s.audition, (Audition{1000, 1, "A-1"}));
    EXPECT_EQ(s.clipping, (Clipping{3, true, 500, std::nullopt}));
    EXPECT_EQ(s.revision, 42);
    EXPECT_EQ(s.output->kind, OutputKind::speakers);
    EXPECT_EQ(s.overlay->scope, ContextScope::artist);
    // An overlay's preset takes precedence over the selected one: "flat" is selected here, yet the
    // id that plays is "rock".
    EXPECT_EQ(s.playingId(), "rock");

    // Written back with the daemon's keys, the unknown ones left behind.
    nlohmann::json out = plain(json::encode(s));
    // Decoding doesn't keep unknown keys for later, so a snapshot written back is not a full copy
    // of the text it came from.
    EXPECT_FALSE(out.contains("draft") || out.contains("pid") || out.contains("headroom"));
    // The same goes one level down: "sweep-tune" is dropped while the limiter beside it stays.
    EXPECT_EQ(out["plugins"], plain(R"({"limiter":{"enabled":true}})"));
    EXPECT_EQ(out["revision"], 42);
    EQState again = json::decode<EQState>(out.dump());
    EXPECT_EQ(again.output, s.output);
    EXPECT_EQ(again.status, s.status);
}

TEST(WireState, ASnapshotFailsWholeOnAnyBadMember) {
    struct Case {
        const char* json;
        const char* place;
    };
    // A missing key at the top has no path, so the first row looks for the wording of the message;
    // the other two look for the member's path.
    const Case cases[] = {
        {R"({"enabled":true})", "missing key `selected`"},
        {R"({"enabled":true,"selected":null})", "selected"},
        {R"({"enabled":"yes","selected":"flat"})", "enabled"},
    };
    for (const Case& c : cases) refuses<EQState>(c.json, c.place);
    // Each member is wrapped in a good snapshot, which makes it the sole cause of the failure. A
    // revision of 42.5 is refused although 42.0 reads, since it can't become an integer without
    // loss. Unknown words such as "loud", "earbuds" and "genre" are refused too, not replaced by a
    // default. The audition fails because it has no owner.
    const std::pair<const char*, const char*> members[] = {
        {R"("status":{})", "status"},
        {R"("advanced":{"matched":true,"level_match":true,"volume":"loud"})", "advanced.volume"},
        {R"("revision":"42")", "revision"},
        {R"("revision":42.5)", "revision"},
        {R"("recovered_from_backup":{"error":"x"})", "recovered_from_backup"},
        {R"("plugins":{"crossfeed":{"level":"max"}})", "plugins.crossfeed.level"},
        {R"("output":{"uid":"d","kind":"earbuds","gated":[]})", "output.kind"},
        {R"("overlay":{"preset":"p","key":"k","scope":"genre","by_name":false})", "overlay.scope"},
        {R"("audition":{"frequency":1000,"bandwidth":1})", "audition"},
    };
    for (auto [member, place] : members) refuses<EQState>(snapshot(member), place);
}

TEST(WireState, AuditionsAlwaysSendAllThreeMembers) {
    encodes(Audition{1000, 0.5, "F00-BA"}, R"({"frequency":1000.0,"bandwidth":0.5,"owner":"F00-BA"})");
}

TEST(WireDeviceStatus, ReadsTheEngineReport) {
    // Just `running` is given and the rest stays empty, so the text written back has a single key.
    // "output_device" is not the known "output_name" and is dropped with the others.
    DeviceStatus running{true};
    roundTrips(R"({"running":true,"output_device":"x","clipped":2,"audio":{}})", running, R"({"running":true})");
    DeviceStatus full{true, "DAC", 48000.0, "No output.", "Switched to 96 kHz.", std::vector<double>{44100, 96000},
                      true, OutputLevel{-3.2, -1.0, true, 1.5}, VolumeRead::stale};
    // The keys inside "level" are in camel case while those around it use underscores, and they
    // are written back that way. The rates mix 44100 and 96000.0 on input but come out uniformly
    // as doubles.
    roundTrips(R"({"running":true,"output_name":"DAC","sample_rate":48000,"error":"No output.",
                   "switch_notice":"Switched to 96 kHz.","available_rates":[44100,96000.0],"dac":true,
                   "level":{"peakDb":-3.2,"holdDb":-1.0,"limiting":true,"reductionDb":1.5},"volume_read":"stale"})",
               full,
               R"({"running":true,"output_name":"DAC","sample_rate":48000.0,"error":"No output.",
                   "switch_notice":"Switched to 96 kHz.","available_rates":[44100.0,96000.0],"dac":true,
                   "level":{"peakDb":-3.2,"holdDb":-1.0,"limiting":true,"reductionDb":1.5},"volume_read":"stale"})");
    // Null is refused for a required member, but the volume_read further down takes it as empty.
    // The words are matched by exact case, so "Stale" isn't "stale".
    refuses<DeviceStatus>(R"({"running":null})", "running");
    refuses<DeviceStatus>(R"({"output_name":"x"})", "running");
    refuses<DeviceStatus>(R"({"running":true,"volume_read":"Stale"})", "volume_read");
    refuses<DeviceStatus>(R"({"running":true,"level":{"peakDb":-3}})", "level");
    EXPECT_EQ(json::decode<DeviceStatus>(R"({"running":false,"volume_read":null})").volumeRead, std::nullopt);

    // The copy has its own vector, so swapping its rates leaves full as it was. The order of the
    // rates is part of equality.
    DeviceStatus reordered = full;
    std::swap((*reordered.availableRates)[0], (*reordered.availableRates)[1]);
    EXPECT_NE(full, reordered);
    // Clearing the notice alone makes the status unequal, so code that compares two statuses sees
    // a notice come or go even when nothing else changed.
    DeviceStatus noNotice = full;
    noNotice.switchNotice.reset();
    EXPECT_NE(full, noNotice);
}

TEST(WireClipping, ReportsAndRegions) {
    roundTrips(R"({"clipped":0,"region":null})", Clipping{0}, R"({"clipped":0})");
    BoostRegion region{100, 50, 200, 6.5, "tone"};
    // The count is an integer and 7.0 is written back as 7, while the frequencies are doubles and
    // 100 becomes 100.0. The region's unknown "width" is dropped.
    roundTrips(R"({"clipped":7.0,"active":false,"hold_ms":500,
                   "region":{"peak_hz":100,"lo_hz":50,"hi_hz":200,"peak_db":6.5,"source":"tone","width":2}})",
               Clipping{7, false, 500, region},
               R"({"clipped":7,"active":false,"hold_ms":500,
                   "region":{"peak_hz":100.0,"lo_hz":50.0,"hi_hz":200.0,"peak_db":6.5,"source":"tone"}})");
    refuses<Clipping>(R"({"clipped":"7"})", "clipped");
    refuses<Clipping>(R"({"clipped":7.5})", "clipped");
    // The region has its four numbers but no source. A present region must be complete, and a
    // broken one fails the whole report instead of being read as absent.
    refuses<Clipping>(R"({"clipped":1,"region":{"peak_hz":1,"lo_hz":1,"hi_hz":1,"peak_db":1}})", "region");
    // A reported false and an absent value are different: the first says clipping isn't active,
    // the second says nothing about it.
    EXPECT_NE((Clipping{1, false}), (Clipping{1}));
    BoostRegion nudged = region;
    // This takes the next double above 6.5, the smallest change there can be. Equality has no
    // tolerance, so even this step makes the reports differ.
    nudged.peakDb = std::nextafter(region.peakDb, 10.0);
    EXPECT_NE((Clipping{1, std::nullopt, std::nullopt, region}), (Clipping{1, std::nullopt, std::nullopt, nudged}));
}

TEST(WireAdvanced, SettingsAndTheVolumeMode) {
    // The volume mode is optional and stays out of the text when unset. In the next case the
    // enum's `automatic` is the word "auto" on the wire, again matched by exact case.
    roundTrips(R"({"matched":false,"level_match":true})", Advanced{false, true},
               R"({"matched":false,"level_match":true})");
    roundTrips(R"({"matched":true,"level_match":true,"volume":"auto"})", Advanced{true, true, VolumeMode::automatic},
               R"({"matched":true,"level_match":true,"volume":"auto"})");
    refuses<Advanced>(R"({"matched":true,"level_match":true,"volume":"Auto"})", "volume");
    refuses<Advanced>(R"({"matched":true})", "level_match");
    // This pins both the members and their order, so code that lists the modes from this array
    // gets automatic first.
    EXPECT_EQ(allVolumeModes, (std::array{VolumeMode::automatic, VolumeMode::hardware, VolumeMode::software}));
    encodes(VolumeModeRequest{VolumeMode::software}, R"({"volume":"software"})");
}

TEST(WireOutputs, ProfilesListsAndChanges) {
    OutputProfile phones{"usb-1", "Phones", OutputKind::headphones, "hd600", {"widener"}, true, "it has no volume"};
    roundTrips(R"({"uid":"usb-1","name":"Phones","kind":"headphones","correction":"hd600","gated":["widener"],
                   "gain_moving":true,"gain_moving_ineligible":"it has no volume","transport":"usb"})",
               phones,
               R"({"uid":"usb-1","name":"Phones","kind":"headphones","correction":"hd600","gated":["widener"],
                   "gain_moving":true,"gain_moving_ineligible":"it has no volume"})");
    // The list of gated features must be present even if empty, so that no gating is stated and
    // not assumed.
    refuses<OutputProfile>(R"({"uid":"x"})", "gated");
    roundTrips(R"({"outputs":[]})", Outputs{}, R"({"outputs":[]})");

    // Each of these setters sends exactly one key, and an empty value is sent as null instead of
    // being left out. Without the null, setting a kind or correction back to none would encode as
    // an empty request.
    encodes(OutputRequest::setKind(std::nullopt), R"({"kind":null})");
    encodes(OutputRequest::setKind(OutputKind::speakers), R"({"kind":"speakers"})");
    encodes(OutputRequest::setCorrection("hd600"), R"({"correction":"hd600"})");
    encodes(OutputRequest::setCorrection(std::nullopt), R"({"correction":null})");
    encodes(OutputRequest::setGainMoving(false), R"({"gain_moving":false})");

    Preset correction;
    correction.id = "c";
    // The wording matters: offers() accepts a preset with this description and turns the same
    // preset down once it reads "Warm." further on.
    correction.description = "AutoEq correction for HD 600, measured by Lab.";
    OutputProfile bare{"usb-1"};
    EXPECT_TRUE(bare.offers(&correction, {}));
    // The second argument is a set of offer keys, and a preset whose key is in it isn't offered.
    // The key joins device and preset, so an entry for one device doesn't hold back the same
    // preset on another.
    EXPECT_FALSE(bare.offers(&correction, {offerKey("usb-1", "c")}));
    EXPECT_FALSE(phones.offers(&correction, {}));  // it has a correction already
    // A null preset is a permitted argument and simply gives false.
    EXPECT_FALSE(bare.offers(nullptr, {}));
    correction.description = "Warm.";
    EXPECT_FALSE(bare.offers(&correction, {}));
    // The two ids are joined by a newline, device first. A change to this format would stop
    // existing keys from matching.
    EXPECT_EQ(offerKey("u", "p"), "u\np");
}

TEST(WireVolume, TheVolumeItsRequestsAndTheMeter) {
    roundTrips(R"({"db":-12.5,"mute":false,"min_db":-60,"max_db":0,"software":true})",
               Volume{-12.5, false, -60, 0, true},
               R"({"db":-12.5,"mute":false,"min_db":-60.0,"max_db":0.0,"software":true})");
    // The values follow the order of the keys, with `own` last. It is null in the text and empty
    // here, so the written text has no "own", whereas false values such as `software` are kept.
    Volume all{-6, true, -96, 0, false, true, false, -3.0, "dev-1", 4.5, std::nullopt};
    roundTrips(R"({"db":-6,"mute":true,"min_db":-96,"max_db":0,"software":false,"settable":true,
                   "mute_settable":false,"limit_db":-3,"device":"dev-1","moved_db":4.5,"own":null})",
               all,
               R"({"db":-6.0,"mute":true,"min_db":-96.0,"max_db":0.0,"software":false,"settable":true,
                   "mute_settable":false,"limit_db":-3.0,"device":"dev-1","moved_db":4.5})");
    // Software is required: missing and null are both refused, although settable, limit_db and the
    // members after them may be absent, as the first case shows.
    refuses<Volume>(R"({"db":-12.5,"mute":false,"min_db":-60,"max_db":0})", "software");
    refuses<Volume>(R"({"db":-12.5,"mute":false,"min_db":-60,"max_db":0,"software":null})", "software");
    // The "volume" event may carry null.
    EXPECT_EQ(json::decode<std::optional<Volume>>("null"), std::nullopt);

    // Called directly, an unknown word gives an empty value; the same word inside a device status
    // makes decoding fail.
    EXPECT_EQ(volumeRead("fresh"), VolumeRead::fresh);
    EXPECT_EQ(volumeRead("Stale"), std::nullopt);

    // An unset member of a volume request is dropped, but an unset limit below is sent as null.
    // Both requests hold optionals, so the difference lies in how each is encoded.
    encodes(VolumeRequest{std::nullopt, true}, R"({"mute":true})");
    encodes(VolumeRequest{}, R"({})");
    encodes(VolumeLimitRequest{"dev-1", std::nullopt}, R"({"device":"dev-1","db":null})");
    encodes(VolumeLimitRequest{"dev-1", -6.0}, R"({"device":"dev-1","db":-6.0})");

    roundTrips(R"({"peakDb":null,"holdDb":-3.2,"limiting":true,"reductionDb":1.5})",
               OutputLevel{std::nullopt, -3.2, true, 1.5}, R"({"holdDb":-3.2,"limiting":true,"reductionDb":1.5})");
    // The underscore form peak_db is accepted on reading, but peakDb is always the key written. A
    // limiting flag is required, and the peak and hold may each be missing.
    roundTrips(R"({"peak_db":-3,"limiting":false})", OutputLevel{-3.0, std::nullopt, false},
               R"({"peakDb":-3.0,"limiting":false})");
    refuses<OutputLevel>(R"({"peakDb":-3})", "limiting");
    refuses<OutputLevel>(R"({"peakDb":"-3","limiting":false})", "peakDb");
}
