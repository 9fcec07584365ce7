#pragma once
// The daemon's object for one plugin instance: a completed plugin table, one instance
// made through it, the plugin's identity, and the bookkeeping that lets the chain build
// and measure the plugin's stages while other threads keep talking to the plugin.
//
// Plugin objects are shared (std::shared_ptr): the plugin list, chains being planned and
// the fault refresh all hold them. Every member function is safe from any thread except
// the audio thread, which only ever sees the stages (FfiStage).
// Lock order inside one object: the measurement lock before the instance lock.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_fwd.h"
#include "eq-core/headroom.h"
#include "eq-core/preset.h"
#include "eq-core/stage.h"
#include "korvel-host/stage_gain.h"
#include "korvel-plugin/api.h"

namespace korvel_host {

using Api = ::korvel_api;
// A built-in plugin's stages processing frames within the process (the adapter's
// korvel_plugin::FramesEntry).
using FramesEntry = void (*)(korvel_stage* stage, double* frames, std::size_t count, std::size_t channels) noexcept;

// A value, or the sentence it was refused with.
template <class T>
struct Result {
    std::optional<T> value;
    std::string error;  // meaningful only without a value

    static Result ok(T v) { return {std::move(v), {}}; }
    static Result fail(std::string text) { return {std::nullopt, std::move(text)}; }
    explicit operator bool() const { return value.has_value(); }
};

// A stage made by a plugin object, over the table's stage entries. Owned by whoever
// holds it (the chain). It does not keep the plugin object alive, but while it lives
// the instance is never destroyed. Made and dropped on a control thread; the Stage
// operations run on the audio thread and only call through the table.
class FfiStage final : public korvel::eq::Stage {
public:
    FfiStage(const Api* api, std::shared_ptr<std::atomic<std::uint64_t>> stages_out, korvel_stage* stage) noexcept;
    ~FfiStage() override;
    FfiStage(const FfiStage&) = delete;
    FfiStage& operator=(const FfiStage&) = delete;

    void tick(double* frame, std::size_t channels) noexcept override {
        api_->stage_tick(stage_, frame, static_cast<std::uint32_t>(channels));
    }
    // A built-in plugin's stage runs the frames in one call within the process; any
    // other goes frame by frame through its table.
    void tick_frames(double* frames, std::size_t count, std::size_t channels) noexcept override;
    // Takes over the running state of `old` when it comes from the very same table.
    void inherit_state(korvel::eq::Stage& old) noexcept override;
    std::uint64_t latency() const noexcept override { return api_->stage_latency(stage_); }
    // The stage's own answer, the reserved "unknown" value included.
    std::uint64_t history_frames() const noexcept override { return api_->stage_history(stage_); }
    // None unless `other` is a plugin stage whose table has the same id; then whether
    // both share one table (a fresh instance does, a library opened again does not).
    std::optional<bool> same_plugin(const korvel::eq::Stage& other) const noexcept override;

    const Api* api() const noexcept { return api_; }

private:
    const Api* api_;
    std::shared_ptr<std::atomic<std::uint64_t>> stages_out_;
    korvel_stage* stage_;
    // The built-in plugin's in-process frames entry, or null.
    FramesEntry frames_;
};

// The cached gain of a plugin's stage, keyed by (revision, channels, rate).
struct Measurement {
    std::optional<headroom::StageGain> gain;  // none: the plugin builds no stage
    std::uint64_t revision = 0;
    std::size_t channels = 0;
    double rate_hz = 0.0;
    bool lti = false;         // found linear and time-invariant
    bool incomplete = false;  // its response did not end within the measurement
};

class Plugin final : public korvel::eq::StageFactory, public korvel::eq::BandsFactory {
public:
    // Makes an instance through the table and asks it whether it declares its headroom.
    // `api` must stay valid for the rest of the process (tables are never freed).
    static std::shared_ptr<Plugin> make(const Api& api, std::string id, std::string version, std::string sha256,
                                        bool built_in);
    ~Plugin() override;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // A new object over the same table and identity, with a new instance and serial,
    // revision 0 and an empty cache. This object is not changed.
    std::shared_ptr<Plugin> fresh() const;

