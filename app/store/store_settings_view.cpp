#include "app/store/store_settings_view.h"

#include "app/store/domains/playback_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/volume_domain.h"

namespace korvel::app {

StoreSettingsView::StoreSettingsView(StoreShared& shared, PresetsDomain& presets, PlaybackDomain& playback,
                                     VolumeDomain& volume, Reads reads)
    : shared_(shared), presets_(presets), playback_(playback), volumes_(volume), reads_(reads) {}

const PresetList& StoreSettingsView::presetsNow() { return presets_.presets().get(); }

std::shared_ptr<SeenMusic> StoreSettingsView::seenMusic() { return playback_.seen(); }

bool StoreSettingsView::keysTrustedNow() {
    if (!volumes_.keys()) return true;
    volumes_.keys()->changes.get();
    return volumes_.keys()->trusted();
}

bool StoreSettingsView::keysTakeable() { return !volumes_.keys() || volumes_.keys()->takeable(); }
bool StoreSettingsView::keysApprovable() { return volumes_.keys() && volumes_.keys()->approvable(); }
bool StoreSettingsView::keysAsked() { return volumes_.keys() && volumes_.keys()->asked(); }

void StoreSettingsView::setSharing(bool on) {
    Analytics& usage = shared_.usage();
    if (usage.setEnabled)
        usage.setEnabled(on);
    else if (Defaults* defaults = shared_.userDefaults())
        defaults->set("analytics", on);
}

void StoreSettingsView::followKeys() {
    if (volumes_.keys()) volumes_.keys()->follow();
}

void StoreSettingsView::recheckKeys() {
    if (volumes_.keys()) volumes_.keys()->recheck();
}

void StoreSettingsView::openSite(std::string path) {
    if (reads_.openSite) reads_.openSite(std::move(path));
}

}  // namespace korvel::app
