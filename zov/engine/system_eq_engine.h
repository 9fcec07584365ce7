#pragma once
// The daemon's chain engine: the audio engine's handle behind the seam the engine
// control hands chains, device volumes and per-app levels through. Any thread.

#include <memory>

#include "eq-macos/supervisor/system_eq.h"
#include "eq-macos/volume/device_volume.h"
#include "zov/engine/control.h"

namespace zov {

class SystemEqEngine final : public ChainEngine {
public:
    explicit SystemEqEngine(std::shared_ptr<korvel::engine::SystemEq> eq) : eq_(std::move(eq)) {}

    Answer set_preset_on(const std::string& uid, const std::optional<EqPair>& chain,
                         std::shared_ptr<korvel::eq::StageFactory> limiter) override {
        using Handed = korvel::engine::Handing::Outcome;
        auto [outcome, id] = eq_->set_preset_on(uid, chain, std::move(limiter));
        if (outcome == Handed::handed) return {Outcome::Handed, id};
        return {outcome == Handed::stale ? Outcome::Stale : Outcome::Nothing, 0};
    }
    bool chain_plays(std::uint64_t chain_id) override { return eq_->chain_plays(chain_id); }

    std::optional<korvel::engine::Volume> volume_on(const std::string& uid) override { return eq_->volume_on(uid); }
    korvel::engine::VolumeReading reading_on(const std::string& uid) override { return eq_->reading_on(uid); }
    std::optional<std::string> set_volume_on(const std::string& uid, std::optional<double> db,
                                             std::optional<bool> mute) override {
        if (auto error = eq_->set_volume_on(uid, db, mute)) return error->text();
        return std::nullopt;
    }
    std::optional<std::string> raise_volume_on(const std::string& uid, std::uint64_t chain_id, double db) override {
        if (auto error = eq_->raise_volume_on(uid, chain_id, db)) return error->text();
        return std::nullopt;
    }
    std::optional<double> settled_on(const std::string& uid, std::chrono::nanoseconds wait, double before_db) override {
        auto settled = korvel::engine::settled_on(eq_->supervised().server(), uid, wait, before_db);
        if (!settled) return std::nullopt;
        return settled->db;
    }
    void set_software_volume(korvel::engine::SoftwareVolume software) override {
        eq_->set_software_volume(std::move(software));
    }
    std::vector<korvel::engine::apps::App> apps() override { return eq_->apps(); }
    void set_app_levels(std::map<std::string, korvel::engine::Level> levels) override {
        eq_->set_app_leveling(true);
        eq_->set_app_volumes(std::move(levels));
    }

private:
    std::shared_ptr<korvel::engine::SystemEq> eq_;
};

}  // namespace zov
