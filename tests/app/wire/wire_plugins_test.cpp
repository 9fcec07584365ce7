// The plugin map, plugin reports and every plugin's settings.
#include <array>

#include <gtest/gtest.h>

#include "app/wire/plugin_info.h"
#include "app/wire/plugins.h"
#include "tests/app/wire_cases.h"

using namespace korvel::app;
using namespace korvel::app::testing;

TEST(WirePluginMap, MembersByExactPluginIdInTheDaemonsKeyOrder) {
    roundTrips("{}", Plugins{}, "{}");
    Plugins perDevice;
    perDevice.perDevice = Toggled{true};
    roundTrips(R"({"per-device":{"enabled":true}})", perDevice, R"({"per-device":{"enabled":true}})");
    // Other spellings and other ids are not members.
    for (const char* other : {R"({"per_device":{"enabled":true}})", R"({"perDevice":{"enabled":true}})",
                              R"({"sweep-tune":{"x":1}})", R"({"remote":null})"})
        roundTrips(other, Plugins{}, "{}");

    // The presence-only members take any value and write {}.
    Plugins present;
    // An engaged but empty RemoteSettings is how presence is held: the optional carries the whole
    // meaning, so even `false` as the value still reads as present.
    present.remote = RemoteSettings{};
    for (const char* value : {R"({"x":[1]})", "7", "[1,2]", R"("on")", "false"})
        roundTrips(std::string(R"({"remote":)") + value + "}", present, R"({"remote":{}})");
    Plugins streaming;
    streaming.streaming = StreamingSettings{};
    roundTrips(R"({"streaming":{"anything":1}})", streaming, R"({"streaming":{}})");
    // Presence takes part in equality, although the engaged member has no content of its own to
    // compare.
    EXPECT_NE(streaming, Plugins{});
    Plugins autoeq;
    autoeq.personalAutoeq = PersonalAutoEqSettings{};
    roundTrips(R"({"personal-autoeq":3})", autoeq, R"({"personal-autoeq":{}})");

    Plugins two;
    two.limiter = Toggled{true};
    two.dacSync = DacSyncSettings{};
    two.dacSync->mode = DacSyncMode::family;
    std::string text = json::encode(two);
    // Exact text again, so order counts. Toggled and the mode leave out what is unset, but the two
    // DAC rates are written as null even when nobody has set them.
    EXPECT_EQ(text, R"({"limiter":{"enabled":true},"dac-sync":{"mode":"family","max_rate":null,"idle_rate":null}})");

    // Written in the daemon's key order, not the declaration order.
    Plugins many;
    // The four members are set in a scrambled order, linearPhase first, and it still comes out
    // last in the text below. An engaged ContextEQSettings writes its three empty maps instead of
    // collapsing to {}.
    many.linearPhase = Toggled{false};
    many.crossfeed = CrossfeedSettings{Crossfeed::light};
    many.perDevice = Toggled{true};
    many.contextEQ = ContextEQSettings{};
    EXPECT_EQ(json::encode(many), R"({"crossfeed":{"level":"light"},"context-eq":{"tracks":{},"albums":{},)"
                                  R"("artists":{}},"per-device":{"enabled":true},"linear-phase":{"enabled":false}})");

    // One bad member fails the whole map: the valid limiter beside it is not salvaged. The refusal
    // carries the dotted path to the value at fault, down to `level` inside `crossfeed`.
    refuses<Plugins>(R"({"crossfeed":{"level":"max"},"limiter":{"enabled":true}})", "crossfeed.level");
    refuses<Plugins>(R"({"limiter":true})", "limiter");
    refuses<Plugins>("[]");
}

TEST(WirePluginMap, IdsAreReadFromTheSnapshotsText) {
    // Unlike Plugins, which drops ids it has no member for, pluginIDs keeps `sweep-tune`, and it
    // counts an id whose value is null. The set returns them sorted, so limiter comes first
    // although it was sent second.
    EXPECT_EQ(pluginIDs(R"({"plugins":{"sweep-tune":{},"limiter":null}})"),
              (std::set<std::string>{"limiter", "sweep-tune"}));
    // nullopt means the ids could not be read: `plugins` is not an object, is absent, or the text
    // is not JSON. Malformed text gives nullopt here and does not throw.
    EXPECT_EQ(pluginIDs(R"({"plugins":[]})"), std::nullopt);
    EXPECT_EQ(pluginIDs(R"({"enabled":true})"), std::nullopt);
    EXPECT_EQ(pluginIDs("not json"), std::nullopt);
}

