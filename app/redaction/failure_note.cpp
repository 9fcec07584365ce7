/*
 * Turns exceptions into log lines, keeping repeated failures quiet. FailureNote remembers the last
 * reason in last_: failed logs when the reason differs from it, and worked clears it, logging
 * recovery only if a failure was noted. Both it and logFailure get their wording from why, which
 * picks it by the exception's dynamic type.
 */
#include "app/redaction/failure_note.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "app/client/account_error.h"
#include "app/client/zov_error.h"
#include "app/support/log.h"

namespace korvel::app {

FailureNote::FailureNote(std::string what, Log log) : what_(std::move(what)), log_(std::move(log)) {
    if (!log_) log_ = [](const std::string& line) { appLog(line); };
}

void FailureNote::failed(const std::exception& error) {
    std::string reason = why(error, identity());
    // Reasons A, A, B log two lines; after worked, A is logged again.
    if (last_ == reason) return;
    last_ = reason;
    log_("korvel: " + what_ + ": " + reason);
}

void FailureNote::worked() {
    if (!last_) return;
    last_.reset();
    log_("korvel: " + what_ + ": working again");
}

std::string FailureNote::why(const std::exception& error, const Redactor::Identity& identity) {
    if (const auto* refusal = dynamic_cast<const ZovError*>(&error)) {
        // Built afresh for each refusal, so its counts are discarded.
        Redactor redactor(identity);
        return std::to_string(refusal->status) + " " + redactor.text(refusal->message);
    }
    // The account service's refusals name their kind, in words of the application's own.
    if (const auto* account = dynamic_cast<const AccountError*>(&error)) return account->what();
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return std::string(system->code().category().name()) + " " + std::to_string(system->code().value());
    // No description: it may carry a path, a name or a server's text.
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as the deleter. If it fails, the raw
    // type name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status),
                                                std::free);
    return std::string(status == 0 && name ? name.get() : typeid(error).name()) + " 0";
}

const Redactor::Identity& FailureNote::identity() {
    static const Redactor::Identity id = Redactor::Identity::current();
    return id;
}

void logFailure(const std::string& what, const std::exception& error) {
    appLog("korvel: " + what + ": " + FailureNote::why(error, FailureNote::identity()));
}

}  // namespace korvel::app
