#pragma once
// How the application puts its own failures into its log: once where they happen
// (logFailure), or, for an operation retried again and again, once per new reason and
// once on recovery (FailureNote). Reasons never carry the user's identity.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/redaction/redactor.h"

namespace korvel::app {

class FailureNote {
public:
    using Log = std::function<void(const std::string&)>;

    explicit FailureNote(std::string what, Log log = {});

    void failed(const std::exception& error);
    void worked();

    const std::string& what() const { return what_; }
    const std::optional<std::string>& last() const { return last_; }

    // A daemon refusal as its status and redacted sentence; any other error as its
    // domain and numeric code only.
    static std::string why(const std::exception& error, const Redactor::Identity& identity);
    // This machine's identity, worked out once.
    static const Redactor::Identity& identity();

private:
    std::string what_;
    Log log_;
    std::optional<std::string> last_;
};

void logFailure(const std::string& what, const std::exception& error);

}  // namespace korvel::app
