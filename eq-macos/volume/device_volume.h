#pragma once
// Output-device volume: which volume and mute controls a device offers, consistent
// readings while writes may be under way, writes through the control the device
// offers, and waiting for a written volume to settle.
//
// Threads: the daemon's request and worker threads (never the IO thread). Readings
// and writes take no lock; a reading that overlapped a write (seen through
// VOLUME_WRITES) is taken again, at most three times in all.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "eq-macos/support/error.h"
#include "eq-macos/volume/volume.h"
#include "platform/audio/server.h"

namespace korvel::engine {

// Raised by one when a volume write begins and again when it ends.
extern std::atomic<std::uint64_t> VOLUME_WRITES;
// Raised by one after each completed reading; its new value numbers the reading.
extern std::atomic<std::uint64_t> VOLUME_READS;

namespace volume {

// The three questions a volume description asks of a device.
class PropertyAccess {
public:
    virtual ~PropertyAccess() = default;
    virtual bool has(audio::ObjectId object, const audio::Address& address) = 0;
    virtual audio::Status read(audio::ObjectId object, const audio::Address& address, audio::Value& value,
                               const audio::Value* qualifier = nullptr) = 0;
    virtual audio::Status settable(audio::ObjectId object, const audio::Address& address, bool& settable) = 0;
};

// The audio server's answers.
class Hal final : public PropertyAccess {
public:
    explicit Hal(audio::Server& server) : server_(server) {}
    bool has(audio::ObjectId object, const audio::Address& address) override { return server_.has(object, address); }
    audio::Status read(audio::ObjectId object, const audio::Address& address, audio::Value& value,
                       const audio::Value* qualifier) override {
        return server_.get(object, address, value, qualifier);
    }
    audio::Status settable(audio::ObjectId object, const audio::Address& address, bool& settable) override {
        return server_.is_settable(object, address, settable);
    }

private:
    audio::Server& server_;
};

// How a volume and a mute are written on one device.
struct Controls {
    enum class Kind : std::uint8_t { None, Main, Virtual, Channels };
    Kind volume = Kind::None;  // Main, Virtual, Channels or None
    bool left = false, right = false;
    std::uint32_t channel = 1;  // the element a dB-to-scalar conversion uses
    Kind mute = Kind::None;     // Main, Channels or None
    bool mute_left = false, mute_right = false;
};

struct Described {
    Volume volume;
    Controls controls;
};

// The device's volume and controls, none (no dB volume) or the failed read.
std::variant<Described, NoVolume, Failure> described(PropertyAccess& access, audio::ObjectId device);

// A consistent reading of a device found by id (at most three attempts).
VolumeReading reading(PropertyAccess& access, audio::ObjectId device);

}  // namespace volume

// A consistent reading of the output with `uid`; every failure is none.
std::optional<Volume> volume_of(audio::Server& server, const std::string& uid);
// The same, keeping the failure ("device" when the UID names no device).
VolumeReading reading_on(audio::Server& server, const std::string& uid);
// Writes a dB (clamped to the range) and/or a mute through the device's controls.
std::optional<Error> write_volume_on(audio::Server& server, const std::string& uid, std::optional<double> db,
                                     std::optional<bool> mute);
// The gain mover's name for the same write.
inline std::optional<Error> set_volume_of(audio::Server& server, const std::string& uid, std::optional<double> db,
                                          std::optional<bool> mute) {
    return write_volume_on(server, uid, db, mute);
}
// Waits (on the server's clock, 10 ms apart, until `timeout`) for two equal readings
// that moved more than 0.01 dB away from `from_db`; the last reading at the deadline.
std::optional<Volume> settled_on(audio::Server& server, const std::string& uid, audio::Nanos timeout, double from_db);

// Keeps a reading in a status that has `reading_uid`, `reading_seq`, `volume` and
// `volume_read`: only a reading of that output that is not older replaces it.
template <typename StatusT>
bool read_back(StatusT& status, const std::string& uid, const VolumeReading& reading) {
    if (std::holds_alternative<volume::Failure>(reading.outcome)) return false;
    if (!status.reading_uid || *status.reading_uid != uid || reading.seq < status.reading_seq) return false;
    if (const Volume* v = std::get_if<Volume>(&reading.outcome))
        status.volume = *v;
    else
        status.volume.reset();
    status.reading_seq = reading.seq;
    status.volume_read = VolumeRead::fresh;
    return true;
}

}  // namespace korvel::engine