    // Sends one request (written compactly, members in byte order) and reads the reply.
    // A "configure" or "device" request, or a reply asking for actions, counts as a
    // settings change, refused or not.
    Result<korvel::json::Value> handle(const korvel::json::Value& request);
    // As `handle`, unless another call has held the instance for all of `wait`: then
    // "plugin <id> is busy", without asking. For questions that may go unasked once (a
    // status), so that a plugin stuck in one call holds up no one else.
    Result<korvel::json::Value> handle_within(const korvel::json::Value& request, std::chrono::milliseconds wait);
    // handle({"settings":S,"type":"configure"}).
    Result<korvel::json::Value> configure(const korvel::json::Value& settings);

    // (serial, settings revision) now.
    std::optional<korvel::eq::Revision> revision() const override;

    // How many stages of this object are alive.
    std::uint64_t stages_out() const noexcept { return stages_out_->load(); }

    // --- stages ------------------------------------------------------------------
    // Each builds under the instance lock and stamps the stage with the revision read
    // under that same lock.
    std::unique_ptr<korvel::eq::Stage> build(std::size_t channels, double rate_hz) override;
    korvel::eq::Built build_revised(std::size_t channels, double rate_hz) override;
    // Bands: the plugin gets {"design":"matched"|"apply","preset":P}.
    std::unique_ptr<korvel::eq::Stage> build(const korvel::eq::Preset& preset, bool matched, std::size_t channels,
                                             double rate_hz) override;
    korvel::eq::Built build_revised(const korvel::eq::Preset& preset, bool matched, std::size_t channels,
                                    double rate_hz) override;

    // --- measurement (cached per revision, channels and rate; one record) ---------
    bool incomplete(std::size_t channels, double rate_hz);
    // The measured curve when the stage was found linear and time-invariant.
    std::optional<korvel::eq::headroom::Gain> lti_gain(std::size_t channels, double rate_hz);
    // The stage's gain for planning, with (serial, the revision it was measured at).
    std::pair<std::optional<headroom::StageGain>, korvel::eq::Revision> stage_gain_revised(std::size_t channels,
                                                                                         double rate_hz);

    const std::optional<double>& declared_db() const noexcept { return declared_db_; }
    const std::string& id() const noexcept { return id_; }
    const std::string& version() const noexcept { return version_; }
    const std::string& sha256() const noexcept { return sha256_; }
    const std::string& path() const noexcept { return path_; }
    const Api& api() const noexcept { return *api_; }
    std::uint64_t serial() const noexcept { return serial_; }
    bool built_in() const noexcept { return built_in_; }

    // Set once by the loader, before the object is shared.
    void set_path(std::string path) { path_ = std::move(path); }

    // Where the host's warnings about a plugin go, one line each: standard error unless the
    // program gives its own log. Set before any plugin is measured.
    static void set_warn(void (*line)(std::string_view));

private:
    // `handle` with the instance lock held.
    Result<korvel::json::Value> handle_held(const korvel::json::Value& request);
    Plugin(const Api& api, std::string id, std::string version, std::string sha256, bool built_in);
    korvel::eq::Built built(korvel_stage* stage, korvel::eq::Revision stamp);
    korvel::eq::Built bands_revised(const std::string& request, std::size_t channels, double rate_hz);
    Measurement measured(std::size_t channels, double rate_hz);
    Measurement measure(std::size_t channels, double rate_hz);

    std::optional<double> declared_db_;  // written once in make(), before sharing
    std::string id_;
    std::string version_;
    std::string sha256_;
    std::string path_;
    const Api* api_;
    std::shared_ptr<std::atomic<std::uint64_t>> stages_out_;
    mutable std::timed_mutex instance_lock_;
    korvel_instance* instance_;  // every call into it under instance_lock_
    std::atomic<std::uint64_t> revision_{0};
    std::uint64_t serial_;
    std::mutex measurement_lock_;
    std::optional<Measurement> measurement_;  // guarded by measurement_lock_
    bool built_in_;
};

// Serials of plugin objects: 1, 2, 3, ... in order of creation, process-wide.
std::uint64_t next_serial() noexcept;

}  // namespace korvel_host
