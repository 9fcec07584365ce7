#include "zov/https/enrollment.h"

#include "base/json.h"

namespace zov::remote_tls {

Outcome enroll(Keychain& keychain, const Enrollment& enrollment) {
    auto stored = keychain.get("broker");
    if (failed(stored)) return sentence(stored);
    bool same_name = false;
    if (const auto& bytes = std::get<std::optional<std::string>>(stored)) {
        try {
            same_name = read_enrollment(*bytes).hostname == enrollment.hostname;
        } catch (const korvel::json::Error&) {
        }
    }
    if (!same_name)
        for (const char* item : {"tls-pending", "tls", "renewal"})
            if (auto fault = keychain.remove(item)) return fault;
    korvel::json::Value record = korvel::json::Value::object();
    record["hostname"] = enrollment.hostname;
    record["credential"] = enrollment.credential;
    return keychain.put("broker", korvel::json::write(record));
}

}  // namespace zov::remote_tls