TEST(WirePluginInfo, ReportsAndUpdates) {
    // `builtin` and `settings` are accepted and forgotten, so a report that is read and written
    // again is shorter than the one that came in.
    roundTrips(R"({"id":"tone","version":"1.3.0","builtin":false,"settings":{"x":1}})", PluginInfo{"tone", "1.3.0"},
               R"({"id":"tone","version":"1.3.0"})");
    PluginInfo full{"tone", "1.3.0", "warming_up", "crashed", true, PluginUpdate{"1.4.0", "bad signature"}};
    roundTrips(R"({"id":"tone","version":"1.3.0","state":"warming_up","reason":"crashed","bypass":true,
                   "update":{"version":"1.4.0","refused":"bad signature"}})",
               full,
               R"({"id":"tone","version":"1.3.0","state":"warming_up","reason":"crashed","bypass":true,
                   "update":{"version":"1.4.0","refused":"bad signature"}})");
    // A null update counts as no update. Inside an update `version` is required and `refused` is
    // optional, so an update holding only `refused` is turned down below.
    EXPECT_EQ(json::decode<PluginInfo>(R"({"id":"a","version":"1","update":null})").update, std::nullopt);
    EXPECT_EQ(json::decode<PluginInfo>(R"({"id":"a","version":"1","update":{"version":"2"}})").update,
              (PluginUpdate{"2", std::nullopt}));
    // In a list the path starts with the index: the second report has no version, hence [1].
    refuses<std::vector<PluginInfo>>(R"([{"id":"a","version":"1"},{"id":"b"}])", "[1]");
    refuses<PluginInfo>(R"({"id":"a","version":"1","update":{"refused":"x"}})", "update");
    refuses<PluginInfo>(R"({"id":"a","version":"1","bypass":"yes"})", "bypass");
    PluginInfo otherReason = full;
    otherReason.reason = "hung";
    EXPECT_NE(full, otherReason);
    // The order of the reports is kept, tone before limiter, where the set that pluginIDs returns
    // would sort them.
    EXPECT_EQ(pluginIds({full, PluginInfo{"limiter", "1"}}), (std::vector<std::string>{"tone", "limiter"}));
}

TEST(WireSoundPlugins, SettingsKeepOnlyWhatIsSet) {
    roundTrips("{}", Toggled{}, "{}");
    // The loudness is a double, so an integer 3 is accepted on the way in and goes out as 3.0.
    roundTrips(R"({"enabled":true,"extra_loudness_db":3})", Toggled{true, 3.0},
               R"({"enabled":true,"extra_loudness_db":3.0})");
    refuses<Toggled>(R"({"enabled":1})", "enabled");

    // A null level reads the same as a missing one, and an unset level is written as no key, so
    // the null does not survive the round trip.
    roundTrips(R"({"level":null})", CrossfeedSettings{}, "{}");
    // Level names match by exact case, and a number is not taken as an index into the levels.
    refuses<CrossfeedSettings>(R"({"level":"Light"})", "level");
    refuses<CrossfeedSettings>(R"({"level":2})", "level");
    EXPECT_EQ(allCrossfeeds.front(), Crossfeed::off);

    // `enabled` is left unset here, so no such key is written. Unset and false are different
    // values, which is why `off` below differs from `widener`.
    WidenerSettings widener{std::nullopt, SpeakerSetup::hifi, WidenerStrength::strong};
    roundTrips(R"({"setup":"hifi","strength":"strong"})", widener, R"({"setup":"hifi","strength":"strong"})");
    WidenerSettings off = widener;
    off.enabled = false;
    EXPECT_NE(widener, off);

    roundTrips(R"({"enabled":true,"file":"/c/ab.wav","name":"Hall.wav"})",
               ConvolverSettings{true, "/c/ab.wav", "Hall.wav"},
               R"({"enabled":true,"file":"/c/ab.wav","name":"Hall.wav"})");
}

