/*
 * Describes an output device's volume by probing elements 0, 1 and 2, and writes it through the
 * control that description picked. `described` is one pass of property reads; `reading` repeats it
 * while the write counter moves and numbers the result. `volume_of` and `reading_on` put a UID
 * lookup in front of `reading`, and `settled_on` polls `volume_of`. `write_volume_on` runs
 * `described` itself, so range and control are looked up anew for each write, and it raises the
 * counter on both sides of its work.
 */
#include "eq-macos/volume/device_volume.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "eq-macos/engine/device.h"

namespace korvel::engine {

std::atomic<std::uint64_t> VOLUME_WRITES{0};
std::atomic<std::uint64_t> VOLUME_READS{0};

namespace volume {

using audio::Address;
using audio::Scope;
using audio::Selector;
using audio::Value;
namespace status = audio::status;

namespace {

Address out(Selector selector, std::uint32_t element) { return Address{selector, Scope::output, element}; }

// A float read of an element: absent (none), the value, or the failure.
struct Read {
    // False both for an absent property and for a failed read; `failure` tells the two apart.
    bool present = false;
    float value = 0;
    std::optional<Failure> failure;
};

Read read_f32(PropertyAccess& a, audio::ObjectId d, Selector selector, std::uint32_t e, const char* label) {
    if (!a.has(d, out(selector, e))) return {};
    Value v;
    audio::Status st = a.read(d, out(selector, e), v);
    // The property can vanish between `has` and `read`, so this status counts as absent, not as a
    // failure.
    if (st == status::unknown_property) return {};
    // A value of another type becomes a failure here, so the `std::get` below cannot throw.
    if (st == status::ok && !std::holds_alternative<float>(v)) st = status::param;
    if (st != status::ok) return Read{false, 0, Failure{label, e, st}};
    return Read{true, std::get<float>(v), std::nullopt};
}

struct Flag {
    bool value = false;
    std::optional<Failure> failure;
};

// A missing control answers false without a failure, so once `failure` is ruled out callers can go
// by `value` alone.
Flag settable_flag(PropertyAccess& a, audio::ObjectId d, Selector selector, std::uint32_t e, const char* label) {
    if (!a.has(d, out(selector, e))) return {};
    bool s = false;
    audio::Status st = a.settable(d, out(selector, e), s);
    if (st == status::unknown_property) return {};
    if (st != status::ok) return Flag{false, Failure{label, e, st}};
    return Flag{s, std::nullopt};
}

}  // namespace

std::variant<Described, NoVolume, Failure> described(PropertyAccess& a, audio::ObjectId d) {
    std::array<Read, 3> db;
    // All three elements are read even when element 0 answers, because the choice of control below
    // needs to know whether 1 and 2 have a dB volume.
    for (std::uint32_t e = 0; e < 3; ++e) {
        db[e] = read_f32(a, d, Selector::volume_db, e, "volume dB");
        if (db[e].failure) return *db[e].failure;
    }
    double current;
    // Element 0 wins. Without it the louder channel stands for the device: -20 and -14 dB read as
    // -14. A NaN on element 2 yields to element 1.
    if (db[0].present)
        current = db[0].value;
    else if (db[1].present && db[2].present)
        current = std::isnan(db[2].value) ? db[1].value : std::max(db[1].value, db[2].value);
    else if (db[1].present || db[2].present)
        current = db[1].present ? db[1].value : db[2].value;
    else
        return NoVolume{};

    Volume v;
    v.db = current;
    // Without a readable range the bounds stay at the current level, so a device at -12 dB gets
    // the range -12 to -12 and a dB write clamps to -12.
    v.min_db = v.max_db = current;
    for (std::uint32_t e = 0; e < 3; ++e) {
        if (!a.has(d, out(Selector::volume_range_db, e))) continue;
        Value r;
        audio::Status st = a.read(d, out(Selector::volume_range_db, e), r);
        if (st == status::unknown_property) continue;
        if (st == status::ok && !std::holds_alternative<audio::Range>(r)) st = status::param;
        if (st != status::ok) return Failure{"volume range", e, st};
        const auto& range = std::get<audio::Range>(r);
        // The first element with a range decides. It is widened to hold the current level: a range
        // of -60 to 0 with the device at 3 dB becomes -60 to 3.
        v.min_db = std::min(range.min, current);
        v.max_db = std::max(range.max, current);
        break;
    }

    std::array<std::optional<bool>, 3> mutes;
    for (std::uint32_t e = 0; e < 3; ++e) {
        if (!a.has(d, out(Selector::mute, e))) continue;
        Value m;
        audio::Status st = a.read(d, out(Selector::mute, e), m);
        if (st == status::unknown_property) continue;
        if (st == status::ok && !std::holds_alternative<std::uint32_t>(m)) st = status::param;
        if (st != status::ok) return Failure{"mute", e, st};
        mutes[e] = std::get<std::uint32_t>(m) != 0;
    }
    // Element 0 decides alone when it has a mute. Otherwise the device is muted only if each
    // channel that has a mute is muted: left muted and right without a mute gives true, left muted
    // and right sounding gives false.
    if (mutes[0]) {
        v.mute = *mutes[0];
    } else {
        // Tests whether the optionals hold a value, not what they hold; without it a device with
        // no mute at all would read as muted.
        bool any = mutes[1] || mutes[2];
        v.mute = any && (!mutes[1] || *mutes[1]) && (!mutes[2] || *mutes[2]);
    }

    Flag main_db = settable_flag(a, d, Selector::volume_db, 0, "volume dB settable");
    if (main_db.failure) return *main_db.failure;
    Flag virtual_main = settable_flag(a, d, Selector::virtual_main_volume, 0, "virtual main volume settable");
    if (virtual_main.failure) return *virtual_main.failure;

    Controls c;
    c.channel = db[1].present ? 1 : 2;
    bool conversion = false;
    // The virtual main volume takes a scalar, so it is usable only if the device can convert dB.
    // The current level serves as a trial. An unknown property or a non-float answer leaves
    // `conversion` false and the choice falls through to the channels; other failures end the
    // description.
    if ((db[1].present || db[2].present) && !main_db.value && virtual_main.value) {
        Value scalar, q = static_cast<float>(current);
        audio::Status st = a.read(d, out(Selector::db_to_scalar, c.channel), scalar, &q);
        if (st == status::ok && std::holds_alternative<float>(scalar))
            conversion = true;
        else if (st != status::ok && st != status::unknown_property)
            return Failure{"dB to scalar", c.channel, st};
    }
    std::array<Flag, 3> db_settable{main_db, {}, {}}, mute_settable;
    for (std::uint32_t e = 1; e < 3; ++e) {
        db_settable[e] = settable_flag(a, d, Selector::volume_db, e, "volume dB settable");
        if (db_settable[e].failure) return *db_settable[e].failure;
    }
    for (std::uint32_t e = 0; e < 3; ++e) {
        mute_settable[e] = settable_flag(a, d, Selector::mute, e, "mute settable");
        if (mute_settable[e].failure) return *mute_settable[e].failure;
    }

    using Kind = Controls::Kind;
    // Order of preference: dB on element 0, then the virtual main volume, then whichever channels
    // can be set. `write_volume_on` follows this choice without probing again.
    if (main_db.value) {
        c.volume = Kind::Main;
    } else if ((db[1].present || db[2].present) && virtual_main.value && conversion) {
        c.volume = Kind::Virtual;
    } else if (db_settable[1].value || db_settable[2].value) {
        c.volume = Kind::Channels;
        c.left = db_settable[1].value;
        c.right = db_settable[2].value;
    }
    if (mute_settable[0].value) {
        c.mute = Kind::Main;
    } else if (mute_settable[1].value || mute_settable[2].value) {
        c.mute = Kind::Channels;
        c.mute_left = mute_settable[1].value;
        c.mute_right = mute_settable[2].value;
    }
    v.settable = c.volume != Kind::None;
    v.mute_settable = c.mute != Kind::None;
    return Described{v, c};
}

VolumeReading reading(PropertyAccess& a, audio::ObjectId d) {
    VolumeReading r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A write that starts or ends during the pass moves the counter, say from 4 to 5, and the
        // pass is repeated. After the third pass its outcome stands even if the counter moved
        // again.
        const std::uint64_t writes = VOLUME_WRITES.load();
        auto found = described(a, d);
        if (auto* x = std::get_if<Described>(&found)) {
            r.outcome = x->volume;
        } else if (auto* f = std::get_if<Failure>(&found)) {
            r.outcome = *f;
        } else {
            // A device that has gone away can also look like one without volume properties. Asking
            // whether it is alive matters to `read_back`, which clears the stored volume on
            // `NoVolume` but leaves the status untouched on a failure.
            Value alive;
            audio::Status st = a.read(d, Address{Selector::is_alive}, alive);
            if (st == status::ok && !std::holds_alternative<std::uint32_t>(alive)) st = status::param;
            if (st != status::ok)
                r.outcome = Failure{"alive", 0, st};
            else if (std::get<std::uint32_t>(alive) == 0)
                r.outcome = Failure{"alive", 0, status::bad_device};
            else
                r.outcome = NoVolume{};
        }
        if (VOLUME_WRITES.load() == writes) break;
    }
    // Numbered after the reads, starting at 1, so `read_back` can turn away a reading that
    // finished before the one it holds.
    r.seq = VOLUME_READS.fetch_add(1) + 1;
    return r;
}

}  // namespace volume

