#include "platform/media/default_browser.h"

#include <gio/gio.h>

namespace korvel::platform::media {

std::optional<std::string> openInDefaultBrowser(const std::string& address) {
    GAppInfo* app = g_app_info_get_default_for_uri_scheme("https");
    if (!app) return std::nullopt;
    std::optional<std::string> entry;
    if (const char* id = g_app_info_get_id(app)) {
        entry = id;
        if (entry->ends_with(".desktop")) entry->resize(entry->size() - 8);
    }
    GList* uris = g_list_append(nullptr, const_cast<char*>(address.c_str()));
    GError* error = nullptr;
    if (!g_app_info_launch_uris(app, uris, nullptr, &error)) entry.reset();
    if (error) g_error_free(error);
    g_list_free(uris);
    g_object_unref(app);
    return entry;
}

}  // namespace korvel::platform::media