TEST(WireSoundPlugins, ImpulseFilesAreNamedByTheirDigest) {
    const std::uint8_t bytes[] = {10, 255, 0};
    // Every byte gives two lower-case digits with the leading zero kept: 10 becomes 0a, 255
    // becomes ff and 0 becomes 00. Without that padding the length of a name would vary with the
    // content.
    EXPECT_EQ(hexText(bytes), "0aff00");
    // The SHA-256 of "abc" (FIPS 180-2, appendix B.1).
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(impulseFileName(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.wav");
    // Empty input still has a digest: 64 hex digits plus the four characters of .wav make 68.
    EXPECT_EQ(impulseFileName({}).size(), 68u);
}

TEST(WireDacSync, RatesAreAlwaysWrittenAndPausesAreSecondsOrAuto) {
    // Only the two rates are written when unset. The other members, such as mode, apps and the
    // pause, follow the usual rule and leave no key.
    roundTrips("{}", DacSyncSettings{}, R"({"max_rate":null,"idle_rate":null})");
    DacSyncSettings family;
    family.mode = DacSyncMode::family;
    encodes(family, R"({"mode":"family","max_rate":null,"idle_rate":null})");

    DacSyncSettings all{true, DacSyncMode::highest, 192000.0, std::map<std::string, bool>{{"org.Player", false}},
                        48000.0, DacSyncPause::after(2)};
    roundTrips(R"({"enabled":true,"mode":"highest","max_rate":192000,"apps":{"org.Player":false},
                   "idle_rate":48000.0,"pause_s":2})",
               all,
               R"({"enabled":true,"mode":"highest","max_rate":192000.0,"apps":{"org.Player":false},
                   "idle_rate":48000.0,"pause_s":2.0})");
    // `pause_s` has two shapes on the wire, the word "auto" or a number of seconds. The number is
    // not range-checked on reading, so -1 is kept as it came, and null means unset.
    EXPECT_EQ(json::decode<DacSyncSettings>(R"({"pause_s":"auto"})").pauseS, DacSyncPause::autoPause());
    EXPECT_EQ(json::decode<DacSyncSettings>(R"({"pause_s":-1})").pauseS, DacSyncPause::after(-1));
    EXPECT_EQ(json::decode<DacSyncSettings>(R"({"pause_s":null})").pauseS, std::nullopt);
    // Any string but the exact lower-case word is refused, including seconds put in quotes: "2" is
    // not turned into 2.
    for (const char* bad : {R"("Auto")", R"("2")", R"("")"})
        refuses<DacSyncSettings>(std::string(R"({"pause_s":)") + bad + "}", R"(pause_s is seconds or "auto")");
    // A boolean is neither of the two shapes, and the refusal that surfaces is the one about
    // strings.
    refuses<DacSyncSettings>(R"({"pause_s":true})", "expected a string");
    refuses<DacSyncSettings>(R"({"mode":"fastest"})", "mode");
    refuses<DacSyncSettings>(R"({"apps":{"a":1}})", "apps.a");

    DacSyncSettings emptyApps;
    // An empty map of apps is not the same as no map, so the two settings compare unequal.
    emptyApps.apps = std::map<std::string, bool>{};
    EXPECT_NE(emptyApps, DacSyncSettings{});
    EXPECT_EQ(json::decode<DacSyncSettings>(R"({"max_rate":null})"), json::decode<DacSyncSettings>("{}"));

    // The offered pauses are pinned by position: unset first, auto second, five seconds last.
    // Adding or moving one shifts these indexes.
    EXPECT_EQ(DacSyncSettings::pauses.size(), 8u);
    EXPECT_EQ(DacSyncSettings::pauses[0], std::nullopt);
    EXPECT_EQ(DacSyncSettings::pauses[1], DacSyncPause::autoPause());
    EXPECT_EQ(DacSyncSettings::pauses[7], DacSyncPause::after(5));
    // Auto is a state of its own and not a pause of zero seconds.
    EXPECT_NE(DacSyncPause::autoPause(), DacSyncPause::after(0));
    // 0.0 and -0.0 compare equal as doubles but differ in their sign bit. A hash taken from the
    // raw bits would give two equal pauses different hashes and break lookups in unordered
    // containers.
    EXPECT_EQ(std::hash<DacSyncPause>{}(DacSyncPause::after(0.0)), std::hash<DacSyncPause>{}(DacSyncPause::after(-0.0)));
}

TEST(WireTone, SettingsRoundTripAndFill) {
    ToneSettings tilt;
    tilt.tilt = 1.5;
    tilt.pivotHz = 800;
    roundTrips(R"({"tilt":1.5,"pivot_hz":800})", tilt, R"({"tilt":1.5,"pivot_hz":800.0})");
    EXPECT_EQ(json::decode<ToneSettings>(R"({"bass_q":null,"mid2_hz":3000})").mid2Hz, 3000.0);
    refuses<ToneSettings>(R"({"bass":"2"})", "bass");
    refuses<ToneSettings>(R"({"enabled":1})", "enabled");

    // The lines below lean on Neutral being the last starting point, so the name is asserted
    // before its settings are used.
    const TonePreset& neutral = TonePreset::all().back();
    ASSERT_EQ(neutral.name, "Neutral");
    // filled() gives each unset sound setting its neutral value, so filling empty settings yields
    // exactly the Neutral point. A value already set, such as the bassQ of 0.7 below, is kept, and
    // `enabled` stays unset.
    EXPECT_EQ(ToneSettings{}.filled(), neutral.settings);
    ToneSettings q;
    q.bassQ = 0.7;
    EXPECT_EQ(q.filled().bassQ, 0.7);
    EXPECT_EQ(q.filled().enabled, std::nullopt);
    // One shape setting away from neutral is enough to match no starting point, even with every
    // gain unset.
    EXPECT_EQ(TonePreset::matching(q), nullptr);

    ToneSettings old = neutral.settings;
    old.enabled = true;
    old.bassQ = 1;
    // More than the pivot goes: the bassQ set just above is gone as well. What remains is enabled,
    // the tilt, and the gain, frequency and slope of bass and treble.
    old = old.withoutPivot();
    ToneSettings expected;
    expected.enabled = true;
    expected.tilt = 0;
    expected.bass = 0;
    expected.bassHz = 100;
    expected.bassSlope = 6;
    expected.treble = 0;
    expected.trebleHz = 8000;
    expected.trebleSlope = 6;
    EXPECT_EQ(old, expected);
}

