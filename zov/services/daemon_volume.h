#pragma once
// Keep full volume's road to the device, the engine and the store while the daemon runs
// (see volume/hardware_volume.h). Any control thread.

#include "zov/services/daemon.h"
#include "zov/volume/hardware_volume.h"

namespace zov {

class DaemonVolume final : public gain_move::HardwareVolume {
public:
    explicit DaemonVolume(Daemon& daemon) : daemon_(daemon) {}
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
    Daemon& daemon_;
};

}  // namespace zov
