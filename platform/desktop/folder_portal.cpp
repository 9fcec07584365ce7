/*
 * Asks the portal for a folder and blocks until it answers: it subscribes to the request's
 * Response signal, sends OpenFile, then pumps the bus until the callback has filled the shared
 * Wait or the limit passes. The callback runs inside sd_bus_process on the calling thread, so Wait
 * needs no lock. The subscription must come before the call, and the portal's name must be stored
 * before signals are processed, or the answer would be lost.
 */
#include "platform/desktop/folder_portal.h"

#include <systemd/sd-bus.h>

#include <random>

namespace korvel::platform::desktop {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

struct Wait {
    // The portal's unique name, from its reply to OpenFile: the request's Response is
    // taken from it alone, not from another peer that sends one on the request's path or
    // straight to this connection.
    std::string portal;
    bool answered = false;
    // Stays non-zero until a Response is read, so one that can't be parsed counts as cancelled.
    std::uint32_t code = 2;
    std::string uri;
};

// The first URI of a Response's results.
int responded(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* wait = static_cast<Wait*>(data);
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender || wait->portal.empty() || wait->portal != sender) return 0;
    // Set before parsing, so that even a malformed Response ends the wait instead of running to
    // the deadline.
    wait->answered = true;
    if (sd_bus_message_read(m, "u", &wait->code) < 0) return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return 0;
        if (std::string(key) == "uris" && sd_bus_message_enter_container(m, 'v', "as") > 0) {
            const char* uri = nullptr;
            if (sd_bus_message_enter_container(m, 'a', "s") > 0 && sd_bus_message_read(m, "s", &uri) > 0 && uri) wait->uri = uri;
            return 0;
        }
        // An unwanted value must be skipped whole, because a container can't be left while it has
        // unread contents.
        if (sd_bus_message_skip(m, "v") < 0) return 0;
        sd_bus_message_exit_container(m);
    }
    return 0;
}

FolderAnswer unavailable(std::string why) { return {FolderAnswer::Kind::unavailable, {}, std::move(why)}; }

}  // namespace

FolderAnswer choose_folder(const std::string& title, std::chrono::seconds limit) {
    sd_bus* bus = nullptr;
    if (int r = sd_bus_open_user(&bus); r < 0) return unavailable("no session bus");
    struct Close {
        sd_bus* bus;
        ~Close() { sd_bus_flush_close_unref(bus); }
    } close{bus};
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique || unique[0] != ':') return unavailable("no name on the bus");
    // The request's object path is known before the call, so that its answer is never missed.
    std::string sender = unique + 1;
    // The portal derives the request path from the caller's unique name: ":1.42" loses its colon
    // and becomes "1_42", giving ".../request/1_42/korvel123".
    for (char& c : sender)
        if (c == '.') c = '_';
    // The same token goes out as handle_token below; if the two differed, the signal match would
    // watch the wrong path.
    const std::string token = "korvel" + std::to_string(std::random_device{}() % 1000000000u);
    const std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    Wait wait;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, kPortalService, request.c_str(), "org.freedesktop.portal.Request", "Response", responded, &wait) < 0)
        return unavailable("can't follow the portal's answer");
    // Declared after close and wait, so it is destroyed first: the callback is gone before the
    // Wait it points to and before the bus closes.
    struct Unref {
        sd_bus_slot* slot;
        ~Unref() { sd_bus_slot_unref(slot); }
    } unref{slot};

    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, kPortalService, kPortalPath, "org.freedesktop.portal.FileChooser", "OpenFile");
    if (r >= 0) r = sd_bus_message_append(call, "ss", "", title.c_str());
    // The 3 counts the key, type and value triples that follow, and must change with them.
    if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 3, "handle_token", "s", token.c_str(), "directory", "b", 1, "modal", "b", 1);
    if (r < 0) {
        sd_bus_message_unref(call);
        return unavailable("can't ask the portal");
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Waits up to 30 seconds for the portal to accept the request. The user's choice comes later,
    // as the signal, and has its own limit.
    r = sd_bus_call(bus, call, 30'000'000, &error, &reply);
    sd_bus_message_unref(call);
    // The sender's name belongs to the reply, so it is copied before the reply is released.
    if (r >= 0)
        if (const char* portal = sd_bus_message_get_sender(reply)) wait.portal = portal;
    sd_bus_message_unref(reply);
    if (r < 0) {
        std::string why = error.message ? error.message : "the portal did not answer";
        sd_bus_error_free(&error);
        return unavailable(why);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!wait.answered) {
        const auto now = std::chrono::steady_clock::now();
        // Running out of time counts as cancelled, not unavailable, so the caller doesn't show a
        // second dialog of its own.
        if (now >= deadline) return {FolderAnswer::Kind::cancelled, {}, {}};
        r = sd_bus_process(bus, nullptr);
        if (r < 0) return unavailable("the bus closed");
        // A positive result means something was handled and more may be queued, so it processes
        // again before sleeping; zero means idle, and the wait lasts until traffic or the
        // deadline.
        if (r > 0) continue;
        sd_bus_wait(bus, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count()));
    }
    if (wait.code != 0 || wait.uri.empty()) return {FolderAnswer::Kind::cancelled, {}, {}};
    return {FolderAnswer::Kind::chosen, wait.uri, {}};
}

}  // namespace korvel::platform::desktop
