#include "platform/media/default_browser.h"

#include <gio/gio.h>

#include "platform/media/process_program.h"

namespace korvel::platform::media {

namespace {

// GIO tells the process it started, as "pid" in what it launched with.
void launched(GAppLaunchContext*, GAppInfo*, GVariant* platform, gpointer into) {
    gint32 pid = 0;
    if (platform && g_variant_lookup(platform, "pid", "i", &pid) && pid > 0) *static_cast<std::optional<pid_t>*>(into) = pid;
}

}  // namespace

std::optional<OpenedIn> openInDefaultBrowser(const std::string& address) {
    GAppInfo* app = g_app_info_get_default_for_uri_scheme("https");
    if (!app) return std::nullopt;
    OpenedIn out;
    if (const char* id = g_app_info_get_id(app)) {
        out.entry = id;
        if (out.entry.ends_with(".desktop")) out.entry.resize(out.entry.size() - 8);
    }
    GAppLaunchContext* context = g_app_launch_context_new();
    g_signal_connect(context, "launched", G_CALLBACK(launched), &out.process);
    GList* uris = g_list_append(nullptr, const_cast<char*>(address.c_str()));
    GError* error = nullptr;
    const bool started = g_app_info_launch_uris(app, uris, context, &error);
    if (error) g_error_free(error);
    g_list_free(uris);
    g_object_unref(context);
    g_object_unref(app);
    if (!started) return std::nullopt;
    // A browser that runs already takes the page from it at once, and it ends.
    if (out.process) out.program = programOf(*out.process).value_or("");
    return out;
}

}  // namespace korvel::platform::media
