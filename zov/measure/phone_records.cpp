/*
 * Converts the measurement records to and from JSON and judges reports. Readers and writers go
 * through the key tables, so a member added to a struct reaches JSON only once its table lists it.
 * Reading settles types and presence; a report that reads without error can still fail `valid`,
 * which applies the bounds.
 */
#include "zov/measure/phone_records.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/json.h"
#include "base/json/record_writer.h"
#include "zov/measure/record_reading.h"

namespace zov::phone_measure {

namespace json = korvel::json;

namespace {

// The four phases missing from `kBusy` ("idle", "error", "result", "accepted") are those at rest.
constexpr std::array<std::string_view, 9> kPhases = {"idle",     "error",     "result",    "starting", "stopping",
                                                     "accepted", "measuring", "verifying", "accepting"};
// `take_report` drops the authorisation for a phase not listed here, so a new running phase left
// out would lose its phone at the first report.
constexpr std::array<std::string_view, 5> kBusy = {"starting", "stopping", "measuring", "verifying", "accepting"};

// Characters of UTF-8 text: every byte that does not continue a character.
std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Continuation bytes have the form 10xxxxxx. "é" is C3 A9 and counts once, for C3.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

Request Request::read(const json::Value& value) { return measure::read_record<Request>(value); }

Heartbeat Heartbeat::read(const json::Value& value) { return measure::read_record<Heartbeat>(value); }

Input Input::read(const json::Value& value) { return measure::read_record<Input>(value); }

json::Value Input::to_json() const { return json::write_record(*this); }

ResultInfo ResultInfo::read(const json::Value& value) { return measure::read_record<ResultInfo>(value); }

json::Value ResultInfo::to_json() const { return json::write_record(*this); }

Report Report::read(const json::Value& value) { return measure::read_record<Report>(value); }

json::Value Report::to_json() const { return json::write_record(*this); }

json::Value Command::to_json() const { return json::write_record(*this); }

// Compares exactly, so "Idle" is unknown.
bool known_phase(std::string_view phase) { return std::find(kPhases.begin(), kPhases.end(), phase) != kPhases.end(); }

bool busy(std::string_view phase) { return std::find(kBusy.begin(), kBusy.end(), phase) != kBusy.end(); }

bool valid(const Report& r) {
    if (!known_phase(r.phase) || !within(r.progress, 0.0, 1.0) || !within(r.level_db, -300.0, 0.0)) return false;
    if (r.inputs.size() > 64) return false;
    // The uid is measured in bytes but the name in characters: 256 two-byte letters, 512 bytes,
    // still pass.
    for (const Input& input : r.inputs)
        if (input.uid.empty() || input.uid.size() > 1024 || characters(input.name) > 256) return false;
    if (r.result) {
        const ResultInfo& result = *r.result;
        // The score's type reaches 255, so reading alone does not hold it to 100.
        if (result.name.size() > 512 || result.score > 100 || result.reasons.size() > 16) return false;
        for (const std::string& reason : result.reasons)
            if (reason.size() > 256) return false;
        // Mirrors the one-click rule in `phase_after`: an unverified 80 or a verified 49 may not
        // offer it.
        if (result.one_click_apply && !(result.verified && result.score >= 50)) return false;
    }
    // No error at all is within bounds.
    return !r.error || r.error->size() <= 512;
}

}  // namespace zov::phone_measure
