#pragma once
// Keep full volume's one road to the output device, the engine and the store: the
// gain mover and its eligibility check ask this interface and touch nothing else.
// Three implementations: the running daemon (through the engine, records saved as store
// revisions), the bare hardware (the device directly) and start-up (the bare hardware
// plus the store being loaded), so that the same undo logic runs before the engine
// exists. Levels are dB of the device's own scale; errors are one sentence each.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "eq-macos/volume/volume.h"
#include "platform/audio/server.h"
#include "zov/store/moved.h"
#include "zov/volume/gain_output.h"

namespace zov {

class Store;

namespace gain_move {

class HardwareVolume {
public:
    virtual ~HardwareVolume() = default;
    // The output's own volume; none when it cannot be read.
    virtual std::optional<korvel::engine::Volume> read(const std::string& uid) = 0;
    // Sets the level, leaving the mute.
    virtual std::optional<std::string> write(const std::string& uid, double db) = 0;
    // Sets the level only under the protective chain `ack` names.
    virtual std::optional<std::string> raise(const std::string& uid, const RaiseAck& ack, double db) = 0;
    // Waits at most `wait` for the level to leave `before` by more than 0.01 dB and read
    // the same twice; the last level read at the deadline, none when unreadable.
    virtual std::optional<double> settle(const std::string& uid, std::chrono::nanoseconds wait, double before) = 0;
    // The protective chain playing on the output now, when known.
    virtual std::optional<RaiseAck> current(const std::string& uid) = 0;
    // Hands the last plan `db` lower and waits for it to play; its ack, or none.
    virtual std::optional<RaiseAck> cut(const std::string& uid, double db) = 0;
    // Sets the mute, leaving the level.
    virtual std::optional<std::string> mute(const std::string& uid, bool on) = 0;
    // Keeps (or clears) the raise in force in the output's record.
    virtual std::optional<std::string> record(const std::string& uid, const std::optional<gain_move::Moved>& moved) = 0;
    // Marks the output unfit for good, with the reason.
    virtual std::optional<std::string> ineligible(const std::string& uid, const std::string& reason) = 0;
};

// The bare hardware: the device through the audio server, no engine, no store.
class CoreAudio final : public HardwareVolume {
public:
    explicit CoreAudio(korvel::audio::Server& server) : server_(server) {}
    std::optional<korvel::engine::Volume> read(const std::string& uid) override;
    std::optional<std::string> write(const std::string& uid, double db) override;
    std::optional<std::string> raise(const std::string& uid, const RaiseAck& ack, double db) override;
    std::optional<double> settle(const std::string& uid, std::chrono::nanoseconds wait, double before) override;
    std::optional<RaiseAck> current(const std::string& uid) override;
    std::optional<RaiseAck> cut(const std::string& uid, double db) override;
    std::optional<std::string> mute(const std::string& uid, bool on) override;
    std::optional<std::string> record(const std::string& uid, const std::optional<gain_move::Moved>& moved) override;
    std::optional<std::string> ineligible(const std::string& uid, const std::string& reason) override;

private:
    korvel::audio::Server& server_;
};

// Start-up: the bare hardware, and records saved straight into the store being loaded
// (no revision, no event: nobody is connected yet).
class Starting final : public HardwareVolume {
public:
    Starting(std::filesystem::path state_file, HardwareVolume& bare, Store& loading)
        : state_file_(std::move(state_file)), bare_(bare), loading_(loading) {}
    std::optional<korvel::engine::Volume> read(const std::string& uid) override { return bare_.read(uid); }
    std::optional<std::string> write(const std::string& uid, double db) override { return bare_.write(uid, db); }
    std::optional<std::string> raise(const std::string& uid, const RaiseAck& ack, double db) override;
    std::optional<double> settle(const std::string& uid, std::chrono::nanoseconds wait, double before) override {
        return bare_.settle(uid, wait, before);
    }
    std::optional<RaiseAck> current(const std::string&) override { return std::nullopt; }
    std::optional<RaiseAck> cut(const std::string&, double) override { return std::nullopt; }
    std::optional<std::string> mute(const std::string& uid, bool on) override { return bare_.mute(uid, on); }
    std::optional<std::string> record(const std::string& uid, const std::optional<gain_move::Moved>& moved) override;
    std::optional<std::string> ineligible(const std::string& uid, const std::string& reason) override;

private:
    std::filesystem::path state_file_;
    HardwareVolume& bare_;
    Store& loading_;
};

}  // namespace gain_move
}  // namespace zov