TEST(WireTone, TheStartingPointsAndTheirMatch) {
    const auto& all = TonePreset::all();
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all[5].name, "House curve");
    EXPECT_EQ(all[5].settings.bassSlope, 5.0);
    EXPECT_EQ(all[7].name, "Classic bass and treble");
    EXPECT_EQ(all[7].settings.trebleSlope, 11.0);
    // The comparison is by address, so matching() must return a pointer into the list all() hands
    // out, and all() must give the same list on each call. Two starting points with equal settings
    // would fail here, because one of them would be found as the other.
    for (const TonePreset& p : all) EXPECT_EQ(TonePreset::matching(p.settings), &p) << p.name;

    ToneSettings warm = all[0].settings;
    warm.mid2Hz = 3000;
    EXPECT_EQ(TonePreset::matching(warm), nullptr);
    ToneSettings smile = all[3].settings;
    // Whether the tone control is on plays no part in matching; only the sound settings do.
    smile.enabled = true;
    EXPECT_EQ(TonePreset::matching(smile)->name, "Smile");
    ToneSettings tiny;
    // Matching has a small tolerance: a tilt of 0.0000001 still counts as 0, and the members left
    // unset count as neutral, so the answer is Neutral.
    tiny.tilt = 0.0000001;
    EXPECT_EQ(TonePreset::matching(tiny)->name, "Neutral");
}

TEST(WireTone, VersionsCompareNumberByNumber) {
    const std::array<std::int64_t, 3> min{1, 3, 0};
    // Parts compare as numbers, so 1.10 is above 1.3. Missing parts count as zero, which makes "2"
    // stand for 2.0.0, and extra parts, leading zeros and a plus sign are accepted.
    for (const char* v : {"1.3", "1.10", "2", "1.3.0.1", "01.03", "+1.3"})
        EXPECT_TRUE(ToneSettings::version(std::string(v), min)) << v;
    // Only 1.2.9 is truly lower. The rest fail because some part is not a whole number: a suffix,
    // a space, an empty part, or a value too large for 64 bits.
    for (const char* v : {"1.2.9", "1.3.0-beta", " 1.3", "1..3", "1.3.", "", ".1.3", "99999999999999999999"})
        EXPECT_FALSE(ToneSettings::version(std::string(v), min)) << v;
    EXPECT_FALSE(ToneSettings::version(std::nullopt, min));
    // An empty minimum acts as all zeros: 0.0 reaches it, while 0.-1 falls below at its second
    // part.
    EXPECT_TRUE(ToneSettings::version(std::string("0.0"), std::span<const std::int64_t>{}));
    EXPECT_FALSE(ToneSettings::version(std::string("0.-1"), std::span<const std::int64_t>{}));
    EXPECT_TRUE(ToneSettings::version(std::string("-9223372036854775808"), std::array<std::int64_t, 1>{INT64_MIN}));
}

TEST(WireTone, RequestsClearTheSecondBellOnlyWhenAsked) {
    ToneSettings mid;
    mid.mid = 2;
    // With the flag set, the second bell's three members and both Q values go out as explicit
    // nulls when they are unset, while the mid that was set is sent as usual. Without the flag the
    // same settings send `mid` alone.
    encodes(ToneRequest{mid, true},
            R"({"mid":2.0,"mid2":null,"mid2_hz":null,"mid2_width":null,"bass_q":null,"treble_q":null})");
    encodes(ToneRequest{mid, false}, R"({"mid":2.0})");
    ToneSettings bell = mid;
    bell.mid2 = 1;
    bell.mid2Hz = 2000;
    bell.mid2Width = 1;
    bell.bassQ = 0.7;
    bell.trebleQ = 0.7;
    // A value that is set wins over the request to clear: all five clearable members have one
    // here, so no null is written even with the flag on.
    EXPECT_EQ(plain(json::encode(ToneRequest{bell, true})).dump().find("null"), std::string::npos);
    // cleared() takes the member's spelling, mid2Hz, and not the wire key mid2_hz.
    EXPECT_EQ(ToneRequest::cleared("mid2Hz"), ToneRequest::Cleared::mid2Hz);
    EXPECT_EQ(ToneRequest::cleared("mid2_hz"), std::nullopt);
}
