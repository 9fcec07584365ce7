// korvel-media-adapter: the now-playing adapter on Linux. It reads what the media
// players on the session bus report through MPRIS and speaks the adapter's line
// protocol to korveld:
//
//   stream [--no-diff] [--debounce=MS] [--no-artwork] [--micros]
//       prints {"type":"data","payload":{...}} with the whole current report at start
//       and after every change, changes within the debounce time printed once; reads
//       lines on its standard input: "follow NAME" names the player ("org.mpris.
//       MediaPlayer2.…") a song is followed in, which counts first while it plays or
//       is paused, "follow" alone none
//   get        prints one payload with "artworkMimeType" and "artworkData" (Base64)
//   send CODE [PLAYER]
//              0 play, 1 pause, 2 play/pause, 4 next, 5 previous, to the player of that
//              bus name ("org.mpris.MediaPlayer2.…") where given, else to the one that
//              counts
//   seek US    moves the player to a position in microseconds
//
// Exit status 0 on success; 1 with a line on standard error otherwise; 2 for a
// command line it does not know.

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/artwork.h"
#include "platform/media/mpris.h"
#include "platform/media/payload.h"

namespace media = korvel::platform::media;

namespace {

std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int fail(const std::string& why) {
    std::cerr << "korvel-media-adapter: " << why << "\n";
    return 1;
}

int usage() {
    std::cerr << "usage: korvel-media-adapter stream [--no-diff] [--debounce=MS] [--no-artwork] [--micros]\n"
                 "       korvel-media-adapter get | send CODE [PLAYER] | seek MICROSECONDS\n";
    return 2;
}

media::Json current_payload(media::Bus& bus, const std::optional<std::string>& followed = std::nullopt) {
    auto player = bus.current({}, followed);
    return player ? media::payload(*player, now_us()) : media::Json::object();
}

// The "follow" lines of standard input, read as they come; a line longer than a bus name
// may be is dropped whole.
struct Follows {
    static constexpr std::size_t kLongest = 300;
    bool open = true;
    std::string pending;
    bool dropping = false;
    std::optional<std::string> followed;

    // Reads what is there; whether the followed player changed.
    bool read() {
        char chunk[512];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) open = false;
            return false;
        }
        bool changed = false;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n') {
                if (pending.size() < kLongest) pending += chunk[i];
                else dropping = true;
                continue;
            }
            if (!dropping) changed = take(pending) || changed;
            pending.clear();
            dropping = false;
        }
        return changed;
    }
    bool take(const std::string& line) {
        std::optional<std::string> named;
        if (line == "follow")
            named = std::nullopt;
        else if (line.starts_with("follow org.mpris.MediaPlayer2."))
            named = line.substr(7);
        else
            return false;
        if (named == followed) return false;
        followed = std::move(named);
        return true;
    }
};

bool print_line(const media::Json& value) {
    const std::string line = value.dump(-1, ' ', false, media::Json::error_handler_t::replace) + "\n";
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
}

void mark(void* dirty) { *static_cast<bool*>(dirty) = true; }

int stream(media::Bus& bus, std::int64_t debounce_ms) {
    bool dirty = false;
    bus.watch(mark, &dirty);
    Follows follows;
    const int flags = ::fcntl(0, F_GETFL);
    follows.open = flags >= 0 && ::fcntl(0, F_SETFL, flags | O_NONBLOCK) == 0;
    // Waits as the bus does, hearing standard input meanwhile; a new followed player is a
    // change.
    auto wait = [&](std::int64_t timeout_us) {
        bool readable = false;
        if (!bus.wait(timeout_us, follows.open ? 0 : -1, &readable)) return false;
        if (readable && follows.read()) dirty = true;
        return true;
    };
    if (follows.open) follows.read();
    if (!print_line({{"type", "data"}, {"payload", current_payload(bus, follows.followed)}})) return 0;
    for (;;) {
        if (!wait(-1)) return fail("the session bus went away");
        if (!dirty) continue;
        // Gather what else changes within the debounce time, then print once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(debounce_ms);
        for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now())
            if (!wait(std::chrono::duration_cast<std::chrono::microseconds>(until - now).count()))
                return fail("the session bus went away");
        dirty = false;
        if (!print_line({{"type", "data"}, {"payload", current_payload(bus, follows.followed)}})) return 0;
    }
}

int get(media::Bus& bus) {
    auto player = bus.current();
    media::Json out = player ? media::payload(*player, now_us()) : media::Json::object();
    if (player) {
        if (auto url = media::art_url(*player)) {
            std::string why;
            if (auto image = media::fetch_artwork(*url, &why)) {
                std::string text(4 * ((image->bytes.size() + 2) / 3) + 1, '\0');
                const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                              reinterpret_cast<const unsigned char*>(image->bytes.data()),
                                              static_cast<int>(image->bytes.size()));
                text.resize(static_cast<std::size_t>(n));
                out["artworkMimeType"] = image->mime;
                out["artworkData"] = text;
            } else {
                std::cerr << "korvel-media-adapter: artwork: " << why << "\n";
            }
        }
    }
    return print_line(out) ? 0 : 1;
}

int send(media::Bus& bus, const std::string& code, const std::optional<std::string>& named) {
    const char* method = code == "0"   ? "Play"
                         : code == "1" ? "Pause"
                         : code == "2" ? "PlayPause"
                         : code == "4" ? "Next"
                         : code == "5" ? "Previous"
                                       : nullptr;
    if (method == nullptr) return usage();
    std::string name;
    if (named) {
        if (!named->starts_with("org.mpris.MediaPlayer2.")) return usage();
        // Only to that player: were it gone, another that plays is not the one meant.
        if (bus.has_owner(*named) != true) return fail("that media player has left the session bus");
        name = *named;
    } else {
        auto player = bus.current();
        if (!player) return fail("no media player on the session bus");
        name = player->bus_name;
    }
    if (auto error = bus.call(name, method)) return fail(std::string(method) + ": " + *error);
    return 0;
}

int seek(media::Bus& bus, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long long us = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || us < 0) return usage();
    auto player = bus.current();
    if (!player) return fail("no media player on the session bus");
    if (auto error = bus.seek(*player, us)) return fail("seek: " + *error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    std::int64_t debounce_ms = 200;
    if (args[0] == "stream") {
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--no-diff" || a == "--no-artwork" || a == "--micros") continue;
            if (a.starts_with("--debounce=")) {
                char* end = nullptr;
                debounce_ms = std::strtoll(a.c_str() + 11, &end, 10);
                if (*end != '\0' || debounce_ms < 0 || debounce_ms > 60'000) return usage();
                continue;
            }
            return usage();
        }
    } else if (!((args[0] == "get" && args.size() == 1) || ((args[0] == "send" || args[0] == "seek") && args.size() == 2) ||
                 (args[0] == "send" && args.size() == 3))) {
        return usage();
    }

    std::string why;
    auto bus = media::Bus::connect(&why);
    if (!bus) return fail(why);
    if (args[0] == "stream") return stream(*bus, debounce_ms);
    if (args[0] == "get") return get(*bus);
    if (args[0] == "send") return send(*bus, args[1], args.size() == 3 ? std::optional<std::string>(args[2]) : std::nullopt);
    return seek(*bus, args[1]);
}
