// Keep full volume's mover against a modelled world: output devices with their own
// volume, the engine's playing chain and the store's records. Every change of a device
// or of the playing chain checks what the listener hears against the level the user
// set, so the rule that matters most is checked at every moment, not only at the end.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/gain/mover.h"

namespace zov::gain_move {
namespace {
namespace mover_test {

// The defaults give the numbers most tests start from: a level of -20 dB in a range of -60 to 0,
// so 6 dB of headroom raises the device to -14.
struct Device {
    double db = -20.0;
    double min_db = -60.0;
    double max_db = 0.0;
    bool mute = false;
    bool readable = true;
    bool refuses = false;     // every write and mute is refused
    double lands_off = 0.0;   // a raise settles this far above its aim
    double stays_above = 0.0; // a write never goes lower than this far above... (0: off)
    std::optional<double> floor;  // writes never take the device below this level
};

// Stands in for all that the mover acts on: devices, the playing chain and the store. The tests
// set its switches to make a step fail and then read its members. In the failure text returned by
// the writing calls, no value means success.
class World final : public HardwareVolume {
public:
    std::map<std::string, Device> devices;
    std::map<std::string, double> user;  // each output's level as the user set it
    std::string output = "a";            // the engine's volume device
    bool silent = false;                 // the engine holds the output, or is gone
    double chain_gain = 0.0;             // what the playing chain does to the sound, in dB
    double plan_headroom = 0.0;          // the last plan's own cut
    // The output the playing chain was planned for. It lags behind output after a switch until the
    // next play(), and in between raise() and cut() refuse.
    std::optional<std::string> plan_output;
    // Numbers the chains played. An acknowledgement is good only while its ticket is the latest,
    // so any later chain makes it stale.
    std::uint64_t ticket = 0;
    bool cuts_unconfirmed = false;  // the engine never confirms a cut in time
    bool saves_fail = false;
    // An output can have no entry, an entry without a value (the record was cleared) or a value (a
    // raise is on record).
    std::map<std::string, std::optional<Moved>> records;
    std::map<std::string, std::string> ineligible_reasons;
    std::vector<std::string> writes;  // "uid db" of every write, in order
    int raises = 0;
    // Kept over the whole life of the world and never lowered, so one moment that was too loud
    // still shows at the end.
    double worst = -std::numeric_limits<double>::infinity();  // heard above the user's level

    World() {
        devices["a"] = Device{};
        user["a"] = -20.0;
    }

    // Called after each change that can alter the sound. A device at -14 under a chain of -6
    // against a user level of -20 gives -14 - 6 + 20 = 0, just as loud as asked. A silent engine
    // or a muted device is not heard, so it does not count.
    void check() {
        if (silent) return;
        const Device& d = devices.at(output);
        if (d.mute) return;
        worst = std::max(worst, d.db + chain_gain - user.at(output));
    }
    // The engine plays a new chain on the output.
    void play(double headroom_db, double cut_db) {
        plan_headroom = headroom_db;
        plan_output = output;
        // A headroom of 2 dB with an extra cut of 4 gives -6 dB. A cut below zero counts as none,
        // so it cannot make the chain louder.
        chain_gain = -(headroom_db + std::max(cut_db, 0.0));
        ++ticket;
        check();
    }
    double heard() const { return devices.at(output).db + chain_gain; }

