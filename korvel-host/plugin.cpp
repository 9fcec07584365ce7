#include "korvel-host/plugin.h"

#include <cstring>

namespace korvel_host {

namespace json = korvel::json;

namespace {
std::atomic<std::uint64_t> INSTANCES{1};

// The compact text of a request, members of every object in byte order.
std::string request_text(const json::Value& request) {
    json::Value sorted = request;
    json::sort_keys(sorted);
    return json::write(sorted);
}
}  // namespace

std::uint64_t next_serial() noexcept { return INSTANCES.fetch_add(1); }

FfiStage::FfiStage(const Api* api, std::shared_ptr<std::atomic<std::uint64_t>> stages_out,
                   korvel_stage* stage) noexcept
    : api_(api), stages_out_(std::move(stages_out)), stage_(stage) {}

FfiStage::~FfiStage() {
    api_->stage_free(stage_);
    stages_out_->fetch_sub(1);
}

void FfiStage::inherit_state(FfiStage& old) noexcept {
    if (old.api_ == api_) api_->stage_inherit(stage_, old.stage_);
}

std::optional<bool> FfiStage::same_plugin(const FfiStage& other) const noexcept {
    const char* mine = api_->id ? api_->id : "";
    const char* theirs = other.api_->id ? other.api_->id : "";
    if (std::strcmp(mine, theirs) != 0) return std::nullopt;
    return other.api_ == api_;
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
    std::shared_ptr<Plugin> plugin(new Plugin(api, std::move(id), std::move(version), std::move(sha256), built_in));
    // A plugin that is not linear declares the most it may boost; any other answer, a
    // refusal included, leaves its gain to be measured.
    auto reply = plugin->handle(json::Value{{"headroom", 1}, {"type", "host"}});
    if (reply && reply.value->is_object()) {
        const json::Value* headroom = json::find(*reply.value, "headroom");
        if (headroom && headroom->is_object()) {
            const json::Value* linear = json::find(*headroom, "linear");
            const json::Value* max_gain = json::find(*headroom, "max_gain_db");
            if (linear && linear->is_boolean() && !linear->get<bool>() && max_gain && max_gain->is_number()) {
                plugin->declared_db_ = max_gain->get<double>();
            }
        }
    }
    return plugin;
}

Plugin::~Plugin() {
    // A stage still playing in a chain needs its instance: leave it alive for good.
    if (stages_out_->load() == 0) api_->destroy(instance_);
}

std::shared_ptr<Plugin> Plugin::fresh() const {
    auto plugin = make(*api_, id_, version_, sha256_, built_in_);
    plugin->path_ = path_;
    return plugin;
}

Result<json::Value> Plugin::handle(const json::Value& request) {
    const json::Value* type = request.is_object() ? json::find(request, "type") : nullptr;
    const bool settings_change = type && type->is_string() &&
                                 (type->get_ref<const std::string&>() == "device" ||
                                  type->get_ref<const std::string&>() == "configure");
    const std::string text = request_text(request);

    std::lock_guard lock(instance_lock_);
    std::uint64_t reply_len = 0;
    std::uint8_t* reply = api_->handle(instance_, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                       &reply_len);
    std::optional<json::Value> parsed;
    std::string parse_error;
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
    }
    // Counted before the error check: a refused configure still counts as a change.
    if (settings_change || asks_actions) revision_.fetch_add(1);

    if (!parsed) return Result<json::Value>::fail("plugin " + id_ + " replied with bad JSON: " + parse_error);
    if (parsed->is_object()) {
        if (const json::Value* error = json::find(*parsed, "error")) {
            return Result<json::Value>::fail(error->is_string() ? error->get<std::string>() : json::write(*error));
        }
    }
    return Result<json::Value>::ok(std::move(*parsed));
}

Result<json::Value> Plugin::configure(const json::Value& settings) {
    return handle(json::Value{{"settings", settings}, {"type", "configure"}});
}

std::pair<std::uint64_t, std::uint64_t> Plugin::revision() const noexcept { return {serial_, revision_.load()}; }

std::pair<std::unique_ptr<FfiStage>, std::pair<std::uint64_t, std::uint64_t>> Plugin::build_stage(
    std::uint32_t channels, double rate_hz) {
    std::lock_guard lock(instance_lock_);
    const auto stamp = revision();
    korvel_stage* stage = api_->stage_new(instance_, channels, rate_hz);
    if (stage == nullptr) return {nullptr, stamp};
    stages_out_->fetch_add(1);
    return {std::make_unique<FfiStage>(api_, stages_out_, stage), stamp};
}

std::pair<std::unique_ptr<FfiStage>, std::pair<std::uint64_t, std::uint64_t>> Plugin::build_bands(
    const std::string& request, std::uint32_t channels, double rate_hz) {
    std::lock_guard lock(instance_lock_);
    const auto stamp = revision();
    korvel_stage* stage = api_->bands_new(instance_, reinterpret_cast<const std::uint8_t*>(request.data()),
                                          request.size(), channels, rate_hz);
    if (stage == nullptr) return {nullptr, stamp};
    stages_out_->fetch_add(1);
    return {std::make_unique<FfiStage>(api_, stages_out_, stage), stamp};
}

}  // namespace korvel_host
