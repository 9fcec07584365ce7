#include "app/json/coding.h"

namespace korvel::app::json {

void fail(const Path& path, std::string_view problem) {
    throw CodingError(std::string(problem) + " at " + path.where());
}

void wrongKind(const Value& value, std::string_view expected, const Path& path) {
    fail(path, "expected " + std::string(expected) + ", found " + std::string(korvel::json::kind_name(value)));
}

}  // namespace korvel::app::json
