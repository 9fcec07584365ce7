/*
 * Reads and sets the default application for a URI scheme through GIO, copying the strings it
 * needs out of GIO's objects before releasing them.
 */
#include "platform/desktop/link_handler.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace korvel::platform::desktop {

std::optional<std::string> scheme_handler(const std::string& scheme) {
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (!app) return std::nullopt;
    std::optional<std::string> id;
    // The id may be null and belongs to app, so it is copied before the unref.
    if (const char* name = g_app_info_get_id(app)) id = name;
    g_object_unref(app);
    return id;
}

std::optional<std::string> make_scheme_handler(const std::filesystem::path& entry, const std::string& scheme) {
    GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!app) return "the desktop entry " + entry.filename().string() + " doesn't read";
    GError* error = nullptr;
    const std::string type = "x-scheme-handler/" + scheme;
    std::optional<std::string> why;
    // An empty why means success. For the scheme "korvel" the type set is
    // "x-scheme-handler/korvel".
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(app), type.c_str(), &error))
        why = error && error->message ? error->message : "the desktop's defaults couldn't be written";
    if (error) g_error_free(error);
    g_object_unref(app);
    return why;
}

}  // namespace korvel::platform::desktop
