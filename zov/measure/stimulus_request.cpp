/*
 * Reads a stimulus request from JSON and judges capture deadlines against a clock value. A name's
 * position in the field table picks the case in `read` and stands for the member in the `require`
 * list, so the three must change together. `read` only parses a deadline; whether it is still
 * ahead is asked separately through `deadline_fits`.
 */
#include "zov/measure/stimulus_request.h"

#include <array>
#include <charconv>

#include "base/json.h"
#include "zov/measure/fields.h"

namespace zov::measure {

namespace json = korvel::json;

namespace {

constexpr std::array<std::string_view, 6> kStimulusRequestFields = {"device", "level_db", "confirmed", "renew", "capture_deadline_ns",
                                                     "controller_generation"};
constexpr RecordShape kStimulusRequestShape{"struct StimulusRequest", kStimulusRequestFields};

}  // namespace

std::uint64_t canonical_deadline(const json::Value& value) {
    const json::Error invalid("invalid capture deadline");
    if (!value.is_string()) throw invalid;
    const std::string& text = value.get_ref<const std::string&>();
    // Refusing a leading zero leaves one spelling per number: "80" passes, "080" doesn't.
    if (text.empty() || text[0] == '0') throw invalid;
    for (char c : text)
        if (c < '0' || c > '9') throw invalid;
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Only digits get this far, so this catches overflow: 18446744073709551615 is the largest
    // value taken.
    if (error != std::errc{} || end != text.data() + text.size()) throw invalid;
    return n;
}

StimulusRequest StimulusRequest::read(const json::Value& value) {
    StimulusRequest r;
    auto seen = read_fields(value, kStimulusRequestShape, [&](std::size_t field, const json::Value& v) {
        const std::string_view key = kStimulusRequestFields[field];
        switch (field) {
        case 0: r.device = json::to_string(v, key); break;
        case 1: r.level_db = json::to_f64(v, key); break;
        case 2: r.confirmed = json::to_bool(v, key); break;
        case 3: r.renew = json::to_bool(v, key); break;
        case 4: r.capture_deadline_ns = canonical_deadline(v); break;
        default:
            if (!v.is_null()) r.controller_generation = json::to_u64(v, key);
            break;
        }
    });
    require(seen, kStimulusRequestShape, {0, 1, 2});
    return r;
}

bool deadline_fits(std::uint64_t deadline_ns, std::uint64_t now_ns) {
    // The first comparison keeps the unsigned subtraction from wrapping. With now at 100,
    // deadlines from 101 to 80000100 fit.
    return deadline_ns > now_ns && deadline_ns - now_ns <= kCaptureLeaseNs;
}

}  // namespace zov::measure
