/*
 * Finds the desktop's default application for audio and starts it with no file, returning an empty
 * string on success and a reason otherwise.
 */
#include "platform/media/default_player.h"

#include <gio/gio.h>

namespace korvel::platform::media {

std::string startDefaultPlayer() {
    // The types a music player claims; the first with a default decides.
    static const char* const types[] = {"audio/mpeg", "audio/flac", "audio/x-vorbis+ogg", "audio/mp4"};
    GAppInfo* app = nullptr;
    // FALSE also accepts an application that takes only local files, not addresses; nothing is
    // handed to it here anyway.
    for (const char* type : types)
        if ((app = g_app_info_get_default_for_type(type, FALSE))) break;
    if (!app) return "no application opens audio files here";
    GError* error = nullptr;
    const bool started = g_app_info_launch(app, nullptr, nullptr, &error);
    std::string why;
    if (!started) {
        why = std::string(g_app_info_get_id(app) ? g_app_info_get_id(app) : "the player") + ": " +
              (error && error->message ? error->message : "it didn't start");
    }
    if (error) g_error_free(error);
    g_object_unref(app);
    return why;
}

}  // namespace korvel::platform::media
