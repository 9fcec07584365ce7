// Output-device volume: which control is read and written on devices that offer a
// main control, channel controls only, a virtual main volume or nothing; readings
// taken again when a write overlapped them; which readings a status keeps.

#include <gtest/gtest.h>

#include "eq-macos/volume/device_volume.h"
#include "platform/audio/simulated_server.h"

namespace korvel::engine {
namespace {
namespace volume_test {

using audio::DeviceSpec;
using audio::MuteControl;
using audio::VolumeControl;

// One simulated device under a fixed UID, whatever the spec said before. Tests reach it by the UID
// "out" or by `id`; `server` has to be built first, since the constructor body takes the id from
// it.
struct Device {
    explicit Device(DeviceSpec spec) : server(audio::SimulatedServer::Mode::manual) {
        spec.uid = "out";
        spec.name = "Out";
        id = server.add_device(spec);
    }
    audio::SimulatedServer server;
    audio::ObjectId id = 0;
};

// The arguments fill elements 0, 1 and 2 in that order, and nullopt leaves an element without a
// volume control. Just the volume is set here, so the mute controls stay at the spec's defaults
// unless a test replaces them.
DeviceSpec with_volumes(std::optional<VolumeControl> main, std::optional<VolumeControl> left,
                        std::optional<VolumeControl> right) {
    DeviceSpec s;
    s.volume = {main, left, right};
    return s;
}

// The fixed range of -64 to 0 dB is what the min, max, clamping and scalar expectations below are
// worked out from.
VolumeControl at(double db, bool settable = true) { return VolumeControl{db, -64, 0, settable}; }

TEST(DeviceVolume, ReadsTheMainControlOrTheLouderChannel) {
    struct Case {
        const char* what;
        DeviceSpec spec;
        double db;
        bool settable;
    };
    // The levels differ so that the result tells which control was read: channels at -30 would
    // show if the main control at -10 were passed over, and of -20 and -12 the louder -12 must
    // win.
    const Case cases[] = {
        {"main", with_volumes(at(-10), at(-30), at(-30)), -10, true},
        {"both channels", with_volumes(std::nullopt, at(-20), at(-12)), -12, true},
        {"second channel only", with_volumes(std::nullopt, std::nullopt, at(-15)), -15, true},
        {"nothing settable", with_volumes(at(-6, false), std::nullopt, std::nullopt), -6, false},
    };
    for (const Case& c : cases) {
        Device d(c.spec);
        auto v = volume_of(d.server, "out");
        ASSERT_TRUE(v) << c.what;
        EXPECT_DOUBLE_EQ(v->db, c.db) << c.what;
        EXPECT_EQ(v->min_db, -64) << c.what;
        EXPECT_EQ(v->max_db, 0) << c.what;
        EXPECT_EQ(v->settable, c.settable) << c.what;
        // Mute is judged apart from volume: the default mute controls stay settable even in the
        // row whose volume is not.
        EXPECT_TRUE(v->mute_settable) << c.what;
    }
}

TEST(DeviceVolume, ADeviceWithoutVolumeReadsAsNoneUntilItIsGone) {
    Device d(with_volumes(std::nullopt, std::nullopt, std::nullopt));
    auto live = reading_on(d.server, "out");
    EXPECT_TRUE(std::holds_alternative<NoVolume>(live.outcome));
    volume::Hal hal(d.server);
    // The device goes away only after the live reading, and the next reading uses the id kept from
    // before. That gets past the UID lookup, so the failure is labelled "alive" and not "device"
    // as for the unknown UID below.
    d.server.unplug("out");
    auto gone = volume::reading(hal, d.id);
    ASSERT_TRUE(std::holds_alternative<volume::Failure>(gone.outcome));
    EXPECT_STREQ(std::get<volume::Failure>(gone.outcome).label, "alive");
    EXPECT_EQ(std::get<volume::Failure>(gone.outcome).status, audio::status::bad_device);
    // A failed reading takes a sequence number too. Another reading taken between these two would
    // break the count.
    EXPECT_EQ(gone.seq, live.seq + 1);
    // A UID that names no device keeps its failure for the status.
    auto missing = reading_on(d.server, "elsewhere");
    ASSERT_TRUE(std::holds_alternative<volume::Failure>(missing.outcome));
    EXPECT_STREQ(std::get<volume::Failure>(missing.outcome).label, "device");
}

TEST(DeviceVolume, WritesGoThroughTheControlTheDeviceOffers) {
    {  // Only the virtual main volume can be written: the dB becomes a scalar.
        // The channel controls can be read but not set, which leaves the virtual main volume as
        // the one way to write.
        DeviceSpec s = with_volumes(std::nullopt, at(-10, false), at(-10, false));
        s.virtual_main_volume = true;
        Device d(s);
        volume::Hal hal(d.server);
        auto found = volume::described(hal, d.id);
        ASSERT_TRUE(std::holds_alternative<volume::Described>(found));
        EXPECT_EQ(std::get<volume::Described>(found).controls.volume, volume::Controls::Kind::Virtual);
        // The result is an optional error, so false means the write went through. The last
        // argument is the mute to set; nullopt asks for none.
        EXPECT_FALSE(write_volume_on(d.server, "out", -32.0, std::nullopt));
        audio::Value scalar;
        ASSERT_EQ(d.server.get(d.id, audio::Address{audio::Selector::virtual_main_volume, audio::Scope::output, 0}, scalar, nullptr), 0);
        EXPECT_NEAR(std::get<float>(scalar), 0.5, 1e-6);  // half way along -64..0 dB
        // The scalar travels as a float, hence the looser tolerance. The channel's level follows
        // the virtual control although its own control is not settable.
        EXPECT_NEAR(d.server.volume_db("out", 1), -32, 1e-4);
    }
    {  // Only the second channel is settable: the first stays.
        Device d(with_volumes(std::nullopt, at(-10, false), at(-10)));
        EXPECT_FALSE(write_volume_on(d.server, "out", -20.0, std::nullopt));
        EXPECT_DOUBLE_EQ(d.server.volume_db("out", 1), -10);
        EXPECT_DOUBLE_EQ(d.server.volume_db("out", 2), -20);
    }
    {  // A dB beyond the range is clamped; a mute without a mute control fails after it.
        DeviceSpec s = with_volumes(at(-10), std::nullopt, std::nullopt);
        // Takes away the default mute controls so that the mute half of the write has nothing to
        // act on.
        s.mute = {std::nullopt, std::nullopt, std::nullopt};
        Device d(s);
        // Volume is written before mute: 10 dB is clamped to 0 and stays written although the call
        // then reports the failed mute. An error therefore doesn't mean that nothing changed.
        auto error = write_volume_on(d.server, "out", 10.0, true);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text(), "set mute failed: the object has no such property ('who?')");
        EXPECT_DOUBLE_EQ(d.server.volume_db("out", 0), 0);
    }
    {  // Nothing to write on, or no device at all.
        Device d(with_volumes(std::nullopt, std::nullopt, std::nullopt));
        EXPECT_EQ(write_volume_on(d.server, "out", -3.0, std::nullopt)->text(),
                  "set volume failed: the object has no such property ('who?')");
        // `what` names just the step that failed, without the status that `text()` adds.
        EXPECT_EQ(std::string(write_volume_on(d.server, "gone", -3.0, std::nullopt)->what), "find the output device");
    }
}

// Reports a write that overlaps each of the first `overlaps` readings.
class Overlapping final : public volume::PropertyAccess {
public:
    Overlapping(audio::Server& server, int overlaps) : hal_(server), overlaps_(overlaps) {}
    bool has(audio::ObjectId o, const audio::Address& a) override { return hal_.has(o, a); }
    audio::Status read(audio::ObjectId o, const audio::Address& a, audio::Value& v, const audio::Value* q) override {
        // Counts reads of the main volume level, one for each attempt at a reading, so it needs a
        // device with a main control.
        if (a.selector == audio::Selector::volume_db && a.element == 0) {
            ++attempts;
            // The write counter moves in the middle of the attempt, before the level is fetched,
            // so the reading finds it changed. No volume is really written, which is why the level
            // stays at -10.
            if (attempts <= overlaps_) VOLUME_WRITES.fetch_add(2);
        }
        return hal_.read(o, a, v, q);
    }
    audio::Status settable(audio::ObjectId o, const audio::Address& a, bool& s) override { return hal_.settable(o, a, s); }
    int attempts = 0;

private:
    volume::Hal hal_;
    int overlaps_;
};

TEST(DeviceVolume, AReadingThatOverlapsAWriteIsTakenAgainAtMostThreeTimes) {
    Device d(with_volumes(at(-10), std::nullopt, std::nullopt));
    // Each pair is overlapped attempts, then attempts expected: two overlaps need a third try,
    // while nine still stop at three. In that last case the third reading is returned as a volume
    // although it was overlapped too.
    for (auto [overlaps, attempts] : {std::pair{0, 1}, {1, 2}, {2, 3}, {9, 3}}) {
        Overlapping access(d.server, overlaps);
        auto r = volume::reading(access, d.id);
        EXPECT_EQ(access.attempts, attempts) << overlaps;
        ASSERT_TRUE(std::holds_alternative<Volume>(r.outcome));
        EXPECT_EQ(std::get<Volume>(r.outcome).db, -10);
    }
}

// Holds the fields that `read_back` works on, so its rules can be tested without a whole status.
struct KeptStatus {
    std::optional<std::string> reading_uid;
    std::uint64_t reading_seq = 0;
    std::optional<Volume> volume;
    VolumeRead volume_read = VolumeRead::unread;
};

TEST(DeviceVolume, AStatusKeepsOnlyNewerReadingsOfItsOwnOutput) {
    const Volume v{-10, -64, 0, false, true, true};
    KeptStatus s;
    s.reading_uid = "out";
    s.reading_seq = 5;
    EXPECT_FALSE(read_back(s, "other", VolumeReading{v, 9}));
    EXPECT_FALSE(read_back(s, "out", VolumeReading{v, 4}));
    // Being newer is not enough: a failure numbered 9 is refused and leaves the status as it was.
    EXPECT_FALSE(read_back(s, "out", VolumeReading{volume::Failure{"mute", 0, -50}, 9}));
    EXPECT_EQ(s.volume_read, VolumeRead::unread);
    // An equal sequence number is accepted; only older ones are refused. This also shows that the
    // refused readings numbered 9 did not move the kept number, or 5 would now be too old.
    EXPECT_TRUE(read_back(s, "out", VolumeReading{v, 5}));
    EXPECT_EQ(s.volume, v);
    EXPECT_EQ(s.volume_read, VolumeRead::fresh);
    // Having no volume is a valid answer, unlike a failure: it clears the kept volume and moves
    // the sequence on to 6.
    EXPECT_TRUE(read_back(s, "out", VolumeReading{NoVolume{}, 6}));
    EXPECT_FALSE(s.volume);
    EXPECT_EQ(s.reading_seq, 6u);
}

}  // namespace volume_test
}  // namespace
}  // namespace korvel::engine
