/*
 * Chooses the message for mismatched builds: KorvelBuild::mismatch alone decides whether there is
 * one, and an unfinished update only changes which message is returned.
 */
#include "app/store/domains/build_mismatch.h"

#include "app/supervisor/port_holder.h"

namespace korvel::app {

std::optional<AppMessage> buildMismatchMessage(const std::optional<std::string>& updatedFrom, const std::string& app,
                                               const std::optional<std::string>& zov) {
    auto mismatch = KorvelBuild::mismatch(app, zov);
    if (mismatch && updatedFrom) return AppMessage::make(AppText::updateVersionMismatch);
    return mismatch;
}

}  // namespace korvel::app
