#pragma once
// The daemon's object for one plugin instance: a completed plugin table, one instance
// made through it, the plugin's identity, and the bookkeeping that lets the chain build
// and measure the plugin's stages while other threads keep talking to the plugin.
//
// Plugin objects are shared (std::shared_ptr): the plugin list, chains being planned and
// the fault refresh all hold them. Every member function is safe from any thread.
// Lock order inside one object: the measurement lock before the instance lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "korvel-plugin/api.h"

namespace korvel_host {

using Api = ::korvel_api;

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
// the instance is never destroyed.
// tick: audio thread. Everything else: any one thread at a time.
class FfiStage {
public:
    FfiStage(const Api* api, std::shared_ptr<std::atomic<std::uint64_t>> stages_out, korvel_stage* stage) noexcept;
    ~FfiStage();
    FfiStage(const FfiStage&) = delete;
    FfiStage& operator=(const FfiStage&) = delete;

    void tick(double* frame, std::uint32_t channels) noexcept { api_->stage_tick(stage_, frame, channels); }
    std::uint32_t latency() const noexcept { return api_->stage_latency(stage_); }
    // The stage's own answer, KORVEL_HISTORY_UNKNOWN included.
    std::uint64_t history_frames() const noexcept { return api_->stage_history(stage_); }
    // Takes over the running state of `old` when both come from the very same table.
    void inherit_state(FfiStage& old) noexcept;
    // None when the ids of the two tables differ; else whether both share one table.
    std::optional<bool> same_plugin(const FfiStage& other) const noexcept;

    const Api* api() const noexcept { return api_; }

private:
    const Api* api_;
    std::shared_ptr<std::atomic<std::uint64_t>> stages_out_;
    korvel_stage* stage_;
};

class Plugin {
public:
    // Makes an instance through the table and asks it whether it declares its headroom.
    // `api` must outlive the process's use of it (tables are never freed).
    static std::shared_ptr<Plugin> make(const Api& api, std::string id, std::string version, std::string sha256,
                                        bool built_in);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // A new object over the same table and identity, with a new instance and serial.
    std::shared_ptr<Plugin> fresh() const;

    // Sends one request (written compactly, members in byte order) and reads the reply.
    Result<korvel::json::Value> handle(const korvel::json::Value& request);
    // handle({"settings":S,"type":"configure"}).
    Result<korvel::json::Value> configure(const korvel::json::Value& settings);

    // (serial, revision) now.
    std::pair<std::uint64_t, std::uint64_t> revision() const noexcept;
    // How many stages of this object are alive.
    std::uint64_t stages_out() const noexcept { return stages_out_->load(); }

    // Builds a stage under the instance lock; the stamp is read under the same lock.
    std::pair<std::unique_ptr<FfiStage>, std::pair<std::uint64_t, std::uint64_t>> build_stage(std::uint32_t channels,
                                                                                              double rate_hz);
    // Builds a stage from a bands request text.
    std::pair<std::unique_ptr<FfiStage>, std::pair<std::uint64_t, std::uint64_t>> build_bands(
        const std::string& request, std::uint32_t channels, double rate_hz);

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

private:
    Plugin(const Api& api, std::string id, std::string version, std::string sha256, bool built_in);

    std::optional<double> declared_db_;  // written once in make(), before sharing
    std::string id_;
    std::string version_;
    std::string sha256_;
    std::string path_;
    const Api* api_;
    std::shared_ptr<std::atomic<std::uint64_t>> stages_out_;
    mutable std::mutex instance_lock_;
    korvel_instance* instance_;  // calls into it guarded by instance_lock_
    std::atomic<std::uint64_t> revision_{0};
    std::uint64_t serial_;
    bool built_in_;
};

// Serials of plugin objects: 1, 2, 3, ... in order of creation.
std::uint64_t next_serial() noexcept;

}  // namespace korvel_host
