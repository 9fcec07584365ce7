#include "zov/measure/phone_records.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/json.h"
#include "zov/measure/fields.h"

namespace zov::phone_measure {

namespace json = korvel::json;
using measure::read_fields;
using measure::RecordShape;
using measure::require;

namespace {

constexpr std::array<std::string_view, 6> kRequestFields = {"action",   "confirmed", "input_uid",
                                                            "revision", "one_click", "authorization"};
constexpr std::array<std::string_view, 2> kHeartbeatFields = {"generation", "authorization"};
constexpr std::array<std::string_view, 3> kInputFields = {"uid", "name", "calibrated"};
constexpr std::array<std::string_view, 5> kResultFields = {"name", "score", "reasons", "verified", "one_click_apply"};
constexpr std::array<std::string_view, 10> kReportFields = {"generation", "sequence", "phase",  "progress",
                                                            "level_db",   "inputs",   "result", "restoration_needed",
                                                            "stop_failed", "error"};

constexpr std::array<std::string_view, 9> kPhases = {"idle",     "error",     "result",    "starting", "stopping",
                                                     "accepted", "measuring", "verifying", "accepting"};
constexpr std::array<std::string_view, 5> kBusy = {"starting", "stopping", "measuring", "verifying", "accepting"};

std::optional<std::string> optional_text(const json::Value& v, std::string_view key) {
    if (v.is_null()) return std::nullopt;
    return json::to_string(v, key);
}

const json::Value& items(const json::Value& v, std::string_view key) {
    if (!v.is_array())
        throw json::Error("invalid type: " + std::string(json::kind_name(v)) + ", expected a sequence for `" +
                          std::string(key) + "`");
    return v;
}

json::Value optional_json(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// Characters of UTF-8 text: every byte that does not continue a character.
std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

Request Request::read(const json::Value& value) {
    static constexpr RecordShape shape{"struct Request", kRequestFields};
    Request r;
    auto seen = read_fields(value, shape, [&](std::size_t field, const json::Value& v) {
        const std::string_view key = kRequestFields[field];
        switch (field) {
        case 0: r.action = json::to_string(v, key); break;
        case 1: r.confirmed = json::to_bool(v, key); break;
        case 2: r.input_uid = optional_text(v, key); break;
        case 3: r.revision = json::to_u64(v, key); break;
        case 4: r.one_click = json::to_bool(v, key); break;
        default: r.authorization = optional_text(v, key); break;
        }
    });
    require(seen, shape, {0, 1, 3, 4});
    return r;
}

Heartbeat Heartbeat::read(const json::Value& value) {
    static constexpr RecordShape shape{"struct Heartbeat", kHeartbeatFields};
    Heartbeat h;
    auto seen = read_fields(value, shape, [&](std::size_t field, const json::Value& v) {
        if (field == 0) h.generation = json::to_u64(v, kHeartbeatFields[0]);
        else h.authorization = json::to_string(v, kHeartbeatFields[1]);
    });
    require(seen, shape, {0, 1});
    return h;
}

Input Input::read(const json::Value& value) {
    static constexpr RecordShape shape{"struct Input", kInputFields};
    Input in;
    auto seen = read_fields(value, shape, [&](std::size_t field, const json::Value& v) {
        const std::string_view key = kInputFields[field];
        if (field == 0) in.uid = json::to_string(v, key);
        else if (field == 1) in.name = json::to_string(v, key);
        else in.calibrated = json::to_bool(v, key);
    });
    require(seen, shape, {0, 1, 2});
    return in;
}

json::Value Input::to_json() const { return json::Value{{"uid", uid}, {"name", name}, {"calibrated", calibrated}}; }

ResultInfo ResultInfo::read(const json::Value& value) {
    static constexpr RecordShape shape{"struct ResultInfo", kResultFields};
    ResultInfo r;
    auto seen = read_fields(value, shape, [&](std::size_t field, const json::Value& v) {
        const std::string_view key = kResultFields[field];
        switch (field) {
        case 0: r.name = json::to_string(v, key); break;
        case 1: {
            const std::uint64_t score = json::to_u64(v, key);
            if (score > 255)
                throw json::Error("invalid value: integer `" + std::to_string(score) + "`, expected u8 for `score`");
            r.score = static_cast<std::uint8_t>(score);
            break;
        }
        case 2:
            r.reasons.clear();
            for (const json::Value& reason : items(v, key)) r.reasons.push_back(json::to_string(reason, key));
            break;
        case 3: r.verified = json::to_bool(v, key); break;
        default: r.one_click_apply = json::to_bool(v, key); break;
        }
    });
    require(seen, shape, {0, 1, 2, 3, 4});
    return r;
}

json::Value ResultInfo::to_json() const {
    return json::Value{{"name", name},
                       {"score", static_cast<unsigned>(score)},
                       {"reasons", reasons},
                       {"verified", verified},
                       {"one_click_apply", one_click_apply}};
}

Report Report::read(const json::Value& value) {
    static constexpr RecordShape shape{"struct Report", kReportFields};
    Report r;
    auto seen = read_fields(value, shape, [&](std::size_t field, const json::Value& v) {
        const std::string_view key = kReportFields[field];
        switch (field) {
        case 0: r.generation = json::to_u64(v, key); break;
        case 1: r.sequence = json::to_u64(v, key); break;
        case 2: r.phase = json::to_string(v, key); break;
        case 3: r.progress = json::to_f64(v, key); break;
        case 4: r.level_db = json::to_f64(v, key); break;
        case 5:
            r.inputs.clear();
            for (const json::Value& input : items(v, key)) r.inputs.push_back(Input::read(input));
            break;
        case 6:
            if (v.is_null()) r.result.reset();
            else r.result = ResultInfo::read(v);
            break;
        case 7: r.restoration_needed = json::to_bool(v, key); break;
        case 8: r.stop_failed = json::to_bool(v, key); break;
        default: r.error = optional_text(v, key); break;
        }
    });
    require(seen, shape, {0, 1, 2, 3, 4, 5, 7, 8});
    return r;
}

json::Value Report::to_json() const {
    json::Value list = json::Value::array();
    for (const Input& input : inputs) list.push_back(input.to_json());
    return json::Value{{"generation", generation},
                       {"sequence", sequence},
                       {"phase", phase},
                       {"progress", progress},
                       {"level_db", level_db},
                       {"inputs", std::move(list)},
                       {"result", result ? result->to_json() : json::Value()},
                       {"restoration_needed", restoration_needed},
                       {"stop_failed", stop_failed},
                       {"error", optional_json(error)}};
}

json::Value Command::to_json() const {
    return json::Value{{"generation", generation},       {"action", action},       {"input_uid", optional_json(input_uid)},
                       {"confirmed", confirmed},         {"one_click", one_click}, {"deadline_ns", deadline_ns}};
}

bool known_phase(std::string_view phase) { return std::find(kPhases.begin(), kPhases.end(), phase) != kPhases.end(); }

bool busy(std::string_view phase) { return std::find(kBusy.begin(), kBusy.end(), phase) != kBusy.end(); }

bool valid(const Report& r) {
    if (!known_phase(r.phase) || !within(r.progress, 0.0, 1.0) || !within(r.level_db, -300.0, 0.0)) return false;
    if (r.inputs.size() > 64) return false;
    for (const Input& input : r.inputs)
        if (input.uid.empty() || input.uid.size() > 1024 || characters(input.name) > 256) return false;
    if (r.result) {
        const ResultInfo& result = *r.result;
        if (result.name.size() > 512 || result.score > 100 || result.reasons.size() > 16) return false;
        for (const std::string& reason : result.reasons)
            if (reason.size() > 256) return false;
        if (result.one_click_apply && !(result.verified && result.score >= 50)) return false;
    }
    return !r.error || r.error->size() <= 512;
}

}  // namespace zov::phone_measure