VolumeReading reading_on(audio::Server& server, const std::string& uid) {
    auto device = device_of(server, uid);
    // A failed lookup carries number 0 and uses none up.
    if (auto* e = std::get_if<Error>(&device)) return VolumeReading{volume::Failure{"device", 0, e->status}, 0};
    volume::Hal hal(server);
    return volume::reading(hal, std::get<audio::ObjectId>(device));
}

std::optional<Volume> volume_of(audio::Server& server, const std::string& uid) {
    auto device = device_of(server, uid);
    if (std::holds_alternative<Error>(device)) return std::nullopt;
    volume::Hal hal(server);
    auto r = volume::reading(hal, std::get<audio::ObjectId>(device));
    if (auto* v = std::get_if<Volume>(&r.outcome)) return *v;
    return std::nullopt;
}

// The dB goes first: if it fails the mute is not tried, and if the mute fails the new dB stays in
// place.
std::optional<Error> write_volume_on(audio::Server& server, const std::string& uid, std::optional<double> db,
                                     std::optional<bool> mute) {
    using audio::Address;
    using audio::Scope;
    using audio::Selector;
    namespace status = audio::status;
    using Kind = volume::Controls::Kind;
    VOLUME_WRITES.fetch_add(1);
    // The destructor raises the counter on each way out, early errors included, so readers also
    // see the end of a write that failed.
    struct Ended {
        ~Ended() { VOLUME_WRITES.fetch_add(1); }
    } ended;
    auto device = device_of(server, uid);
    if (auto* e = std::get_if<Error>(&device)) return *e;
    const audio::ObjectId d = std::get<audio::ObjectId>(device);
    volume::Hal hal(server);
    auto found = volume::described(hal, d);
    if (auto* f = std::get_if<volume::Failure>(&found)) return Error{"read volume before setting it", f->status};
    if (std::holds_alternative<NoVolume>(found)) return Error{"set volume", status::unknown_property};
    const auto& [v, c] = std::get<volume::Described>(found);
    auto write = [&](Selector selector, std::uint32_t e, audio::Value value) {
        return server.set(d, Address{selector, Scope::output, e}, value);
    };
    if (db) {
        // A range that cannot hold a value (NaN bounds) refuses the write rather than
        // clamping into nonsense.
        if (!(v.min_db <= v.max_db) || std::isnan(*db)) return Error{"set volume", status::param};
        // The check above ensures ordered bounds, which `std::clamp` requires. With a range of -60
        // to 0, a request for -80 writes -60.
        const auto target = static_cast<float>(std::clamp(*db, v.min_db, v.max_db));
        audio::Status st = status::ok;
        switch (c.volume) {
        case Kind::None: return Error{"set volume", status::unknown_property};
        case Kind::Main: st = write(Selector::volume_db, 0, target); break;
        // Converts through the same element whose conversion `described` tried, then holds the
        // scalar within 0 to 1 before writing it.
        case Kind::Virtual: {
            audio::Value scalar, q = target;
            audio::Status cst = server.get(d, Address{Selector::db_to_scalar, Scope::output, c.channel}, scalar, &q);
            if (cst == status::ok && !std::holds_alternative<float>(scalar)) cst = status::param;
            if (cst != status::ok) return Error{"convert volume", cst};
            st = write(Selector::virtual_main_volume, 0, std::clamp(std::get<float>(scalar), 0.0f, 1.0f));
            break;
        }
        // Both channels get the same level, so a left/right difference is not kept: -20 and -14
        // set to -10 become -10 on both. A failure on the left leaves the right unwritten.
        case Kind::Channels:
            if (c.left) st = write(Selector::volume_db, 1, target);
            if (st == status::ok && c.right) st = write(Selector::volume_db, 2, target);
            break;
        }
        if (st != status::ok) return Error{"set volume", st};
    }
    if (mute) {
        const audio::Value m = static_cast<std::uint32_t>(*mute ? 1 : 0);
        audio::Status st = status::ok;
        switch (c.mute) {
        case Kind::Main: st = write(Selector::mute, 0, m); break;
        case Kind::Channels:
            if (c.mute_left) st = write(Selector::mute, 1, m);
            if (st == status::ok && c.mute_right) st = write(Selector::mute, 2, m);
            break;
        default: return Error{"set mute", status::unknown_property};
        }
        if (st != status::ok) return Error{"set mute", st};
    }
    return std::nullopt;
}

// Returns none as soon as a reading finds no volume. A write that leaves the level within 0.01 dB
// of `from_db` waits out the whole timeout.
std::optional<Volume> settled_on(audio::Server& server, const std::string& uid, audio::Nanos timeout, double from_db) {
    audio::Clock& clock = server.clock();
    const audio::Instant deadline = clock.now() + timeout;
    std::optional<Volume> previous = volume_of(server, uid);
    if (!previous) return std::nullopt;
    for (;;) {
        // Checked before sleeping, so a zero timeout returns the first reading.
        if (clock.now() >= deadline) return previous;
        clock.sleep_for(std::chrono::milliseconds(10));
        std::optional<Volume> next = volume_of(server, uid);
        if (!next) return std::nullopt;
        // The distance from `from_db` keeps two readings of the old level from passing as settled;
        // the equality keeps a level still in motion from passing. From -20, the readings -20,
        // -17, -14, -14 return at the second -14.
        if (std::fabs(next->db - from_db) > 0.01 && next->db == previous->db) return next;
        previous = next;
    }
}

}  // namespace korvel::engine
