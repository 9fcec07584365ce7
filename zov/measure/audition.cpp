#include "zov/measure/audition.h"

#include <array>
#include <string_view>

#include "base/json.h"
#include "zov/measure/fields.h"

namespace zov::measure {

namespace json = korvel::json;

namespace {

constexpr std::array<std::string_view, 3> kAuditionFields = {"frequency", "bandwidth", "owner"};
constexpr RecordShape kAuditionShape{"struct Audition", kAuditionFields, false};

}  // namespace

Audition Audition::read(const json::Value& value) {
    Audition a;
    auto seen = read_fields(value, kAuditionShape, [&](std::size_t field, const json::Value& v) {
        switch (field) {
        case 0: a.frequency = json::to_f64(v, kAuditionFields[0]); break;
        case 1: a.bandwidth = json::to_f64(v, kAuditionFields[1]); break;
        default: a.owner = json::to_string(v, kAuditionFields[2]); break;
        }
    });
    require(seen, kAuditionShape, {0, 1, 2});
    return a;
}

bool audible(const Audition& a) {
    return a.frequency >= 10.0 && a.frequency <= 24000.0 && a.bandwidth >= 0.05 && a.bandwidth <= 5.0;
}

}  // namespace zov::measure
