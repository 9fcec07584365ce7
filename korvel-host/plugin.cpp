/*
 * Carries host requests into a plugin instance through its table of C functions, and keeps the
 * counts that show when a stage or a measurement has gone stale. Requests travel as JSON text and
 * stages come back wrapped in FfiStage, both under the instance lock. The settings revision ties
 * these together: handle_held raises it, the build functions stamp stages with it, and a cached
 * measurement holds only for the revision it was taken at. A count of living stages, shared by the
 * plugin object and its stages, decides at destruction whether the instance can go.
 */
#include "korvel-host/plugin.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json.h"
#include "eq-core/stage_measurement.h"
#include "korvel-host/builtin.h"

namespace korvel_host {

namespace json = korvel::json;
namespace eq = korvel::eq;

namespace {
std::atomic<std::uint64_t> INSTANCES{1};

// The compact text of a request, members of every object in byte order.
std::string request_text(const json::Value& request) {
    json::Value sorted = request;
    // Sorting happens in place, so it works on a copy and leaves the caller's request as it was.
    json::sort_keys(sorted);
    return json::write(sorted);
}

// A string_view need not end in a zero byte, so the length goes along as the precision.
void to_standard_error(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

std::atomic<void (*)(std::string_view)> warn_line{&to_standard_error};

// A plugin is measured again at every rate, channel count and revision, and may be opened
// again: what a line tells stays true for the plugin, so each is written once a process.
// A few lines per plugin at most.
void warn_once(const std::string& line) {
    static std::mutex lock;
    static std::vector<std::string> warned;
    {
        // The lock covers the list only, so a slow log holds up no other thread here. The line is
        // recorded before it is written, so a second thread with the same line returns without
        // writing it.
        std::lock_guard<std::mutex> hold(lock);
        if (std::find(warned.begin(), warned.end(), line) != warned.end()) return;
        warned.push_back(line);
    }
    warn_line.load()(line);
}

}  // namespace

// Null brings back standard error, so warn_line is never null and warn_once can call it unchecked.
void Plugin::set_warn(void (*line)(std::string_view)) { warn_line.store(line ? line : &to_standard_error); }

// fetch_add returns the value before the addition, so the first object gets 1. The serial keeps
// revision 0 of a fresh object distinct from revision 0 of the one it replaces.
std::uint64_t next_serial() noexcept { return INSTANCES.fetch_add(1); }

// The stage must already be counted in stages_out: Plugin::built adds it and the destructor takes
// it off. The frames entry is looked up once here, so tick_frames only tests a pointer.
FfiStage::FfiStage(const Api* api, std::shared_ptr<std::atomic<std::uint64_t>> stages_out,
                   korvel_stage* stage) noexcept
    : api_(api), stages_out_(std::move(stages_out)), stage_(stage), frames_(builtin_frames_entry(*api)) {}

void FfiStage::tick_frames(double* frames, std::size_t count, std::size_t channels) noexcept {
    if (frames_ != nullptr)
        frames_(stage_, frames, count, channels);
    else
        Stage::tick_frames(frames, count, channels);
}

FfiStage::~FfiStage() {
    // Free first, then count down: a plugin object that reads 0 then knows that no stage_free is
    // still to come for its instance.
    api_->stage_free(stage_);
    stages_out_->fetch_sub(1);
}

void FfiStage::inherit_state(eq::Stage& old) noexcept {
    auto* other = dynamic_cast<FfiStage*>(&old);
    // A stage of another table is an opaque object this table's stage_inherit can't read. In that
    // case nothing is taken over and the new stage keeps the state it was built with.
    if (other != nullptr && other->api_ == api_) api_->stage_inherit(stage_, other->stage_);
}

std::optional<bool> FfiStage::same_plugin(const eq::Stage& other) const noexcept {
    const auto* theirs = dynamic_cast<const FfiStage*>(&other);
    if (theirs == nullptr) return std::nullopt;
    // A null id counts as an empty one, since strcmp must not be given null.
    const char* a = api_->id ? api_->id : "";
    const char* b = theirs->api_->id ? theirs->api_->id : "";
    if (std::strcmp(a, b) != 0) return std::nullopt;
    // fresh() passes on the same table, so stages from before and after it give true. Opening an
    // ABI 1 or 2 library again fills a new table, so the same id gives false.
    return theirs->api_ == api_;
}

Plugin::Plugin(const Api& api, std::string id, std::string version, std::string sha256, bool built_in)
    : id_(std::move(id)),
      version_(std::move(version)),
      sha256_(std::move(sha256)),
      api_(&api),
      stages_out_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      instance_(api.create()),
      serial_(next_serial()),
      built_in_(built_in) {}

std::shared_ptr<Plugin> Plugin::make(const Api& api, std::string id, std::string version, std::string sha256,
                                     bool built_in) {
    // The constructor is private, which std::make_shared could not reach.
    std::shared_ptr<Plugin> plugin(new Plugin(api, std::move(id), std::move(version), std::move(sha256), built_in));
    // A plugin that is not linear declares the most it may boost; any other answer, a
    // refusal included, leaves its gain to be measured.
    auto reply = plugin->handle(json::Value{{"headroom", 1}, {"type", "host"}});
    if (reply && reply.value->is_object()) {
        const json::Value* headroom = json::find(*reply.value, "headroom");
        if (headroom && headroom->is_object()) {
            const json::Value* linear = json::find(*headroom, "linear");
            const json::Value* max_gain = json::find(*headroom, "max_gain_db");
            // For example, {"headroom":{"linear":false,"max_gain_db":6}} stores 6.0. With "linear"
            // true or absent, or a gain that is no number, declared_db_ stays empty and measure()
            // does the work.
            if (linear && linear->is_boolean() && !linear->get<bool>() && max_gain && max_gain->is_number()) {
                plugin->declared_db_ = max_gain->get<double>();
            }
        }
    }
    return plugin;
}

Plugin::~Plugin() {
    // With the last owner gone no new stage can be built, so the count can only fall: a 0 stays 0,
    // and a stage freed just after a higher reading only means that the instance is kept.
    if (stages_out_->load() == 0) {
        api_->destroy(instance_);
        return;
    }
    // A stage still playing in a chain needs its instance: it stays alive for good.
    static auto* mutex = new std::mutex;                       // never destroyed,
    static auto* kept = new std::vector<korvel_instance*>;  // not even at exit
    std::lock_guard lock(*mutex);
    kept->push_back(instance_);
}

std::shared_ptr<Plugin> Plugin::fresh() const {
    // make asks the new instance for its declared headroom again. It takes no path, so that is
    // copied separately, and no settings are sent: a caller that wants the old ones must configure
    // the new object.
    auto plugin = make(*api_, id_, version_, sha256_, built_in_);
    plugin->path_ = path_;
    return plugin;
}

Result<json::Value> Plugin::handle(const json::Value& request) {
    std::lock_guard lock(instance_lock_);
    return handle_held(request);
}

Result<json::Value> Plugin::handle_within(const json::Value& request, std::chrono::milliseconds wait) {
    std::unique_lock lock(instance_lock_, std::defer_lock);
    // `wait` limits only the time spent getting the lock. Once the plugin has been asked, the call
    // takes as long as the plugin does.
    if (!lock.try_lock_for(wait)) return Result<json::Value>::fail("plugin " + id_ + " is busy");
    return handle_held(request);
}

Result<json::Value> Plugin::handle_held(const json::Value& request) {
    // A request that is no object has no type; it is still sent, but can't count as a settings
    // change by itself.
    const json::Value* type = request.is_object() ? json::find(request, "type") : nullptr;
    const bool settings_change = type && type->is_string() &&
                                 (type->get_ref<const std::string&>() == "device" ||
                                  type->get_ref<const std::string&>() == "configure");
    const std::string text = request_text(request);

    std::uint64_t reply_len = 0;
    std::uint8_t* reply = api_->handle(instance_, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                       &reply_len);
    std::optional<json::Value> parsed;
    std::string parse_error;
    // The reply is the plugin's memory until free_reply, so it is parsed before that. A parse
    // error is kept as text rather than passed on, so that the buffer is still given back.
    try {
        parsed = json::parse(std::string_view(reinterpret_cast<const char*>(reply), reply_len));
    } catch (const json::Error& e) {
        parse_error = e.what();
    }
    api_->free_reply(reply, reply_len);

    bool asks_actions = false;
    if (parsed && parsed->is_object()) {
        const json::Value* actions = json::find(*parsed, "actions");
        asks_actions = actions && actions->is_array() && !actions->empty();
        // Counted under the instance lock that the status was read under: no stage of
        // the prepared kind is built at the old revision.
        const json::Value* preparation = json::find(*parsed, "stage_preparation");
        asks_actions = asks_actions || (preparation && preparation->is_string() &&
                                        preparation->get_ref<const std::string&>() == "ready");
    }
    // Counted before the error check: a refused configure still counts as a change.
    if (settings_change || asks_actions) revision_.fetch_add(1);

    if (!parsed) return Result<json::Value>::fail("plugin " + id_ + " replied with bad JSON: " + parse_error);
    if (parsed->is_object()) {
        // The presence of "error" is what refuses, whatever its value. One that is no string is
        // written out as JSON, so {"error":{"code":2}} fails with the text {"code":2}.
        if (const json::Value* error = json::find(*parsed, "error")) {
            return Result<json::Value>::fail(error->is_string() ? error->get<std::string>() : json::write(*error));
        }
    }
    return Result<json::Value>::ok(std::move(*parsed));
}

Result<json::Value> Plugin::configure(const json::Value& settings) {
    return handle(json::Value{{"settings", settings}, {"type", "configure"}});
}

// Read without the instance lock, so it doesn't wait for a plugin stuck in a call.
std::optional<eq::Revision> Plugin::revision() const { return eq::Revision{serial_, revision_.load()}; }

namespace {
std::uint32_t channel_count(std::size_t channels) {
    // Clamped, because a plain cast would wrap: 4294967298 channels would become 2 instead of
    // 4294967295.
    return static_cast<std::uint32_t>(std::min<std::size_t>(channels, std::numeric_limits<std::uint32_t>::max()));
}
}  // namespace

// Called with the instance lock held. A null stage means the plugin builds none; the stamp still
// tells at which revision it gave that answer.
eq::Built Plugin::built(korvel_stage* stage, eq::Revision stamp) {
    if (stage == nullptr) return {nullptr, stamp};
    stages_out_->fetch_add(1);
    return {std::make_unique<FfiStage>(api_, stages_out_, stage), stamp};
}

eq::Built Plugin::build_revised(std::size_t channels, double rate_hz) {
    std::lock_guard lock(instance_lock_);
    const eq::Revision stamp{serial_, revision_.load()};
    return built(api_->stage_new(instance_, channel_count(channels), rate_hz), stamp);
}

std::unique_ptr<eq::Stage> Plugin::build(std::size_t channels, double rate_hz) {
    return build_revised(channels, rate_hz).stage;
}

// A table completed from ABI 1 has no_bands here, so the result then carries a stamp but no stage.
eq::Built Plugin::bands_revised(const std::string& request, std::size_t channels, double rate_hz) {
    std::lock_guard lock(instance_lock_);
    const eq::Revision stamp{serial_, revision_.load()};
    return built(api_->bands_new(instance_, reinterpret_cast<const std::uint8_t*>(request.data()), request.size(),
                                 channel_count(channels), rate_hz),
                 stamp);
}

eq::Built Plugin::build_revised(const eq::Preset& preset, bool matched, std::size_t channels, double rate_hz) {
    // The text is made before bands_revised takes the instance lock, so writing out a preset holds
    // up no other call.
    return bands_revised(request_text(json::Value{{"design", matched ? "matched" : "apply"},
                                                  {"preset", eq::preset_to_json(preset)}}),
                         channels, rate_hz);
}

std::unique_ptr<eq::Stage> Plugin::build(const eq::Preset& preset, bool matched, std::size_t channels,
                                         double rate_hz) {
    return build_revised(preset, matched, channels, rate_hz).stage;
}

// Must be called without the instance lock: the build functions it relies on take that lock, which
// is not recursive. The revision is left for measured() to fill in.
Measurement Plugin::measure(std::size_t channels, double rate_hz) {
    Measurement record;
    record.channels = channels;
    record.rate_hz = rate_hz;
    if (declared_db_) {
        // The stage is built only to learn whether there is one, and is dropped at once. Without a
        // stage the declared figure is left out and the record has no gain.
        if (build_revised(channels, rate_hz).stage) record.gain = headroom::Declared{*declared_db_};
        return record;
    }
    auto result = eq::headroom::measure(*this, channels, rate_hz);
    if (auto* unmeasurable = std::get_if<eq::headroom::Unmeasurable>(&result)) {
        // Built but beyond measuring: it takes no part in the plan, and the listing
        // shows its response as unfinished.
        warn_once("plugin " + id_ + ": " + unmeasurable->reason);
        record.incomplete = true;
    } else if (auto* measured = std::get_if<eq::headroom::Measured>(&result)) {
        if (!measured->linear)
            warn_once("plugin " + id_ + ": not linear and time-invariant, yet declares no headroom: its measured gain "
                      "may be off");
        if (!measured->decayed)
            warn_once("plugin " + id_ + ": its response didn't end within 2 s: the trim may not cover it");
        // A response that didn't end still gives its gain to the plan; it is only marked
        // incomplete as well.
        record.gain = measured->gain();
        record.lti = measured->linear;
        record.incomplete = !measured->decayed;
    }
    return record;
}

Measurement Plugin::measured(std::size_t channels, double rate_hz) {
    // Held through the whole measurement, so a second caller with the same key waits and then
    // finds the record. Only one record is kept: asking in turn for 44100 and 48000 Hz measures
    // each time.
    std::lock_guard lock(measurement_lock_);
    for (;;) {
        // Read before measuring and compared after. If 4 is read here and a configure makes it 5
        // meanwhile, the stage may have been built under either setting, so the record is dropped
        // and the loop starts over with 5.
        const std::uint64_t revision = revision_.load();
        if (measurement_ && measurement_->revision == revision && measurement_->channels == channels &&
            measurement_->rate_hz == rate_hz) {
            return *measurement_;
        }
        Measurement record = measure(channels, rate_hz);
        // A settings change while measuring makes the record stale: measure again.
        if (revision_.load() != revision) continue;
        record.revision = revision;
        measurement_ = record;
        return record;
    }
}

bool Plugin::incomplete(std::size_t channels, double rate_hz) { return measured(channels, rate_hz).incomplete; }

std::optional<eq::headroom::Gain> Plugin::lti_gain(std::size_t channels, double rate_hz) {
    Measurement record = measured(channels, rate_hz);
    auto* curve = record.gain ? std::get_if<eq::headroom::Gain>(&*record.gain) : nullptr;
    // A declared gain has no curve, and a curve measured on a stage that isn't linear is held back
    // too.
    if (curve == nullptr || !record.lti) return std::nullopt;
    // Moves out of this function's own copy; the cached record keeps its curve.
    return std::move(*curve);
}

std::pair<std::optional<headroom::StageGain>, eq::Revision> Plugin::stage_gain_revised(std::size_t channels,
                                                                                     double rate_hz) {
    Measurement record = measured(channels, rate_hz);
    // Stamped with the record's revision, not the current one, which may have moved on since
    // measured() returned.
    return {std::move(record.gain), eq::Revision{serial_, record.revision}};
}

}  // namespace korvel_host
