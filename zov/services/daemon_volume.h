/*
 * Carries the gain mover's requests to the three services and keeps no state of its own beyond
 * references to them. A raise follows a cut: cut answers with the output and the ticket of the
 * chain it saw playing, and raise takes that ack and has it checked again. Failures come back as
 * text, with an empty optional meaning success, while cut and settle answer empty when they have
 * nothing to confirm.
 */
#pragma once
// Keep full volume's road to the device, the engine and the store while the daemon runs
// (see volume/hardware_volume.h). Any control thread.

#include "zov/services/engine_service.h"
#include "zov/services/store_service.h"
#include "zov/volume/hardware_volume.h"

namespace zov {

class VolumeService;

class DaemonVolume final : public gain_move::HardwareVolume {
public:
    DaemonVolume(VolumeService& volume, StoreService& store, EngineService& engine)
        : volume_(volume), store_(store), engine_(engine) {}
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
    // Borrowed, so the services must outlive this object; engine_links builds one on the stack for
    // each chain it hands.
    VolumeService& volume_;
    StoreService& store_;
    EngineService& engine_;
};

}  // namespace zov