    // An unknown uid and an unreadable device look the same to the mover: no value.
    std::optional<korvel::engine::Volume> read(const std::string& uid) override {
        auto it = devices.find(uid);
        if (it == devices.end() || !it->second.readable) return std::nullopt;
        const Device& d = it->second;
        return korvel::engine::Volume{d.db, d.min_db, d.max_db, d.mute, true, true};
    }
    std::optional<std::string> write(const std::string& uid, double db) override {
        Device& d = devices.at(uid);
        if (d.refuses) return std::string("the device refused");
        // Logs the level asked for, not the one reached, and a refused write leaves no entry.
        writes.push_back(uid + " " + std::to_string(db));
        // The floor is applied before the range: with a floor of -14 a write of -20 leaves the
        // device at -14, and the call still succeeds. Callers learn where the device ended from
        // read() or settle().
        d.db = std::clamp(d.floor ? std::max(db, *d.floor) : db, d.min_db, d.max_db);
        check();
        return std::nullopt;
    }
    std::optional<std::string> raise(const std::string& uid, const RaiseAck& ack, double db) override {
        // A raise needs the acknowledgement of the chain playing now, for the output playing now.
        // One taken before a later chain or an output switch is refused, since the cut it vouched
        // for may be gone.
        if (ack.ticket != ticket || ack.output != uid || uid != output || plan_output != uid)
            return std::string("raise the output's volume under the chain acknowledged for it");
        Device& d = devices.at(uid);
        if (d.refuses) return std::string("the device refused");
        // The offset applies to raises and not to write(), so a device that overshoots can still
        // be brought down exactly.
        d.db = std::clamp(db + d.lands_off, d.min_db, d.max_db);
        ++raises;
        check();
        return std::nullopt;
    }
    // The modelled device is at its level at once, so the waiting time and the level passed in are
    // not used.
    std::optional<double> settle(const std::string& uid, std::chrono::nanoseconds, double) override {
        const Device& d = devices.at(uid);
        if (!d.readable) return std::nullopt;
        return d.db;
    }
    // No acknowledgement is offered here, so the mover has to get one through cut().
    std::optional<RaiseAck> current(const std::string&) override { return std::nullopt; }
    std::optional<RaiseAck> cut(const std::string& uid, double db) override {
        if (uid != output || plan_output != uid || silent) return std::nullopt;
        // The same plan is played again with another extra cut, under a new ticket. This comes
        // before the check for confirmation, so an unconfirmed cut is heard although the caller
        // gets no acknowledgement.
        play(plan_headroom, db);
        if (cuts_unconfirmed) return std::nullopt;
        return RaiseAck{uid, ticket};
    }
    std::optional<std::string> mute(const std::string& uid, bool on) override {
        Device& d = devices.at(uid);
        if (d.refuses) return std::string("the device refused");
        d.mute = on;
        check();
        return std::nullopt;
    }
    std::optional<std::string> record(const std::string& uid, const std::optional<Moved>& moved) override {
        // A failed save leaves the former record in place, as a store that could not be written
        // would.
        if (saves_fail) return std::string("save zov.json: No space left on device");
        records[uid] = moved;
        return std::nullopt;
    }
    std::optional<std::string> ineligible(const std::string& uid, const std::string& reason) override {
        if (saves_fail) return std::string("save zov.json: No space left on device");
        ineligible_reasons[uid] = reason;
        return std::nullopt;
    }
};

// Builds what the mover is told about the current output from the world's own records, so a raise
// recorded by one mover is seen by the next.
GainOutput out_for(World& world, bool may_move = true, std::optional<double> limit = std::nullopt) {
    GainOutput out;
    out.uid = world.output;
    out.limit = limit;
    // The count comes first because operator[] would add an empty entry for an output that has
    // none.
    out.saved = world.records.count(world.output) ? world.records[world.output] : std::nullopt;
    // An output marked ineligible may not be moved, whatever the caller asks for.
    out.may_move = may_move && world.ineligible_reasons.count(world.output) == 0;
    return out;
}

// A new chain with `headroom_db` planned for the current output, through the mover.
bool plan(GainMover& mover, World& world, double headroom_db, bool may_move = true,
          std::optional<double> limit = std::nullopt) {
    // The mover works out the extra cut and passes it to the callback, which makes the world play
    // the chain. Returning true tells the mover that the chain was taken.
    return mover.change(world, out_for(world, may_move, limit),
                        [&](double cut_db) {
                            world.play(headroom_db, cut_db);
                            return true;
                        },
                        headroom_db);
}

TEST(GainMover, RaisesByTheHeadroomAtMostTwelveDbAndNeverBelowTheLimitMargin) {
    struct Case {
        const char* name;
        double user_db;
        double headroom_db;
        std::optional<double> limit;
        double max_db;
        double device_after;
        double heard_after;  // against the user's level
    };
    // The raise is the least of the headroom, 12 dB, the way up to max_db and the way up to 0.5 dB
    // below the limit. What is heard against the user's level is the raise less the headroom: 20
    // dB of headroom gives 12 - 20 = -8, and a limit of -16 gives 3.5 - 6 = -2.5.
    const Case cases[] = {
        {"no headroom: nothing to raise", -20, 0, std::nullopt, 0, -20, 0},
        {"6 dB of headroom", -20, 6, std::nullopt, 0, -14, 0},
        {"20 dB: raised 12, the chain keeps the rest of its cut", -20, 20, std::nullopt, 0, -8, -8},
        {"a limit of -16 dB: raised to -16.5", -20, 6, -16.0, 0, -16.5, -2.5},
        {"the top of the range", -4, 6, std::nullopt, 0, 0, -2},
        {"a limit below the user's level raises nothing", -20, 6, -22.0, 0, -20, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.devices["a"].db = c.user_db;
        world.devices["a"].max_db = c.max_db;
        world.user["a"] = c.user_db;
        GainMover mover;
        mover.volume_device = [&] { return std::optional<std::string>(world.output); };
        ASSERT_TRUE(plan(mover, world, c.headroom_db, true, c.limit));
        EXPECT_NEAR(world.devices["a"].db, c.device_after, 1e-9);
        EXPECT_NEAR(world.heard() - c.user_db, c.heard_after, 1e-9);
        // Looks at every step on the way and not just the end: a raise made before its chain was
        // in place would show here.
        EXPECT_LE(world.worst, 1e-9);
        const double raise = c.device_after - c.user_db;
        if (raise > 0.01) {
            ASSERT_TRUE(world.records["a"]);
            // A record holds the size of the raise in db and the level reached in at, so at less
            // db gives back the user's level.
            EXPECT_NEAR(world.records["a"]->db, raise, 1e-9);
            EXPECT_NEAR(world.records["a"]->at, c.device_after, 1e-9);
        } else {
            // Passes for no entry and for a cleared one.
            EXPECT_FALSE(world.records.count("a") && world.records["a"]) << "no raise, no record";
        }
    }
}

TEST(GainMover, TheExtraCutWhileRaisingCoversTheRaiseWithHalfADbToSpare) {
    // User level -20, headroom 6, limit -16: the target is -16.5 and the extra cut asked
    // while raising is max(0.5 + 3.5 - 6, 0) = 0; with 2 dB of headroom and no limit the
    // raise of 2 dB asks 0.5 dB.
    struct Case {
        double headroom_db;
        std::optional<double> limit;
        double cut_while_raising;
    };
    // The third case has 12 dB of headroom, all of it used: 0.5 + 12 - 12 = 0.5.
    for (const Case& c : {Case{6.0, -16.0, 0.0}, Case{2.0, std::nullopt, 0.5}, Case{12.0, std::nullopt, 0.5}}) {
        World world;
        GainMover mover;
        std::vector<double> cuts;
        // Passes every call on to the world and notes each extra cut asked for, so the sound is
        // still modelled and checked.
        struct Spy final : HardwareVolume {
            World& w;
            std::vector<double>& cuts;
            Spy(World& world, std::vector<double>& seen) : w(world), cuts(seen) {}
            std::optional<korvel::engine::Volume> read(const std::string& u) override { return w.read(u); }
            std::optional<std::string> write(const std::string& u, double db) override { return w.write(u, db); }
            std::optional<std::string> raise(const std::string& u, const RaiseAck& a, double db) override {
                return w.raise(u, a, db);
            }
            std::optional<double> settle(const std::string& u, std::chrono::nanoseconds t, double b) override {
                return w.settle(u, t, b);
            }
            std::optional<RaiseAck> current(const std::string& u) override { return w.current(u); }
            std::optional<RaiseAck> cut(const std::string& u, double db) override {
                cuts.push_back(db);
                return w.cut(u, db);
            }
            std::optional<std::string> mute(const std::string& u, bool on) override { return w.mute(u, on); }
            std::optional<std::string> record(const std::string& u, const std::optional<Moved>& m) override {
                return w.record(u, m);
            }
            std::optional<std::string> ineligible(const std::string& u, const std::string& r) override {
                return w.ineligible(u, r);
            }
        } spy(world, cuts);
        // change() is called directly because plan() would hand it the world and bypass the spy.
        // The callback plays on the world, so cuts holds none of the cuts given to the callback,
        // just those asked for through cut().
        ASSERT_TRUE(mover.change(spy, out_for(world, true, c.limit),
                                 [&](double cut_db) {
                                     world.play(c.headroom_db, cut_db);
                                     return true;
                                 },
                                 c.headroom_db));
        ASSERT_FALSE(cuts.empty());
        // Only the first cut matters here, the one in force while the device goes up.
        EXPECT_NEAR(cuts.front(), c.cut_while_raising, 1e-9);
        // At the end the chain cuts just the headroom that the raise did not use. For the limit of
        // -16 that is 6 - 3.5 = 2.5, so -22.5 is heard; the other two are back at -20, which shows
        // that the spare half dB has been taken off again.
        EXPECT_NEAR(world.heard(), -20.0 - std::max(0.0, c.headroom_db - (world.devices["a"].db + 20.0)), 1e-9);
        EXPECT_LE(world.worst, 1e-9);
    }
}

TEST(GainMover, ARaiseThatLandsOffItsAimIsBroughtDownAndTheOutputMarkedForGood) {
    World world;
    // The aim is -14 and the device lands at -13.7. The chain is cut by 6.5 dB at that moment, so
    // -20.2 is heard: the spare half dB covers the miss until the device is lowered.
    world.devices["a"].lands_off = 0.3;
    GainMover mover;
    ASSERT_TRUE(plan(mover, world, 6.0));
    EXPECT_NEAR(world.devices["a"].db, -20.0, 0.01) << "brought back to the user's level";
    EXPECT_EQ(world.ineligible_reasons["a"], "the output device didn't land exactly where zov raised its volume");
    // The mover keeps the mark itself too, besides the reason handed to the store.
    EXPECT_TRUE(mover.marked.count("a"));
    ASSERT_TRUE(world.records.count("a"));
    EXPECT_FALSE(world.records["a"]) << "the record is cleared once it is down";
    EXPECT_LE(world.worst, 1e-9);
    // From now on the probe refuses it.
    EXPECT_EQ(mover.probe(world, "a", std::nullopt).kind, ProbeOutcome::Kind::Unfit);
}

TEST(GainMover, LessHeadroomLowersTheDeviceBeforeTheNewChainAndAFailedLoweringIsCut) {
    World world;
    GainMover mover;
    ASSERT_TRUE(plan(mover, world, 6.0));
    ASSERT_NEAR(world.devices["a"].db, -14.0, 1e-9);
    // New preset, 2 dB of headroom: lowered toward -18 first.
    ASSERT_TRUE(plan(mover, world, 2.0));
    // The device has to come down from -14 before the chain with the smaller cut plays. In the
    // other order -14 - 2 = -16 would be heard for a moment, 4 dB above the user's level.
    EXPECT_NEAR(world.devices["a"].db, -18.0, 1e-9);
    EXPECT_NEAR(world.heard(), -20.0, 1e-9);
    // Back to 6, then a device that refuses to come down for a 2 dB chain: the chain
    // goes over with a 4 dB extra cut.
    ASSERT_TRUE(plan(mover, world, 6.0));
    ASSERT_NEAR(world.devices["a"].db, -14.0, 1e-9);
    world.devices["a"].refuses = true;
    // Not a value the mover would hand over, so the check below also fails if the callback never
    // ran.
    double handed_cut = -1;
    ASSERT_TRUE(mover.change(world, out_for(world),
                             [&](double cut_db) {
                                 handed_cut = cut_db;
                                 world.play(2.0, cut_db);
                                 return true;
                             },
                             2.0));
    // The device is still 6 dB up and the new chain takes off 2, which leaves 4 for the extra cut:
    // -14 - (2 + 4) = -20.
    EXPECT_NEAR(handed_cut, 4.0, 1e-9);
    EXPECT_NEAR(world.heard(), -20.0, 1e-9);
    EXPECT_LE(world.worst, 1e-9);
}

TEST(GainMover, TheUserTurningTheDeviceUpByHandMovesTheirLevelAndHoldsFurtherRaises) {
    World world;
    GainMover mover;
    ASSERT_TRUE(plan(mover, world, 6.0));
    // Changes the device behind the mover's back; the mover finds out in sync(). The user's level
    // moves by the same amount, since turning the knob is a choice of level.
    world.devices["a"].db += 3.0;  // by hand
    world.user["a"] += 3.0;
    mover.sync(world, out_for(world));
    ASSERT_TRUE(mover.moving);
    // The device is at -11 and the 6 dB raise is still in it, so the user's own level is now -17.
    EXPECT_NEAR(mover.moving->base_db, -17.0, 1e-9);
    EXPECT_EQ(mover.moving->held_at, std::optional<double>(-11.0));
    ASSERT_TRUE(plan(mover, world, 10.0));
    // Without the hold the 10 dB of headroom would take the device from -17 to -7.
    EXPECT_NEAR(world.devices["a"].db, -11.0, 1e-9) << "held: nothing raised further";
    // The next level request clears the hold.
    auto answer = mover.request(world, out_for(world), -17.0);
    // The answer is either a bool or a GoOutcome. True means that the mover has set the level
    // itself.
    ASSERT_TRUE(std::holds_alternative<bool>(answer) && std::get<bool>(answer));
    // With the hold gone, the 10 dB of headroom planned before are used: -17 + 10 = -7.
    EXPECT_NEAR(world.devices["a"].db, -7.0, 1e-9);
    EXPECT_LE(world.worst, 1e-9);
}

TEST(GainMover, ARaiseIsRecordedBeforeItIsMadeAndNotMadeWhenTheRecordFails) {
    World world;
    world.saves_fail = true;
    GainMover mover;
    ASSERT_TRUE(plan(mover, world, 6.0));
    // The chain was still taken, so the plan succeeds and the sound is 6 dB quieter than it could
    // be. The order matters: a raise without a record could not be undone by the next start.
    EXPECT_NEAR(world.devices["a"].db, -20.0, 1e-9) << "no record, no raise";
    world.saves_fail = false;
    // Asking for the level already set is enough to try the raise again, now that the record can
    // be saved.
    auto answer = mover.request(world, out_for(world), -20.0);
    ASSERT_TRUE(std::holds_alternative<bool>(answer));
    EXPECT_NEAR(world.devices["a"].db, -14.0, 1e-9);
    ASSERT_TRUE(world.records["a"]);
    EXPECT_EQ(*world.records["a"], (Moved{6.0, -14.0, false}));
    // A cut the engine never confirms raises nothing.
    world.cuts_unconfirmed = true;
    // At -18 the device would have to go up to -12, and without a confirmed cut it stays at -14.
    answer = mover.request(world, out_for(world), -18.0);
    ASSERT_TRUE(std::holds_alternative<GoOutcome>(answer));
    EXPECT_EQ(std::get<GoOutcome>(answer), GoOutcome::Unconfirmed);
    EXPECT_NEAR(world.devices["a"].db, -14.0, 1e-9);
    EXPECT_LE(world.worst, 1e-9);
}

TEST(GainMover, ConfirmedLoweringNudgesCoarseStepsAndGivesUpPastTwelveDb) {
    // Asked -20 it settles 1 dB above whatever is asked: nudges aim 1, 2, 4 and 8 dB
    // below its level; the next step, 16 dB, is too large, so it ends still raised.
    World world;
    world.devices["a"].db = -14.0;
    // Takes every write but does not go below -19, so -20 is never reached and each nudge finds
    // the device at -19 again.
    struct Sticky final : HardwareVolume {
        World& w;
        explicit Sticky(World& world) : w(world) {}
        std::optional<korvel::engine::Volume> read(const std::string& u) override { return w.read(u); }
        std::optional<std::string> write(const std::string& u, double db) override {
            w.writes.push_back(u + " " + std::to_string(db));
            // Reports success although the level may be higher than asked, so the lowering has to
            // read the level back to notice.
            w.devices[u].db = std::max(db, -19.0);
            return std::nullopt;
        }
        std::optional<std::string> raise(const std::string&, const RaiseAck&, double) override { return "no"; }
        std::optional<double> settle(const std::string& u, std::chrono::nanoseconds, double) override {
            return w.devices[u].db;
        }
        std::optional<RaiseAck> current(const std::string&) override { return std::nullopt; }
        std::optional<RaiseAck> cut(const std::string&, double) override { return std::nullopt; }
        std::optional<std::string> mute(const std::string& u, bool on) override { return w.mute(u, on); }
        std::optional<std::string> record(const std::string& u, const std::optional<Moved>& m) override {
            return w.record(u, m);
        }
        std::optional<std::string> ineligible(const std::string&, const std::string&) override { return "no"; }
    } sticky(world);
    // The record says 6 dB up at -14, and the device is to come down from -14 to -20.
    const Lowering done = confirm_lowered(sticky, "a", Moved{6.0, -14.0, false}, false, -20.0, -14.0);
    EXPECT_TRUE(done.still_raised);
    // The first write is the aim itself. The device stands at -19 after each write, so the nudges
    // go to -19 less 1, 2, 4 and 8, which is -20, -21, -23 and -27.
    EXPECT_EQ(world.writes, (std::vector<std::string>{"a -20.000000", "a -20.000000", "a -21.000000", "a -23.000000",
                                                      "a -27.000000"}));
    ASSERT_TRUE(world.records["a"]);
    EXPECT_EQ(*world.records["a"], (Moved{6.0, -14.0, false})) << "the highest level seen stays recorded";
}

TEST(GainMover, ProbeStepsDownAndBackAndMarksADeviceThatMissesItsAim) {
    struct Case {
        const char* name;
        double level;
        double min_db;
        double misses_by;  // every write settles this far off
        ProbeOutcome::Kind kind;
        std::string text;
    };
    // The probe steps down by 1 dB and needs room for it. From -40 with the bottom at -40.5 the
    // step would end at -41, so nothing is checked; from -39.49 it ends at -40.49 and fits. A
    // device that lands 0.25 dB low reads -21.25 after being set to -21.
    const Case cases[] = {
        {"lands exactly", -20.0, -60.0, 0.0, ProbeOutcome::Kind::Passed, ""},
        {"too near the bottom", -40.0, -40.5, 0.0, ProbeOutcome::Kind::NotChecked,
         "the output device is too near the bottom of its range to check: raise it a little first"},
        {"just far enough from the bottom", -39.49, -40.5, 0.0, ProbeOutcome::Kind::Passed, ""},
        {"lands 0.25 dB low", -20.0, -60.0, -0.25, ProbeOutcome::Kind::Unfit,
         "its volume does not land exactly where korvel sets it (set to -21.00 dB, read -21.25 dB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.devices["a"].db = c.level;
        world.devices["a"].min_db = c.min_db;
        // Shifts every write by a fixed amount and passes the rest on, except that it refuses
        // raises and gives no acknowledgement.
        struct Off final : HardwareVolume {
            World& w;
            double off;
            Off(World& world, double by) : w(world), off(by) {}
            std::optional<korvel::engine::Volume> read(const std::string& u) override { return w.read(u); }
            std::optional<std::string> write(const std::string& u, double db) override { return w.write(u, db + off); }
            std::optional<std::string> raise(const std::string&, const RaiseAck&, double) override { return "no"; }
            std::optional<double> settle(const std::string& u, std::chrono::nanoseconds t, double b) override {
                return w.settle(u, t, b);
            }
            std::optional<RaiseAck> current(const std::string&) override { return std::nullopt; }
            std::optional<RaiseAck> cut(const std::string&, double) override { return std::nullopt; }
            std::optional<std::string> mute(const std::string& u, bool on) override { return w.mute(u, on); }
            std::optional<std::string> record(const std::string& u, const std::optional<Moved>& m) override {
                return w.record(u, m);
            }
            std::optional<std::string> ineligible(const std::string& u, const std::string& r) override {
                return w.ineligible(u, r);
            }
        } off(world, c.misses_by);
        GainMover mover;
        const ProbeOutcome outcome = mover.probe(off, "a", std::nullopt);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        if (c.kind == ProbeOutcome::Kind::Passed) {
            // A device that passes is put back at the level it had before the probe.
            EXPECT_NEAR(world.devices["a"].db, c.level, 1e-9);
        }
        if (c.kind == ProbeOutcome::Kind::Unfit) {
            EXPECT_NEAR(world.devices["a"].db, -21.25, 1e-9) << "the probe never raises";
            // The text given to the caller is also the reason kept in the store.
            EXPECT_EQ(world.ineligible_reasons["a"], c.text);
        }
    }
}

TEST(GainMover, QuitLowersEveryRaiseOrMutesWhatWillNotComeDownAndStartUndoesIt) {
    World world;
    GainMover mover;
    ASSERT_TRUE(plan(mover, world, 6.0));
    ASSERT_NEAR(world.devices["a"].db, -14.0, 1e-9);
    // Lowering is tried first; the mute is for a device that will not come down.
    EXPECT_EQ(mover.quit(world), QuitOutcome::BackAtLevel);
    EXPECT_NEAR(world.devices["a"].db, -20.0, 1e-9);
    EXPECT_FALSE(world.records["a"]);

    // Quit while the device refuses writes: it is muted and its record says so.
    GainMover second;
    ASSERT_TRUE(plan(second, world, 6.0));
    world.devices["a"].refuses = true;
    // The device stays at -14 and the record of the raise stays with it, which is what the third
    // mover picks up through out_for().
    EXPECT_EQ(second.quit(world), QuitOutcome::Neither) << "it refuses the mute too";
    world.devices["a"].refuses = false;
    GainMover third;
    // Starts with no extra cut and no leftover raise.
    third.assume(0, false, {});
    ASSERT_TRUE(plan(third, world, 6.0));  // lowers the leftover raise first
    world.devices["a"].floor = -14.0;      // now it takes writes but will not come down
    EXPECT_EQ(third.quit(world), QuitOutcome::MutedByDaemon);
    EXPECT_TRUE(world.devices["a"].mute);
    ASSERT_TRUE(world.records["a"]);
    // The flag tells the next start that the mute is its own to take off, and not one the user
    // set.
    EXPECT_TRUE(world.records["a"]->muted_by_zov);
    // Next start, the device takes writes again: lowered, then unmuted, record null.
    world.devices["a"].floor.reset();
    // Lowering has to come before the unmuting: the other way round the device would sound at its
    // raised level.
    EXPECT_TRUE(GainMover::undo(world, "a", *world.records["a"]));
    EXPECT_NEAR(world.devices["a"].db, -20.0, 1e-9);
    EXPECT_FALSE(world.devices["a"].mute);
    EXPECT_FALSE(world.records["a"]);
}

TEST(GainMover, StartUndoLowersToTheRecordsBaseAndPrepareHandoffLowersAStoredRaise) {
    World world;
    world.devices["a"].db = -16.0;  // recorded 6 dB up at -14, found 4 dB above base
    EXPECT_TRUE(GainMover::undo(world, "a", Moved{6.0, -14.0, false}));
    // undo() goes by the recorded base, -14 - 6 = -20, and not by the size of the raise: taking 6
    // dB off the -16 found here would end at -22.
    EXPECT_NEAR(world.devices["a"].db, -20.0, 1e-9);
    EXPECT_FALSE(world.records["a"]);

    world.devices["b"] = Device{};
    world.devices["b"].db = -10.0;
    GainMover mover;
    EXPECT_TRUE(mover.prepare_handoff(world, "b", Moved{6.0, -10.0, false}));
    // The record passed in is enough, though this mover did not make the raise: -10 - 6 = -16.
    EXPECT_NEAR(world.devices["b"].db, -16.0, 1e-9);
    mover.store_unread = true;
    EXPECT_FALSE(mover.prepare_handoff(world, "b", std::nullopt)) << "after an unread store nothing is known";
    // A raise that will not come down keeps the output silent, unless the start cut
    // covers it.
    world.devices["b"].db = -10.0;
    world.devices["b"].refuses = true;
    mover.store_unread = false;
    EXPECT_FALSE(mover.prepare_handoff(world, "b", Moved{6.0, -10.0, false}));
    // Every chain now starts with 6 dB of extra cut, as much as the raise left on "b", so the
    // output can be let go although its device has not come down.
    mover.assume(6.0, false, {{"b", Moved{6.0, -10.0, false}}});
    EXPECT_TRUE(mover.prepare_handoff(world, "b", std::nullopt));
    world.devices["b"].refuses = false;
    mover.assume(kLargestRaiseDb, true, {});
    EXPECT_TRUE(mover.prepare_handoff(world, "b", std::nullopt)) << "unless every chain is cut by the largest raise";
}

// Several hundred steps of volume changes, new chains, output switches, failures,
// quits and aborts, from a fixed seed: the listener is never louder than the user's
// level by more than 0.1 dB at any change of a device or of the playing chain.
TEST(GainMover, RandomisedNeverLouderThanTheUsersLevel) {
    // Summed over all the seeds and checked at the end, so that a walk in which nothing was raised
    // cannot pass.
    int raises = 0;
    int restarts = 0;
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        int starts = 0;
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
        // Rounds to half a dB.
        auto pick = [&](double lo, double hi) { return std::round(std::uniform_real_distribution<double>(lo, hi)(rng) * 2) / 2; };
        World world;
        world.devices["b"] = Device{};
        world.devices["b"].db = -25.0;
        world.user["b"] = -25.0;
        std::map<std::string, bool> opted{{"a", true}, {"b", true}};
        std::map<std::string, std::optional<double>> limits;
        // Held by pointer so that a restart can replace the mover while the world, with its
        // devices and records, lives on.
        auto mover = std::make_unique<GainMover>();
        mover->volume_device = [&] { return std::optional<std::string>(world.output); };
        double headroom = 6.0;
        auto out = [&] { return out_for(world, opted[world.output], limits[world.output]); };
        auto start = [&] {
            ++starts;
            // Start-up: undo what the records say, the first chain cut by what stayed.
            double start_cut = 0;
            std::vector<std::pair<std::string, Moved>> left;
            // Runs over a copy, because undo() changes world.records while the loop is going.
            for (auto& [uid, moved] : std::map(world.records)) {
                if (!moved) continue;
                const Moved was = *moved;
                if (!GainMover::undo(world, uid, was)) {
                    // A failed undo may have rewritten the record, so the present one is taken, or
                    // the one from before if it has been cleared.
                    const Moved now = world.records[uid].value_or(was);
                    left.emplace_back(uid, now);
                    // The largest raise left on an output sets the cut, as the same cut has to do
                    // for whichever output plays.
                    start_cut = std::max(start_cut, now.db);
                }
            }
            mover = std::make_unique<GainMover>();
            mover->volume_device = [&] { return std::optional<std::string>(world.output); };
            // The new mover has to know of the leftover raises and the start cut before it plans
            // anything.
            mover->assume(start_cut, false, left);
            world.silent = false;
            // A device still 6 dB up is met by a first chain cut by 6 dB more, so the sound begins
            // no louder than the user's level. The plan after it goes through the mover, which may
            // lower the device and lift that cut.
            world.play(headroom, start_cut);
            plan(*mover, world, headroom, opted[world.output], limits[world.output]);
        };
        plan(*mover, world, headroom, true);
        for (int step = 0; step < 400; ++step) {
            // Values 0 to 2 plan a chain and 3 and 4 set a level, so these come up most often. 11
            // heals the world, and so do 9 and 10 when their 0.3 chance fails.
            const int what = std::uniform_int_distribution<int>(0, 11)(rng);
            Device& device = world.devices[world.output];
            if (what <= 2) {  // a new chain
                // The list includes no headroom at all and 20 dB, more than a raise may use.
                headroom = std::vector<double>{0, 2, 6, 12, 20}[std::uniform_int_distribution<int>(0, 4)(rng)];
                plan(*mover, world, headroom, opted[world.output], limits[world.output]);
            } else if (what <= 4) {  // the user sets a level
                const double level = pick(-45, -5);
                const double before = world.user[world.output];
                // While the request runs, the louder of the old and new levels is the bound. Going
                // from -30 to -10 the device may pass -30 without being counted as too loud; going
                // down, the old level holds until the new one is reached.
                world.user[world.output] = std::max(before, level);
                auto answer = mover->request(world, out(), level);
                bool done = false;
                if (std::holds_alternative<bool>(answer) && std::get<bool>(answer)) {
                    done = true;
                } else if (std::holds_alternative<bool>(answer)) {
                    // False leaves the level to the caller, who writes it directly. write()
                    // returns no value on success, hence the negation.
                    done = !world.write(world.output, level);
                }
                // A GoOutcome or a refused write leaves done false, and the old level applies
                // again.
                world.user[world.output] = done ? level : before;
                // Checked against the final bound: a failed request that left the device louder
                // than the old level is caught here.
                world.check();
            } else if (what == 5) {  // the user turns the knob by hand
                const double by = pick(-3, 3);
                const double was = device.db;
                device.db = std::clamp(device.db + by, device.min_db, device.max_db);
                // Adds what the device really moved by. From -1 a turn of +3 ends at 0, so the
                // user's level goes up by 1.
                world.user[world.output] += device.db - was;
                world.check();
                mover->sync(world, out());
            } else if (what == 6) {  // another output
                world.output = world.output == "a" ? "b" : "a";
                // The engine holds the new output silent until prepare_handoff() answers true,
                // because a raise may be left on that device from before. If it answers false the
                // output stays silent.
                world.silent = true;
                const std::optional<Moved> saved = world.records.count(world.output) ? world.records[world.output] : std::nullopt;
                if (mover->prepare_handoff(world, world.output, saved)) world.silent = false;
                // The chain planned for the old output is still playing here, so its cut has to be
                // enough for the new device as well.
                world.check();
                mover->sync(world, out());
                plan(*mover, world, headroom, opted[world.output], limits[world.output]);
            } else if (what == 7) {  // the world misbehaves for a while
                // These faults last until this step draws them again or a healing step clears
                // them, so they overlap with chains, switches and restarts. lands_off is not
                // cleared by healing: such a device overshoots for the rest of the seed.
                device.refuses = chance(0.3);
                device.readable = !chance(0.1);
                world.cuts_unconfirmed = chance(0.2);
                world.saves_fail = chance(0.15);
                if (chance(0.05)) device.lands_off = 0.3;
                mover->sync(world, out());
            } else if (what == 8) {  // settings: the feature, the limit
                opted[world.output] = chance(0.7);
                limits[world.output] = chance(0.3) ? std::optional<double>(pick(-30, -5)) : std::nullopt;
                // With the feature turned off or the limit lowered, a raise already made may no
                // longer be allowed; the mover hears of it here.
                mover->sync(world, out());
            } else if (what == 9 && chance(0.3)) {  // quit, then start again
                // The engine still plays during the quit, so each step of the lowering is checked;
                // silence follows.
                mover->quit(world);
                world.silent = true;
                start();
            } else if (what == 10 && chance(0.3)) {  // killed: no quit, the engine is gone
                // Nothing is lowered, so the records are all that tells the start which devices
                // are still raised.
                world.silent = true;
                start();
            } else {
                // Heals every device, not just the current one, since a device may have been
                // switched away from while it was failing.
                for (auto& [uid, d] : world.devices) {
                    d.refuses = false;
                    d.readable = true;
                }
                world.cuts_unconfirmed = false;
                world.saves_fail = false;
                // An output that was held back gets another try, now that its device takes writes
                // again.
                if (world.silent) {
                    const std::optional<Moved> saved =
                        world.records.count(world.output) ? world.records[world.output] : std::nullopt;
                    if (mover->prepare_handoff(world, world.output, saved)) world.silent = false;
                    world.check();
                }
                mover->sync(world, out());
            }
            // The worst value is kept over the whole walk, so the step named is the one during
            // which the bound was first passed. ASSERT ends the test there, before later steps
            // blur the cause.
            ASSERT_LE(world.worst, 0.1) << "step " << step << " (" << what << ")";
        }
        raises += world.raises;
        restarts += starts;
    }
    // The walk went through raises and restarts, not only quiet states.
    EXPECT_GT(raises, 100);
    // Steps 9 and 10 restart with a chance of 2/12 * 0.3 = 0.05 together, about 20 times in 400
    // steps, so 10 over six seeds is a low bar.
    EXPECT_GT(restarts, 10);
}

}  // namespace mover_test
}  // namespace
}  // namespace zov::gain_move
