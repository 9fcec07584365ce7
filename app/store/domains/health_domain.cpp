/*
 * Takes in what the daemon reports and compares it with the values held, so that repeated switch,
 * build and stored-state reports set nothing again. Device status is always stored, after its news
 * has been counted for usage.
 */
#include "app/store/domains/health_domain.h"

#include <QString>

#include "app/store/domains/build_mismatch.h"
#include "app/usage/analytics.h"

namespace korvel::app {

bool HealthDomain::enabledCame(bool on) {
    if (enabled_.peek() == on) return false;
    enabled_.set(on);
    return true;
}

void HealthDomain::storedStateCame(const EQState& s) {
    if (recoveredFromBackup_.peek() != s.recoveredFromBackup) recoveredFromBackup_.set(s.recoveredFromBackup);
    if (safeMode_.peek() != s.safeMode) safeMode_.set(s.safeMode);
    if (storeRefused_.peek() != s.storeRefused) storeRefused_.set(s.storeRefused);
}

void HealthDomain::statusCame(const DeviceStatus& next) {
    const DeviceStatus& now = status_.peek();
    // Compared before the new status is stored: an error repeated in the next report counts once,
    // but one that clears and returns counts again.
    if (next.error && now.error != next.error) shared_.usage().capture(events::audioError(*next.error));
    if (next.outputName && now.outputName != next.outputName &&
        QString::fromStdString(*next.outputName).contains(QStringLiteral("eqmac"), Qt::CaseInsensitive))
        shared_.usage().capture(events::eqmacDetected());
    // Set first, so followers of the status already see it as known.
    statusKnown_ = true;
    status_.set(next);
}

bool HealthDomain::buildCame(const std::string& build) {
    if (zovBuild_.peek() == build) return false;
    zovBuild_.set(build);
    return true;
}

std::optional<AppMessage> HealthDomain::buildMismatch() const {
    return buildMismatchMessage(updatedFrom_, appBuild_, zovBuild_.get());
}

}  // namespace korvel::app
