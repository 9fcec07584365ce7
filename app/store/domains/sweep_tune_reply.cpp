/*
 * Turns the errors of session requests into the sentences shown to the user, falling back to a
 * general one for anything that is not a std::exception.
 */
#include "app/store/domains/sweep_tune_reply.h"

#include "app/client/app_message.h"

namespace korvel::app {

const char* SweepTuneNoAnswer::what() const noexcept {
    // Static because the returned pointer must outlive the call; the text is therefore made once,
    // on first use.
    static const std::string text = AppMessage::make(AppText::toneNoAnswer).text;
    return text.c_str();
}

std::string describeError(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return localized("Something went wrong.");
    }
}

}  // namespace korvel::app
